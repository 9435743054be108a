#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_identity.hpp"
#include "core/platform.hpp"
#include "core/plugin.hpp"
#include "files/file_grants.hpp"

namespace quorvel::sql {
class SqlPlugin;
}

namespace quorvel::files {

// The answer of the chooser test hook: outer nullopt when the hook is not configured, inner
// nullopt for "cancelled". QUORVEL_AUTOMATION_CHOOSER_FILE names a file whose content
// (trimmed) is the path the chooser answers; an empty content means "cancelled". The desktop
// app consults it only while it runs under WebDriver automation.
std::optional<std::optional<std::filesystem::path>> automation_chooser_answer();

// "plugin:files|choose", "plugin:files|read_text", "plugin:files|write_text",
// "plugin:files|release": the native file chooser and the reading and writing of the files
// the user chose in it.
class FilesPlugin : public Plugin {
  public:
    FilesPlugin(PlatformHooks hooks, std::shared_ptr<FileGrants> grants);
    std::string_view name() const override { return "files"; }
    void setup(PluginContext& context) override;

  private:
    PlatformHooks hooks_;
    std::shared_ptr<FileGrants> grants_;
    std::filesystem::path data_dir_;
};

// "plugin:backup|create", "plugin:backup|auto", "plugin:backup|inspect",
// "plugin:backup|restore": copies of the local database and their restoration.
class BackupPlugin : public Plugin {
  public:
    using SqlLookup = std::function<sql::SqlPlugin*()>;
    BackupPlugin(std::shared_ptr<FileGrants> grants, SqlLookup sql);
    std::string_view name() const override { return "backup"; }
    void setup(PluginContext& context) override;

    // The folder of the automatic backups and of the copies kept by a restore.
    std::filesystem::path automatic_folder() const { return data_dir_ / identity::kBackupFolder; }

  private:
    sql::SqlPlugin& sql() const;

    std::shared_ptr<FileGrants> grants_;
    SqlLookup sql_;
    std::filesystem::path data_dir_;
    std::mutex restore_mutex_;  // one restore at a time: they share the staging file
    std::atomic<std::uint64_t> scratch_counter_{0};
};

}  // namespace quorvel::files
