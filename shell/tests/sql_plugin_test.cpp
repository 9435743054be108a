// The SQL plugin: registry, pools, commands through the router, errors and concurrency.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "core/app_identity.hpp"
#include "core/plugin.hpp"
#include "secrets/factory_reset.hpp"
#include "secrets/memory_secret_store.hpp"
#include "sql/sql_plugin.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::sql {
namespace {

using namespace std::chrono_literals;

const std::string kUrl(identity::kDatabaseUrl);

using quorvel::testing::TempDir;

// Only CommandError is turned into text. Another exception type escapes and fails the test, or
// ends the process when it leaves a plain std::thread. The marker for success lets tests compare
// good and bad outcomes the same way.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CommandError& error) {
        return error.what();
    }
    return "(no error)";
}

class SqlPluginTest : public ::testing::Test {
  protected:
    // Member order matters: data_dir is built from dir, and plugin, declared last, is destroyed
    // first, so its connections are gone before the temporary folder is.
    TempDir dir{"quorvel-sql-plugin"};
    std::filesystem::path data_dir = dir.path / "roaming" / std::string(identity::kIdentifier);
    std::unique_ptr<SqlPlugin> plugin = make_plugin();

    // A new plugin has opened nothing and has run no migrations, so assigning one to `plugin`
    // stands for a restart of the process on the same files.
    std::unique_ptr<SqlPlugin> make_plugin() {
        return std::make_unique<SqlPlugin>(std::vector<std::string>{kUrl},
                                           standard_migration_registry());
    }
    // The plugin answers with JSON text. Parsing it gives an array with one object per row, which
    // is why callers write select(...)[0]["n"] for a single count.
    Json select(const std::string& sql, const Json& values = Json::array()) {
        return Json::parse(plugin->select(kUrl, sql, values));
    }
    // $2 appears twice in the statement and takes one bound value, so both timestamps are equal.
    void insert_lead(const std::string& id) {
        plugin->execute(kUrl,
                        "INSERT INTO leads (id, first_name, last_name, status, visibility, "
                        "created_at, updated_at) "
                        "VALUES ($1, 'Ada', 'Lovelace', 'open', 'private', $2, $2)",
                        {id, "2025-01-01T12:00:00.000Z"});
    }
};

TEST_F(SqlPluginTest, OpenCreatesTheFolderAndTheDatabase) {
    ASSERT_FALSE(std::filesystem::exists(data_dir));
    plugin->open(data_dir);
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "tradewisp.db"));
    // The ledger holds one row per applied migration, so this number has to change whenever a
    // migration is added.
    EXPECT_EQ(select("SELECT count(*) AS n FROM _schema_migrations")[0]["n"], 14);
    EXPECT_TRUE(plugin->has_open_pool_for(data_dir / "tradewisp.db"));
    // The extra "." spells the same file differently. The lookup has to see through that, because
    // a caller deciding whether a file is in use may not write its path the way the plugin does.
    EXPECT_TRUE(plugin->has_open_pool_for(data_dir / "." / "tradewisp.db"));
    EXPECT_FALSE(plugin->has_open_pool_for(data_dir / "other.db"));
}

TEST_F(SqlPluginTest, DataFolderAndDatabaseFilesAreTheOwnersAlone) {
    namespace fs = std::filesystem;
    // Modes are compared for equality, so one extra bit for group or others fails the test as
    // surely as a missing owner bit.
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    plugin->open(data_dir);
    // The parent folder did not exist either, so it too is created by open and must be closed to
    // others.
    EXPECT_EQ(mode(dir.path / "roaming"), fs::perms::owner_all);
    EXPECT_EQ(mode(data_dir), fs::perms::owner_all);
    EXPECT_EQ(mode(data_dir / "tradewisp.db"), owner_rw);

    // Side files take the database file's mode.
    plugin->execute(kUrl, "PRAGMA journal_mode = WAL", Json::array());
    insert_lead("lead-wal");  // the pool keeps its connection, and so the side files, open
    EXPECT_EQ(mode(data_dir / "tradewisp.db-wal"), owner_rw);
    EXPECT_EQ(mode(data_dir / "tradewisp.db-shm"), owner_rw);

    // Files and folders left open to others by an earlier build are narrowed at the next load.
    fs::permissions(data_dir, fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    // Adding the two read bits takes the database from 0600 to 0644, as it took the folder from
    // 0700 to 0744. The load below has to bring both back.
    fs::permissions(data_dir / "tradewisp.db", fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_EQ(mode(data_dir), fs::perms::owner_all);
    EXPECT_EQ(mode(data_dir / "tradewisp.db"), owner_rw);
}

// Each row pairs one failing call with its exact text. The rows share one plugin, so a failure
// that damaged its state would show in a later row.
TEST_F(SqlPluginTest, ErrorTexts) {
    plugin->open(data_dir);
    struct Case {
        std::string label;
        std::function<void()> action;
        std::string expected;
    } cases[] = {
        {"execute unknown", [&] { plugin->execute("sqlite:other.db", "SELECT 1", Json::array()); },
         "database sqlite:other.db not loaded"},
        {"select unknown", [&] { plugin->select("sqlite:other.db", "SELECT 1", Json::array()); },
         "database sqlite:other.db not loaded"},
        {"close unknown", [&] { plugin->close("sqlite:other.db"); },
         "database sqlite:other.db not loaded"},
        {"no colon", [&] { plugin->load("tradewisp.db"); }, "invalid connection url: tradewisp.db"},
        {"other scheme", [&] { plugin->load("postgres:x"); }, "invalid connection url: postgres:x"},
        {"empty name", [&] { plugin->load("sqlite:"); }, "invalid connection url: sqlite:"},
        {"parent folder", [&] { plugin->load("sqlite:../escape.db"); },
         "invalid connection url: sqlite:../escape.db"},
        {"nested parent", [&] { plugin->load("sqlite:a/../../escape.db"); },
         "invalid connection url: sqlite:a/../../escape.db"},
        {"absolute", [&] { plugin->load("sqlite:/tmp/escape.db"); },
         "invalid connection url: sqlite:/tmp/escape.db"},
        {"sqlite error", [&] { plugin->select(kUrl, "SELECT * FROM nowhere", Json::array()); },
         "error returned from database: (code: 1) no such table: nowhere"},
        {"attach",
         [&] {
             // ATTACH would let a statement open or create a file at a path of its own choosing,
             // past the checks that load makes on its url. An attach limit of zero makes SQLite
             // refuse it.
             plugin->execute(kUrl, "ATTACH DATABASE $1 AS other", {(dir.path / "x.db").string()});
         },
         "error returned from database: (code: 1) too many attached databases - max 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.action), c.expected) << c.label;
    // Both relative urls lead here: in a/../../escape.db the first ".." cancels "a" and the second
    // leaves the data folder. Checking the disk shows that the refusal came before a file was
    // made.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "roaming" / "escape.db"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escape.db"));
}

TEST_F(SqlPluginTest, ClosedPoolRefusesUntilTheNextLoad) {
    plugin->open(data_dir);
    EXPECT_EQ(plugin->load("sqlite:second.db"), "sqlite:second.db");
    // Without a url, close applies to every pool. The closed ones stay known to the plugin, which
    // is why the calls below report a closed pool and not a database that is not loaded.
    plugin->close(std::nullopt);
    for (const auto& url : {kUrl, std::string("sqlite:second.db")}) {
        EXPECT_EQ(error_of([&] { plugin->execute(url, "SELECT 1", Json::array()); }),
                  "attempted to acquire a connection on a closed pool");
    }
    EXPECT_FALSE(plugin->has_open_pool_for(data_dir / "tradewisp.db"));
    plugin->close(kUrl);  // closing a closed pool is fine

    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_TRUE(plugin->has_open_pool_for(data_dir / "tradewisp.db"));
    EXPECT_EQ(select("SELECT 1 AS one"), Json::parse(R"([{"one":1}])"));
    // Loading one url reopens that pool alone; the second database stays closed until it is loaded
    // itself.
    EXPECT_THROW(plugin->select("sqlite:second.db", "SELECT 1", Json::array()), CommandError);
}

// Within one plugin the migrations of a url run once, and a further load just opens a pool. The
// altered checksum acts as a tripwire: the load succeeds because the ledger is not compared again.
TEST_F(SqlPluginTest, SecondLoadRunsNoMigrations) {
    plugin->open(data_dir);
    // A modified ledger would stop any new migration run at once.
    plugin->execute(kUrl, "UPDATE _schema_migrations SET checksum = x'00' WHERE version = 1",
                    Json::array());
    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_EQ(select("SELECT count(*) AS n FROM _schema_migrations")[0]["n"], 14);

    // A new process (plugin) runs them again and notices the change.
    plugin = make_plugin();
    EXPECT_EQ(error_of([&] { plugin->open(data_dir); }),
              "migration 1 was previously applied but has been modified");
}

TEST_F(SqlPluginTest, LoadAfterAFactoryResetMigratesTheNewFile) {
    plugin->open(data_dir);
    insert_lead("lead-1");
    plugin->close(std::nullopt);
    secrets::MemorySecretStore store;
    // The pools are closed first because the reset asks, through this callback, whether a file
    // still has an open pool. The callback ties the two modules together without the reset knowing
    // the plugin.
    secrets::factory_reset_local_data(data_dir, store, [&](const std::filesystem::path& file) {
        return plugin->has_open_pool_for(file);
    });
    ASSERT_FALSE(std::filesystem::exists(data_dir / "tradewisp.db"));

    // This plugin has already migrated the url once. Going by that alone would hand out a database
    // without tables, so a missing file has to bring the migrations back.
    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_EQ(select("SELECT count(*) AS n FROM _schema_migrations WHERE success")[0]["n"],
              local_crm_migrations().size());
    EXPECT_EQ(select("SELECT count(*) AS n FROM leads")[0]["n"], 0);
    insert_lead("lead-2");

    // An empty file left behind counts as new as well.
    plugin->close(kUrl);
    std::filesystem::resize_file(data_dir / "tradewisp.db", 0);
    // Leaves the emptied file on its own, without a journal beside it. Removing a file that does
    // not exist returns false and does not throw, so this holds whether or not a journal was left.
    std::filesystem::remove(data_dir / "tradewisp.db-journal");
    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_EQ(select("SELECT count(*) AS n FROM leads")[0]["n"], 0);
}

TEST_F(SqlPluginTest, LoadsAtOnceOfANewFileMigrateItOnce) {
    plugin->open(data_dir);
    plugin->close(std::nullopt);
    std::filesystem::remove(data_dir / "tradewisp.db");
    for (const char* side : {"tradewisp.db-wal", "tradewisp.db-shm"})
        std::filesystem::remove(data_dir / side);

    // Sized before the threads start and not changed afterwards. Each lambda captures the loop's
    // reference, which means the element itself, so every thread writes its own slot and no lock
    // is needed.
    std::vector<std::string> answers(4);
    std::vector<std::thread> loads;
    for (auto& answer : answers)
        loads.emplace_back([&] { answer = error_of([&] { plugin->load(kUrl); }); });
    for (auto& load : loads) load.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "(no error)");
    // Had two loads both run the migrations, one would have failed on tables or ledger rows that
    // already exist. Four clean answers and one row per migration mean a single run.
    EXPECT_EQ(select("SELECT count(*) AS n FROM _schema_migrations WHERE success")[0]["n"],
              local_crm_migrations().size());
}

// Counts the entries of a folder; for /proc/self these are the open descriptors or the threads of
// this process. The descriptor that the iterator holds while listing is in the counts before and
// after alike, so it cancels out.
std::size_t entries_in(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST_F(SqlPluginTest, OpenDatabasesAreBounded) {
    plugin->open(data_dir);
    const auto files_before = entries_in("/proc/self/fd");
    const auto threads_before = entries_in("/proc/self/task");
    std::vector<std::string> loaded;
    // Starts at 1 because the main database already takes one place: with a limit of 16 this loads
    // 15 more and fills the plugin exactly.
    for (std::size_t i = 1; i < kMaxOpenDatabases; ++i) {
        loaded.push_back("sqlite:extra-" + std::to_string(i) + ".db");
        EXPECT_EQ(plugin->load(loaded.back()), loaded.back());
    }
    const std::string refused =
        "too many databases open (at most 16): close one before loading sqlite:one-more.db";
    EXPECT_EQ(error_of([&] { plugin->load("sqlite:one-more.db"); }), refused);
    // The limit is checked before the file is opened, so a refused load leaves no empty database
    // behind.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "one-more.db"));
    // Loading an open database again replaces it and does not count twice.
    EXPECT_EQ(plugin->load(loaded.front()), loaded.front());
    EXPECT_EQ(select("SELECT 1 AS n")[0]["n"], 1);

    // A closed pool gives its place back, so the url refused a moment ago can now be loaded.
    plugin->close(loaded.front());
    EXPECT_EQ(plugin->load("sqlite:one-more.db"), "sqlite:one-more.db");
    plugin->close(std::nullopt);
    // Many databases loaded and closed one after another keep neither files nor threads.
    for (int i = 0; i < 300; ++i) {
        const std::string url = "sqlite:cycle-" + std::to_string(i) + ".db";
        ASSERT_EQ(plugin->load(url), url);
        plugin->close(url);
    }
    // One descriptor kept per cycle would add 300, far past the slack of two. Threads are allowed
    // to grow by the registry's own limit, so that bound does not depend on the number of cycles.
    EXPECT_LE(entries_in("/proc/self/fd"), files_before + 2);
    EXPECT_LE(entries_in("/proc/self/task"), threads_before + kMaxRegistryEntries);
    EXPECT_EQ(plugin->load(kUrl), kUrl);
    EXPECT_EQ(select("SELECT count(*) AS n FROM _schema_migrations")[0]["n"],
              local_crm_migrations().size());
}

// Makes a file read-only for this process: its mode for a normal user, the immutable
// flag for root (whom modes do not stop). Undone when it goes out of scope.
class ReadOnlyFile {
  public:
    // The mode is set before the immutable flag, since an immutable file refuses a change of mode.
    // For root the object counts as active only if the flag could be set, which depends on the
    // file system and on privileges.
    explicit ReadOnlyFile(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        active_ = set_immutable(true);
    }
    // Undoes the steps in reverse: the flag has to go first, or restoring the mode would fail, and
    // an exception leaving a destructor ends the process.
    ~ReadOnlyFile() {
        if (::geteuid() == 0 && active_) set_immutable(false);
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    bool active() const { return active_; }

  private:
    // Reads the current flags, changes one bit and writes them back, so other attributes of the
    // file survive. A read-only descriptor is enough for both calls. Returns false if opening,
    // reading or writing fails.
    bool set_immutable(bool on) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    std::filesystem::path path_;
    bool active_ = false;
};

TEST_F(SqlPluginTest, ReadOnlyDatabaseFailsTheStartUp) {
    plugin->open(data_dir);
    plugin->close(std::nullopt);
    // Being a local, this is destroyed before the fixture's members, so the file can be deleted
    // again when the temporary folder goes. That also holds when the test is skipped below.
    ReadOnlyFile read_only(data_dir / "tradewisp.db");
    if (!read_only.active()) GTEST_SKIP() << "cannot make a file read-only for root here";
    // Opening through a new plugin makes this a start-up: the old one has already migrated the
    // url. The failure must come from open itself and not from the first write of a user.
    plugin = make_plugin();
    const std::string failure = error_of([&] { plugin->open(data_dir); });
    EXPECT_TRUE(failure.starts_with(
        "error returned from database: (code: 8) attempt to write a readonly database ("))
        << failure;
    EXPECT_NE(failure.find("tradewisp.db cannot be written"), std::string::npos) << failure;
    EXPECT_FALSE(plugin->has_open_pool_for(data_dir / "tradewisp.db"));
}

TEST_F(SqlPluginTest, FailedLoadStoresNothing) {
    plugin->open(data_dir);
    {
        // The inner block closes the stream, so the 4096 bytes are on disk before the load. They
        // do not begin with SQLite's header, which gives code 26.
        std::ofstream garbage(data_dir / "garbage.db", std::ios::binary);
        garbage << std::string(4096, 'x');
    }
    EXPECT_EQ(error_of([&] { plugin->load("sqlite:garbage.db"); }),
              "error returned from database: (code: 26) file is not a database");
    // "Not loaded" instead of "closed pool" shows that the failed load left no entry for the url.
    EXPECT_EQ(error_of([&] { plugin->execute("sqlite:garbage.db", "SELECT 1", Json::array()); }),
              "database sqlite:garbage.db not loaded");
    EXPECT_FALSE(plugin->has_open_pool_for(data_dir / "garbage.db"));
    EXPECT_EQ(select("SELECT 2 AS two")[0]["two"], 2);
}

TEST_F(SqlPluginTest, FailingStatementsLeaveThePoolUsable) {
    plugin->open(data_dir);
    // Repeated so that connections which failed statements did not hand back would pile up and
    // leave the pool short for the insert that follows.
    for (int i = 0; i < 15; ++i) {
        EXPECT_THROW(plugin->execute(kUrl, "INSERT INTO nowhere VALUES (1)", Json::array()),
                     CommandError);
    }
    insert_lead("a");
    EXPECT_EQ(select("SELECT id FROM leads"), Json::parse(R"([{"id":"a"}])"));
}

TEST_F(SqlPluginTest, TransactionLeftOpenByAFailedTextIsRolledBack) {
    plugin->open(data_dir);
    // The NULL makes the second insert fail, so the text stops before its COMMIT with a
    // transaction open. On a pooled connection that would keep the write lock and pass the
    // half-done work to the next user.
    EXPECT_THROW(plugin->execute(kUrl,
                                 "BEGIN; INSERT INTO ui_settings (key, value) VALUES ('a', '1'); "
                                 "INSERT INTO ui_settings (key, value) VALUES ('b', NULL); COMMIT;",
                                 Json::array()),
                 CommandError);
    // Another connection can write at once: no lock is left behind.
    sqlite3* other = nullptr;
    // This connection has no busy timeout, so a lock left behind would fail the insert at once
    // instead of being waited out.
    ASSERT_EQ(sqlite3_open((data_dir / "tradewisp.db").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO ui_settings (key, value) VALUES ('c', '3')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    // Key 'a' went in before the failure, so its absence shows a rollback and not a late commit.
    EXPECT_EQ(select("SELECT key FROM ui_settings ORDER BY key"), Json::parse(R"([{"key":"c"}])"));
}

TEST_F(SqlPluginTest, ConcurrentReadersAndAWriterThatWaitsForTheLock) {
    plugin->open(data_dir);
    plugin->execute(kUrl, "CREATE TABLE counter (n INTEGER)", Json::array());

    // Another process-like connection holds the write lock for a while.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir / "tradewisp.db").c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);  // its commit waits for the readers' shared locks
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO counter VALUES (100);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    std::promise<void> writer_started;
    // Waits for the signal before its 300 ms begin, so the time spent starting readers does not
    // eat into the period in which the writer finds the database locked.
    std::thread release([&, started = writer_started.get_future()]() mutable {
        started.wait();
        std::this_thread::sleep_for(300ms);
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });

    std::atomic<int> reads{0};
    std::atomic<int> read_errors{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                try {
                    plugin->select(kUrl, "SELECT count(*) AS n FROM counter", Json::array());
                    ++reads;
                } catch (const CommandError&) {
                    ++read_errors;
                }
            }
        });
    }
    // Given just before the insert, so the writer meets the held lock and has to wait until the
    // other thread commits.
    writer_started.set_value();
    ExecuteSummary summary;
    std::string writer_error =
        error_of([&] { summary = plugin->execute(kUrl, "INSERT INTO counter VALUES ($1)", {1}); });
    // The release thread uses `holder`, so it must have finished before that connection is closed
    // further down.
    release.join();
    while (reads < 20) std::this_thread::yield();
    stop = true;
    for (auto& reader : readers) reader.join();
    sqlite3_close(holder);

    EXPECT_EQ(writer_error, "(no error)");
    EXPECT_EQ(summary.rows_affected, 1);
    EXPECT_EQ(read_errors, 0);
    // Both rows are there: 100 from the holder's transaction and 1 from the writer that waited for
    // it.
    EXPECT_EQ(select("SELECT n FROM counter ORDER BY n"), Json::parse(R"([{"n":1},{"n":100}])"));
}

TEST_F(SqlPluginTest, CommandsThroughTheRouter) {
    ThreadPool workers(2);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    AppPaths paths{data_dir, dir.path / "logs"};
    PluginSet plugins;
    // The set gets its own plugin, which setup_all opens; the fixture's `plugin` stays unopened in
    // this test.
    plugins.add(make_plugin());
    PluginContext context{router, paths};
    plugins.setup_all(context);
    auto* sql = plugins.find<SqlPlugin>();
    ASSERT_NE(sql, nullptr);

    // Makes the asynchronous router synchronous. The answer may arrive on a worker thread, and
    // blocking on the future keeps the promise alive until the callback has filled it.
    auto call = [&](const std::string& command, Json args) {
        std::promise<CommandResult> answer;
        router.invoke(Caller{"main", true}, command, std::move(args), nullptr,
                      [&](CommandResult result) { answer.set_value(std::move(result)); });
        return answer.get_future().get();
    };
    struct Case {
        std::string command;
        Json args;
        bool ok;
        std::string payload;
    } cases[] = {
        {"plugin:sql|load", {{"db", kUrl}}, true, "\"sqlite:tradewisp.db\""},
        {"plugin:sql|execute",
         {{"db", kUrl},
          {"query", "INSERT INTO ui_settings (key, value) VALUES ($1, $2)"},
          {"values", {"k", "v"}}},
         true,
         "[1,1]"},
        {"plugin:sql|execute",
         {{"db", kUrl}, {"query", "DELETE FROM ui_settings WHERE key = 'none'"}},
         true,
         "[0,1]"},
        {"plugin:sql|select",
         {{"db", kUrl}, {"query", "SELECT key, value FROM ui_settings"}, {"values", Json::array()}},
         true,
         R"([{"key":"k","value":"v"}])"},
        {"plugin:sql|select",
         {{"db", kUrl}, {"query", "SELECT 1 WHERE 0"}, {"extra", 1}},
         true,
         "[]"},
        {"plugin:sql|select",
         {{"db", "sqlite:x.db"}, {"query", "SELECT 1"}},
         false,
         "database sqlite:x.db not loaded"},
        {"plugin:sql|close", {{"db", kUrl}}, true, "true"},
        {"plugin:sql|select",
         {{"db", kUrl}, {"query", "SELECT 1"}},
         false,
         "attempted to acquire a connection on a closed pool"},
        {"plugin:sql|load", {{"db", kUrl}}, true, "\"sqlite:tradewisp.db\""},
        {"plugin:sql|close", Json::object(), true, "true"},
    };
    // The rows form one session and depend on their order: the select finds the row inserted
    // before it, and a close is followed by a refusal and a new load. In the execute answers the
    // first number is the rows affected; a delete that matches nothing gives [0,1].
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        EXPECT_EQ(result.ok, c.ok) << c.command << " " << c.args.dump() << ": " << result.payload;
        EXPECT_EQ(result.payload, c.payload) << c.command << " " << c.args.dump();
    }
    // Texts handed to SQLite end at a NUL; one inside is refused, not cut short.
    const std::string nul_query("SELECT 1;\0DELETE FROM ui_settings", 33);
    const std::string nul_url("sqlite:tradewisp.db\0.other", 26);
    struct NulCase {
        std::string command;
        Json args;
        std::string error;
    } nul_cases[] = {
        {"plugin:sql|execute",
         {{"db", kUrl}, {"query", nul_query}},
         "invalid args `query` for command `plugin:sql|execute`: text contains a NUL character"},
        {"plugin:sql|select",
         {{"db", kUrl}, {"query", nul_query}},
         "invalid args `query` for command `plugin:sql|select`: text contains a NUL character"},
        {"plugin:sql|load",
         {{"db", nul_url}},
         "invalid args `db` for command `plugin:sql|load`: text contains a NUL character"},
    };
    // The table ended with everything closed. Loading again makes sure the refusals come from the
    // argument check and not from a closed pool.
    call("plugin:sql|load", {{"db", kUrl}});
    for (const auto& c : nul_cases) {
        auto result = call(c.command, c.args);
        EXPECT_FALSE(result.ok) << c.command;
        EXPECT_EQ(result.payload, c.error) << c.command;
    }
    call("plugin:sql|close", Json::object());

    auto missing_query = call("plugin:sql|select", {{"db", kUrl}});
    EXPECT_FALSE(missing_query.ok);
    EXPECT_NE(missing_query.payload.find("query"), std::string::npos) << missing_query.payload;
    EXPECT_FALSE(sql->has_open_pool_for(data_dir / "tradewisp.db"));
    // Declared first, the workers would be destroyed after the router and the plugins, so they are
    // shut down while both still exist.
    workers.shutdown();
}

TEST_F(SqlPluginTest, StatementsWaitingForTheLockDoNotHoldUpOtherCommands) {
    // Two workers against eight blocked writes: if the writes waited on these threads, both would
    // be taken and the version command could not start.
    ThreadPool workers(2);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    router.register_plugin("app");
    router.register_command("plugin:app|version",
                            [](CommandContext&) { return CommandOutput::value("0.19.4"); });
    AppPaths paths{data_dir, dir.path / "logs"};
    PluginSet plugins;
    PoolOptions options;
    // Longer than the ten seconds allowed for the version command, so the writes are still waiting
    // for the lock, not failing, while that command is timed.
    options.connection.busy_timeout = 20s;
    plugins.add(std::make_unique<SqlPlugin>(std::vector<std::string>{kUrl},
                                            standard_migration_registry(), options));
    PluginContext context{router, paths};
    plugins.setup_all(context);

    // Another process holds the write lock.
    auto other = Connection::open(data_dir / "tradewisp.db", {});
    other->exec("BEGIN IMMEDIATE");
    constexpr int kWrites = 8;
    // Sized in advance because the callbacks reach their promise by index, possibly from other
    // threads, so the elements must not move.
    std::vector<std::promise<CommandResult>> writes(kWrites);
    for (int i = 0; i < kWrites; ++i) {
        router.invoke(Caller{"main", true}, "plugin:sql|execute",
                      {{"db", kUrl},
                       {"query", "INSERT INTO ui_settings (key, value) VALUES ($1, 'v')"},
                       {"values", {"k" + std::to_string(i)}}},
                      nullptr, [&, i](CommandResult result) { writes[i].set_value(result); });
    }
    std::promise<CommandResult> version;
    router.invoke(Caller{"main", true}, "plugin:app|version", Json::object(), nullptr,
                  [&](CommandResult result) { version.set_value(result); });
    auto answered = version.get_future();
    // The result is kept and asserted later. Leaving the test here would destroy promises that
    // outstanding callbacks still refer to, so the lock is released and the writes are collected
    // first.
    const bool in_time = answered.wait_for(10s) == std::future_status::ready;
    other->exec("COMMIT");
    for (auto& write : writes) {
        auto result = write.get_future().get();
        EXPECT_TRUE(result.ok) << result.payload;
    }
    ASSERT_TRUE(in_time) << "an unrelated command waited for the database lock";
    EXPECT_EQ(answered.get().payload, "\"0.19.4\"");
    auto rows = plugins.find<SqlPlugin>()->select(kUrl, "SELECT count(*) AS n FROM ui_settings",
                                                  Json::array());
    EXPECT_EQ(rows, R"([{"n":)" + std::to_string(kWrites) + "}]");
}

TEST(SqlPluginSetup, FailingMigrationEndsSetUp) {
    TempDir dir{"quorvel-sql-plugin"};
    MigrationRegistry registry;
    // "CREATE TABLE" breaks off in mid-statement, so SQLite reports incomplete input, and the
    // migration runner puts the number of the migration in front.
    registry.emplace("sqlite:broken.db", std::vector<Migration>{{1, "broken", "CREATE TABLE"}});
    SqlPlugin plugin({"sqlite:broken.db"}, std::move(registry));
    const std::string failure =
        "while executing migration 1: error returned from database: (code: 1) incomplete input";
    EXPECT_EQ(error_of([&] { plugin.open(dir.path); }), failure);
    // A failed run does not spend the migrations: a later load tries them again instead of
    // handing out a database that is not migrated.
    EXPECT_EQ(error_of([&] { plugin.load("sqlite:broken.db"); }), failure);
    EXPECT_EQ(error_of([&] { plugin.select("sqlite:broken.db", "SELECT 1", Json::array()); }),
              "database sqlite:broken.db not loaded");
}

// Pool behaviour with small limits.
class ConnectionPoolTest : public ::testing::Test {
  protected:
    TempDir dir{"quorvel-sql-plugin"};
    std::filesystem::path file = dir.path / "pool.db";
};

TEST_F(ConnectionPoolTest, WaitsAtMostTheAcquireLimit) {
    PoolOptions options;
    options.max_connections = 2;
    options.acquire_timeout = 50ms;
    auto pool = ConnectionPool::create(file, options);
    auto first = pool->acquire();
    auto second = pool->acquire();
    // Both connections stay lent in `first` and `second`, so the third request waits out its 50 ms
    // and fails. Lent connections count towards the size, which therefore remains 2.
    EXPECT_EQ(error_of([&] { pool->acquire(); }),
              "pool timed out while waiting for an open connection");
    EXPECT_EQ(pool->size(), 2u);
}

TEST_F(ConnectionPoolTest, WaiterGetsAReturnedConnection) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = ConnectionPool::create(file, options);
    // Held in an optional so that reset() can return the connection at a chosen moment, without a
    // scope around it.
    std::optional<PooledConnection> held(pool->acquire());
    auto waiter = std::async(std::launch::async, [&] {
        return pool->acquire()->execute("SELECT 1", Json::array()).rows_affected;
    });
    // Gives the waiter time to block. If it starts later it finds the connection already returned,
    // so the outcome does not hang on the timing.
    std::this_thread::sleep_for(20ms);
    held.reset();
    EXPECT_EQ(waiter.get(), 0);
    // With a limit of one, the waiter got the connection that was handed back and not an
    // additional one.
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(ConnectionPoolTest, CloseWaitsForLentConnectionsAndWakesWaiters) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = ConnectionPool::create(file, options);
    std::atomic<bool> returned{false};
    std::promise<void> acquired;
    std::thread user([&] {
        auto connection = pool->acquire();
        acquired.set_value();
        std::this_thread::sleep_for(100ms);
        // Set just before the connection goes back at the end of the lambda. If close() returned
        // without waiting for the loan, the check below would most likely still see false.
        returned = true;
    });
    // Makes sure the connection is lent before close() is called; otherwise close() could finish
    // first and the user's acquire would fail.
    acquired.get_future().wait();
    auto waiter =
        std::async(std::launch::async, [&] { return error_of([&] { pool->acquire(); }); });
    pool->close();
    EXPECT_TRUE(returned);
    EXPECT_EQ(pool->size(), 0u);
    // The same text comes back whether the waiter was already blocked or asked after the close, so
    // its start needs no synchronising.
    EXPECT_EQ(waiter.get(), "attempted to acquire a connection on a closed pool");
    user.join();
}

TEST_F(ConnectionPoolTest, IdleAndOldConnectionsAreClosed) {
    PoolOptions options;
    options.idle_timeout = 30ms;
    auto pool = ConnectionPool::create(file, options);
    { auto connection = pool->acquire(); }
    EXPECT_EQ(pool->size(), 1u);
    // Polls for up to five seconds instead of sleeping a fixed time. The loop asks for nothing but
    // the size, so the idle connection has to be closed without another acquire prompting it.
    for (int i = 0; i < 500 && pool->size() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool->size(), 0u);

    PoolOptions short_lived;
    short_lived.max_lifetime = 1ms;
    auto aging = ConnectionPool::create(file, short_lived);
    {
        auto connection = aging->acquire();
        std::this_thread::sleep_for(5ms);
    }
    // Past its lifetime, a returned connection is closed instead of kept.
    EXPECT_EQ(aging->idle_count(), 0u);
    EXPECT_EQ(aging->size(), 0u);
    // An emptied pool is still open: the next acquire makes a new connection. A SELECT changes no
    // rows, hence 0.
    EXPECT_EQ(aging->acquire()->execute("SELECT 1", Json::array()).rows_affected, 0);
}

TEST_F(ConnectionPoolTest, LentConnectionKeepsAReplacedPoolOpenUntilItReturns) {
    auto pool = ConnectionPool::create(file);
    // A weak pointer observes the pool without keeping it alive, so the lent connection is the one
    // owner left after pool.reset().
    std::weak_ptr<ConnectionPool> watch = pool;
    std::optional<PooledConnection> lent(pool->acquire());
    pool.reset();  // what a later load does to the registry's reference
    ASSERT_FALSE(watch.expired());
    EXPECT_FALSE(watch.lock()->is_closed());
    EXPECT_EQ((*lent)->execute("SELECT 1", Json::array()).rows_affected, 0);
    // Returning the connection drops the last reference, and the pool is destroyed at that point.
    lent.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(ConnectionPoolTest, EveryConnectionEnforcesForeignKeysAndWaitsWhenBusy) {
    auto pool = ConnectionPool::create(file);
    std::vector<PooledConnection> lent;
    // Three are held at once, since returning each in turn would let the pool hand out the same
    // connection again. SQLite keeps both settings per connection, so each one has to be set up
    // when it is opened.
    for (int i = 0; i < 3; ++i) lent.push_back(pool->acquire());
    for (auto& connection : lent) {
        std::string out;
        bool first = true;
        // The text holds two statements, and their rows are appended to `out` as bare objects
        // without the enclosing brackets. `first` starts as true so that no comma precedes the
        // first object.
        connection->select_json("PRAGMA foreign_keys; PRAGMA busy_timeout", Json::array(), out,
                                first);
        EXPECT_EQ(out, R"({"foreign_keys":1},{"timeout":5000})");
    }
    EXPECT_EQ(pool->size(), 3u);
}

}  // namespace
}  // namespace quorvel::sql
