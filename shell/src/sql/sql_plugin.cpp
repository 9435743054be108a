#include "sql/sql_plugin.hpp"

#include <algorithm>
#include <system_error>

#include "backup/backup_database.hpp"
#include "core/private_files.hpp"
#include "log/log.hpp"

namespace quorvel::sql {

namespace {
constexpr std::string_view kLogTarget = "sql";

[[noreturn]] void invalid_url(std::string_view url) {
    throw CommandError("invalid connection url: " + std::string(url));
}

std::filesystem::path comparable(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}
}  // namespace

std::filesystem::path resolve_database_url(std::string_view url,
                                           const std::filesystem::path& data_dir) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon) != "sqlite") invalid_url(url);
    std::filesystem::path name(std::string(url.substr(colon + 1)));
    if (name.empty() || name.has_root_path() || name.has_root_name()) invalid_url(url);
    auto normal = name.lexically_normal();
    if (normal.empty() || !normal.has_filename() || normal.filename() == "." ||
        *normal.begin() == "..")
        invalid_url(url);
    return data_dir / normal;
}

SqlPlugin::SqlPlugin(std::vector<std::string> preload, MigrationRegistry migrations,
                     PoolOptions options)
    : preload_(std::move(preload)), options_(options), migrations_(std::move(migrations)) {}

SqlPlugin::~SqlPlugin() = default;

void SqlPlugin::setup(PluginContext& context) {
    auto& router = context.router;
    // Statements that wait for the database's lock (up to the busy time-out each) must not
    // take the workers of other plugins' commands; more workers than connections would
    // only wait for the pool.
    router.use_own_workers(name(), options_.max_connections);
    router.register_command("plugin:sql|load", [this](CommandContext& call) {
        return CommandOutput::value(load(call.require_text("db")));
    });
    router.register_command("plugin:sql|execute", [this](CommandContext& call) {
        auto db = call.require_text("db");
        auto query = call.require_text("query");
        auto summary = execute(db, query, call.optional_array("values"));
        return CommandOutput::value(Json::array({summary.rows_affected, summary.last_insert_id}));
    });
    router.register_command("plugin:sql|select", [this](CommandContext& call) {
        auto db = call.require_text("db");
        auto query = call.require_text("query");
        return CommandOutput::raw(select(db, query, call.optional_array("values")));
    });
    router.register_command("plugin:sql|close", [this](CommandContext& call) {
        close(call.optional_text("db"));
        return CommandOutput::value(true);
    });
    open(context.paths.data_dir);
}

void SqlPlugin::open(const std::filesystem::path& data_dir) {
    data_dir_ = data_dir;
    for (const auto& url : preload_) {
        try {
            load(url);
        } catch (const std::exception& error) {
            log::error(kLogTarget, "opening " + url + " failed: " + error.what());
            throw;
        }
    }
}

std::string SqlPlugin::load(const std::string& url) {
    const auto file = resolve_database_url(url, data_dir_);
    std::error_code error;
    private_files::create_folder(file.parent_path(), error);
    if (error) throw CommandError("error communicating with database: " + error.message());

    {
        std::shared_lock lock(registry_mutex_);
        check_open_limit_locked(url);
    }

    // Loads are set up one at a time from here until the migrations are spent, so that two
    // loads of a new file cannot both decide to migrate it.
    std::unique_lock setting_up(load_mutex_);

    // A file that is missing or empty is new: whatever ran before in this process (the
    // file may have been deleted by a factory reset since), it needs every migration.
    const auto existing_size = std::filesystem::file_size(file, error);
    const bool new_file = error || existing_size == 0;

    std::optional<std::vector<Migration>> migrations;
    {
        std::lock_guard lock(migrations_mutex_);
        if (auto it = migrations_.find(url);
            it != migrations_.end() && (new_file || !migrated_urls_.contains(url)))
            migrations = it->second;
    }

    // SQLite gives the journal and WAL files the mode of the database file.
    private_files::create_file(file, error);
    if (error) throw CommandError("error communicating with database: " + error.message());

    // Connect and migrate before the pool becomes visible.
    auto pool = ConnectionPool::create(file, options_);
    {
        auto connection = pool->acquire();
        if (migrations) apply_migrations(*connection, *migrations);
        // Reads the file once, so that a file that is not a database fails the load.
        connection->exec("SELECT count(*) FROM sqlite_schema");
    }
    if (migrations) {
        // Spent only now: a failed run is tried again by the next load instead of leaving
        // a half-migrated file in use.
        std::lock_guard lock(migrations_mutex_);
        migrated_urls_.insert(url);
    }
    setting_up.unlock();

    std::shared_ptr<ConnectionPool> replaced;
    std::vector<std::shared_ptr<ConnectionPool>> forgotten;
    {
        std::unique_lock lock(registry_mutex_);
        check_open_limit_locked(url);
        if (registry_.size() >= kMaxRegistryEntries && !registry_.contains(url)) {
            // Closed entries only answer "closed pool"; forget them to make room.
            std::erase_if(registry_, [&](auto& entry) {
                if (!entry.second->is_closed()) return false;
                forgotten.push_back(std::move(entry.second));
                return true;
            });
        }
        auto& slot = registry_[url];
        replaced = std::move(slot);
        slot = std::move(pool);
    }
    // `replaced` is closed when the last command still using it lets go of it.
    return url;
}

void SqlPlugin::check_open_limit_locked(const std::string& url) const {
    std::size_t open = 0;
    for (const auto& [loaded, pool] : registry_) {
        if (loaded != url && !pool->is_closed()) ++open;
    }
    if (open >= kMaxOpenDatabases)
        throw CommandError("too many databases open (at most " + std::to_string(kMaxOpenDatabases) +
                           "): close one before loading " + url);
}

std::shared_ptr<ConnectionPool> SqlPlugin::find_pool(const std::string& db) const {
    std::shared_lock lock(registry_mutex_);
    auto it = registry_.find(db);
    if (it == registry_.end()) throw CommandError("database " + db + " not loaded");
    return it->second;
}

ExecuteSummary SqlPlugin::execute(const std::string& db, std::string_view query,
                                  const Json& values) {
    auto pool = find_pool(db);
    auto connection = pool->acquire();
    return connection->execute(query, values);
}

std::string SqlPlugin::select(const std::string& db, std::string_view query, const Json& values) {
    auto pool = find_pool(db);
    auto connection = pool->acquire();
    std::string out;
    // Untouched reserved pages cost nothing, so a generous guess is cheap.
    out.reserve(std::max<std::size_t>(
        256, connection->answer_size_hint() + connection->answer_size_hint() / 4));
    out.push_back('[');
    bool first_row = true;
    connection->select_json(query, values, out, first_row);
    out.push_back(']');
    connection->set_answer_size_hint(out.size());
    return out;
}

void SqlPlugin::for_each_row(const std::string& db, std::string_view query, const Json& values,
                             const std::function<void(sqlite3_stmt*)>& on_row) {
    auto pool = find_pool(db);
    auto connection = pool->acquire();
    connection->for_each_row(query, values, on_row);
}

void SqlPlugin::close(const std::optional<std::string>& db) {
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    if (db) {
        pools.push_back(find_pool(*db));
    } else {
        std::shared_lock lock(registry_mutex_);
        for (const auto& [url, pool] : registry_) pools.push_back(pool);
    }
    for (const auto& pool : pools) pool->close();
}

bool SqlPlugin::has_open_pool_for(const std::filesystem::path& file) const {
    const auto wanted = comparable(file);
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    {
        std::shared_lock lock(registry_mutex_);
        for (const auto& [url, pool] : registry_) pools.push_back(pool);
    }
    for (const auto& pool : pools) {
        if (!pool->is_closed() && comparable(pool->file()) == wanted) return true;
    }
    return false;
}

void SqlPlugin::backup(const std::string& db, const std::filesystem::path& target) {
    auto pool = find_pool(db);
    auto connection = pool->acquire();
    backup_to_file(connection->handle(), target);
}

void SqlPlugin::replace_database(const std::string& db, const std::filesystem::path& staged,
                                 const std::filesystem::path& copy_of_replaced) {
    std::lock_guard replacing(replace_mutex_);
    auto pool = find_pool(db);
    const auto file = pool->file();
    pool->close();
    std::exception_ptr failure;
    try {
        auto live = Connection::open(file, options_.connection);
        // A write-ahead log left by an earlier file would keep the replaced page size and
        // refuse the copy; the staged file is in rollback-journal mode, and so is the result.
        live->exec("PRAGMA journal_mode = DELETE;");
        backup_to_file(live->handle(), copy_of_replaced);
        auto source = Connection::open(staged, options_.connection);
        copy_database(source->handle(), live->handle());
    } catch (...) {
        failure = std::current_exception();
        log::error(kLogTarget, "replacing the database " + db + " failed");
    }
    // Whatever happened, the database is served again.
    auto fresh = ConnectionPool::create(file, options_);
    {
        auto connection = fresh->acquire();
        connection->exec("SELECT count(*) FROM sqlite_schema");
    }
    {
        std::unique_lock lock(registry_mutex_);
        registry_[db] = std::move(fresh);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel::sql
