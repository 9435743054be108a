#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include "backup/backup_database.hpp"
#include "backup/backup_plugin.hpp"
#include "core/app_identity.hpp"
#include "core/private_files.hpp"
#include "log/log.hpp"
#include "sql/migrations.hpp"
#include "sql/sql_plugin.hpp"

namespace quorvel::files {

namespace {

constexpr std::string_view kLogTarget = "backup";
constexpr std::string_view kAutoPrefix = "quorvel-auto-";
constexpr std::string_view kManualPrefix = "quorvel-backup-";
constexpr std::string_view kBeforeRestorePrefix = "quorvel-before-restore-";
constexpr std::int64_t kDefaultKeep = 7;

// Local date and time as text by strftime format.
std::string local_stamp(const char* format) {
    static std::mutex mutex;  // std::localtime shares one buffer
    std::lock_guard lock(mutex);
    const std::time_t now = std::time(nullptr);
    char text[64] = {};
    std::strftime(text, sizeof text, format, std::localtime(&now));
    return text;
}

// `folder`/`stem`.db, or `stem`-2.db, -3, ... when that name is taken.
std::filesystem::path unused_name(const std::filesystem::path& folder, const std::string& stem) {
    std::error_code error;
    auto candidate = folder / (stem + ".db");
    for (int n = 2; std::filesystem::exists(candidate, error); ++n)
        candidate = folder / (stem + "-" + std::to_string(n) + ".db");
    return candidate;
}

void ensure_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw CommandError("cannot create the folder: " + error.message());
}

// The app's own backup folder holds whole copies of the leads: for the owner alone (0700,
// an existing folder is narrowed).
void ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    private_files::create_folder(folder, error);
    if (error) throw CommandError("cannot create the folder: " + error.message());
}

Json file_answer(const std::filesystem::path& file) {
    std::error_code error;
    auto bytes = std::filesystem::file_size(file, error);
    return Json{{"name", file.filename().string()}, {"bytes", error ? 0 : bytes}};
}

// Removes a work file of a restore and its journal when the command ends, however it ends.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            auto side = path;
            side += suffix;
            std::filesystem::remove(side, ignored);
        }
    }
};

std::vector<std::filesystem::path> automatic_backups(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (it->is_regular_file(error) && name.starts_with(kAutoPrefix) && name.ends_with(".db"))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());  // names hold the date: oldest first
    return found;
}

}  // namespace

BackupPlugin::BackupPlugin(std::shared_ptr<FileGrants> grants, SqlLookup sql)
    : grants_(std::move(grants)), sql_(std::move(sql)) {}

sql::SqlPlugin& BackupPlugin::sql() const {
    auto* plugin = sql_ ? sql_() : nullptr;
    if (!plugin) throw CommandError("the database is not available");
    return *plugin;
}

void BackupPlugin::setup(PluginContext& context) {
    data_dir_ = context.paths.data_dir;
    auto& router = context.router;
    const std::string url(identity::kDatabaseUrl);

    // "Back up now": to the folder the user chose, named with the date and time.
    router.register_command("plugin:backup|create", [this, url](CommandContext& call) {
        auto folder = grants_->path_for(call.require_string("token"), GrantPurpose::backup_folder);
        ensure_folder(folder);
        auto target =
            unused_name(folder, std::string(kManualPrefix) + local_stamp("%Y-%m-%d-%H%M%S"));
        sql().backup(url, target);
        return CommandOutput::value(file_answer(target));
    });

    // The daily backup: at most one per local day in the app's own folder, keeping the newest
    // `keep` (default 7) of them.
    router.register_command("plugin:backup|auto", [this, url](CommandContext& call) {
        const auto keep =
            std::clamp<std::int64_t>(call.optional_int("keep").value_or(kDefaultKeep), 1, 366);
        const auto folder = automatic_folder();
        ensure_private_folder(folder);
        const auto today = folder / (std::string(kAutoPrefix) + local_stamp("%Y-%m-%d") + ".db");
        std::error_code error;
        Json answer{{"created", false}};
        if (!std::filesystem::exists(today, error)) {
            sql().backup(url, today);
            answer = file_answer(today);
            answer["created"] = true;
        }
        auto existing = automatic_backups(folder);
        std::int64_t removed = 0;
        while (static_cast<std::int64_t>(existing.size()) > keep) {
            std::filesystem::remove(existing.front(), error);
            if (error) log::warn(kLogTarget, "cannot remove an old automatic backup");
            existing.erase(existing.begin());
            ++removed;
        }
        answer["kept"] = existing.size();
        answer["removed"] = removed;
        return CommandOutput::value(answer);
    });

    // Inspect: rebuilds the chosen backup into a scratch file of our own (exactly as a
    // restore would) and throws that away, so that every refusal shows before a restore.
    router.register_command("plugin:backup|inspect", [this, url](CommandContext& call) {
        auto file = grants_->path_for(call.require_string("token"), GrantPurpose::restore_backup);
        const auto live = sql::resolve_database_url(url, data_dir_);
        ensure_private_folder(data_dir_);
        auto scratch = live;
        scratch += ".restore-check-" + std::to_string(++scratch_counter_);
        RemoveOnExit cleanup{scratch};
        auto summary = sql::rebuild_backup(file, scratch, sql::local_crm_migrations());
        return CommandOutput::value(Json{{"name", file.filename().string()},
                                         {"schemaVersion", summary.schema_version},
                                         {"leads", summary.leads}});
    });

    // Restore: rebuild the chosen backup as a new database of our own beside the live one
    // (nothing of the file but the rows of known tables is taken); only when that file is
    // complete and checked is the live database replaced (keeping a copy of it).
    router.register_command("plugin:backup|restore", [this, url](CommandContext& call) {
        auto file = grants_->path_for(call.require_string("token"), GrantPurpose::restore_backup);
        auto& sql_plugin = sql();
        const auto live = sql::resolve_database_url(url, data_dir_);
        std::error_code error;
        if (std::filesystem::equivalent(file, live, error))
            throw CommandError("file is the database in use");
        ensure_private_folder(data_dir_);
        std::lock_guard one_restore(restore_mutex_);
        auto staged = live;
        staged += ".restore";
        RemoveOnExit cleanup{staged};
        auto summary = sql::rebuild_backup(file, staged, sql::local_crm_migrations());
        const auto folder = automatic_folder();
        ensure_private_folder(folder);
        auto copy =
            unused_name(folder, std::string(kBeforeRestorePrefix) + local_stamp("%Y-%m-%d-%H%M%S"));
        sql_plugin.replace_database(url, staged, copy);
        log::warn(kLogTarget,
                  "the database was replaced by a backup; the replaced contents are in " +
                      copy.filename().string());
        return CommandOutput::value(Json{{"copyName", copy.filename().string()},
                                         {"schemaVersion", summary.schema_version},
                                         {"leads", summary.leads}});
    });
}

}  // namespace quorvel::files
