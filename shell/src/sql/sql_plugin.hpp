#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin.hpp"
#include "sql/connection_pool.hpp"
#include "sql/migrations.hpp"

namespace quorvel::sql {

// Resolves "sqlite:<file name>" to a file inside `data_dir`. Throws CommandError
// "invalid connection url: <url>" for another scheme, a URL without ":", and for a file
// name that is empty, absolute or leads out of the data folder (the URL comes from the
// page, so it must not reach other files).
std::filesystem::path resolve_database_url(std::string_view url,
                                           const std::filesystem::path& data_dir);

// Databases that may be open at once, and entries (open or closed) the registry keeps:
// every open database holds files and a thread.
inline constexpr std::size_t kMaxOpenDatabases = 16;
inline constexpr std::size_t kMaxRegistryEntries = 64;

// The "sql" plugin: "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select" and
// "plugin:sql|close" over a registry of connection pools keyed by database URL.
//
// Usable without a router: call open() with the data folder (what setup() does besides
// registering the commands), then the methods below. Failures throw CommandError with the
// texts the page receives.
class SqlPlugin : public Plugin {
  public:
    SqlPlugin(std::vector<std::string> preload, MigrationRegistry migrations,
              PoolOptions options = {});
    ~SqlPlugin() override;

    std::string_view name() const override { return "sql"; }
    // Registers the commands, then opens and migrates the preloaded databases (throws).
    void setup(PluginContext& context) override;

    // Sets the data folder and loads every preloaded URL.
    void open(const std::filesystem::path& data_dir);

    // Connects, runs the URL's migrations, stores the new pool (replacing an earlier one)
    // and returns the URL. A URL's migrations run until a load has succeeded with them, and
    // again whenever the file is new (missing or empty, as after a factory reset).
    std::string load(const std::string& url);
    ExecuteSummary execute(const std::string& db, std::string_view query, const Json& values);
    // The rows as a JSON array text.
    std::string select(const std::string& db, std::string_view query, const Json& values);
    // Calls `on_row` at each row of the query, on a pooled connection.
    void for_each_row(const std::string& db, std::string_view query, const Json& values,
                      const std::function<void(sqlite3_stmt*)>& on_row);
    // Closes the URL's pool, or every pool when `db` is empty; waits for lent connections.
    void close(const std::optional<std::string>& db);

    // True when the registry holds a pool that is not closed for this database file.
    // Thread-safe; used by the factory reset, which must not delete an open database.
    bool has_open_pool_for(const std::filesystem::path& file) const;

    // Writes a consistent copy of the database `db` to `target` with SQLite's online backup,
    // on a pooled connection, while other commands keep running.
    void backup(const std::string& db, const std::filesystem::path& target);

    // Replaces the contents of the database `db` by those of `staged` (an intact, migrated
    // database): closes the pool (waiting for lent connections), writes a copy of the
    // current contents to `copy_of_replaced`, copies `staged` over the live file in one
    // transaction and opens a new pool. When a step fails the live file keeps its contents
    // and the pool is reopened all the same. Throws CommandError.
    void replace_database(const std::string& db, const std::filesystem::path& staged,
                          const std::filesystem::path& copy_of_replaced);

  private:
    std::shared_ptr<ConnectionPool> find_pool(const std::string& db) const;
    // Throws when loading `url` would open one database more than allowed; needs the
    // registry lock (shared or exclusive).
    void check_open_limit_locked(const std::string& url) const;

    std::vector<std::string> preload_;
    PoolOptions options_;
    std::filesystem::path data_dir_;

    std::mutex replace_mutex_;  // one replacement at a time
    std::mutex migrations_mutex_;
    std::mutex load_mutex_;  // one load deciding on and running migrations at a time
    MigrationRegistry migrations_;
    // URLs whose migrations a load has applied to an existing file in this process.
    std::set<std::string, std::less<>> migrated_urls_;

    mutable std::shared_mutex registry_mutex_;
    std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> registry_;
};

}  // namespace quorvel::sql
