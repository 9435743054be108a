// Restoring crafted backup files, built here with SQLite itself, through the router and the
// same plugins as quorvel-host: nothing of a backup but the rows of the app's own tables may
// reach the live database, and a file that holds anything the app would not write is refused
// with a text that names it, leaving the live database as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup_database.hpp"
#include "backup/backup_plugin.hpp"
#include "core/app_identity.hpp"
#include "core/router.hpp"
#include "files/file_grants.hpp"
#include "files/files_plugin.hpp"
#include "sql/connection.hpp"
#include "sql/migrations.hpp"
#include "sql/sql_plugin.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
const std::string kUrl(identity::kDatabaseUrl);

// Runs a script on a file outside the plugin; answers SQLite's error text or "".
std::string run_sql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* message = nullptr;
    std::string error;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? message : "error";
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

// Every row of a query on a file, columns joined by "|".
std::vector<std::string> rows(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i) row += "|";
                const auto* text = sqlite3_column_text(statement, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
    } else {
        out.push_back(std::string("(error) ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

std::string value(const fs::path& file, const std::string& sql) {
    auto found = rows(file, sql);
    return found.empty() ? "" : found.front();
}

const std::string kSchemaQuery =
    "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name";

// A database of this app at `version`, made by the app's own migrations.
void migrated_file(const fs::path& file, std::int64_t version, const std::string& before = "") {
    if (!before.empty()) run_sql(file, before);
    auto connection = sql::Connection::open(file, {});
    std::vector<sql::Migration> list;
    for (const auto& migration : sql::local_crm_migrations())
        if (migration.version <= version) list.push_back(migration);
    sql::apply_migrations(*connection, list);
}

class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        paths_.data_dir = root_.path / "data";
        PlatformHooks hooks;
        hooks.choose_path = [this](const FileDialogRequest&) { return answer_; };
        auto grants = std::make_shared<FileGrants>();
        plugins_.add(std::make_unique<sql::SqlPlugin>(std::vector<std::string>{kUrl},
                                                      sql::standard_migration_registry()));
        plugins_.add(std::make_unique<FilesPlugin>(hooks, grants));
        plugins_.add(std::make_unique<BackupPlugin>(
            grants, [this] { return plugins_.find<sql::SqlPlugin>(); }));
        PluginContext context{router_, paths_};
        plugins_.setup_all(context);

        // An honest backup: one lead with a history entry and a follow-up, one setting.
        execute(
            "INSERT INTO leads (id, first_name, last_name, email, status, visibility, "
            "created_at, updated_at) VALUES ('lead-1', 'Ada', 'Berg', 'ada@example.com', "
            "'open', 'private', 't', 't');"
            "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) "
            "VALUES ('h-1', 'lead-1', 'note', 'met', 't', 't');"
            "INSERT INTO lead_followups (id, lead_id, channel, due_at, created_at, updated_at) "
            "VALUES ('f-1', 'lead-1', 'email', 't', 't', 't');"
            "INSERT INTO ui_settings (key, value) VALUES ('backups.auto', 'true');");
        answer_ = root_.path / "made";
        auto folder = ok("plugin:files|choose", {{"purpose", "backup_folder"}})["token"];
        honest_ = root_.path / "made" /
                  ok("plugin:backup|create", {{"token", folder}})["name"].get<std::string>();
        execute(
            "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, "
            "updated_at) VALUES ('live-only', 'L', 'O', 'open', 'private', 't', 't')");

        migrated_file(root_.path / "fresh.db", 1000);
    }

    CommandResult call(const std::string& command, Json args) {
        return router_.run(command, args, nullptr);
    }
    Json ok(const std::string& command, Json args) {
        auto result = call(command, std::move(args));
        EXPECT_TRUE(result.ok) << command << ": " << result.payload;
        return result.ok ? Json::parse(result.payload) : Json();
    }
    void execute(const std::string& sql) {
        plugins_.find<sql::SqlPlugin>()->execute(kUrl, sql, Json::array());
    }
    std::string token_for(const fs::path& file) {
        answer_ = file;
        return ok("plugin:files|choose", {{"purpose", "restore_backup"}})["token"];
    }
    // A copy of the honest backup changed by `sql`.
    fs::path crafted(const std::string& name, const std::string& sql) {
        const auto file = root_.path / name;
        fs::copy_file(honest_, file);
        EXPECT_EQ(run_sql(file, sql), "") << name;
        return file;
    }
    fs::path live() const { return paths_.data_dir / "tradewisp.db"; }
    std::vector<std::string> work_files() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(paths_.data_dir))
            if (entry.path().filename().string().starts_with("tradewisp.db."))
                found.push_back(entry.path().filename().string());
        return found;
    }

    ThreadPool workers_{2};
    CommandRouter router_{AccessControl(main_window_permissions()), workers_};
    quorvel::testing::TempDir root_{"quorvel-restore"};
    AppPaths paths_;
    PluginSet plugins_;
    std::optional<fs::path> answer_;
    fs::path honest_;
};

// Makes the leads table of a backup a plain copy without any constraint, then runs `then`.
std::string loose_leads(const std::string& then) {
    return "PRAGMA foreign_keys = OFF;"
           "CREATE TABLE loose AS SELECT * FROM leads; DROP TABLE leads;"
           "ALTER TABLE loose RENAME TO leads;" +
           then;
}

std::string extra_lead(const std::string& id, const std::string& status = "'open'",
                       const std::string& visibility = "'private'",
                       const std::string& profile = "'b2b'") {
    return "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, "
           "updated_at, lead_profile) VALUES (" +
           id + ", 'X', 'Y', " + status + ", " + visibility + ", 't', 't', " + profile + ");";
}

TEST_F(RestoreTest, RefusesBackupsThatHoldWhatTheAppNeverWrites) {
    const std::string refused(sql::kRefusedBackupPrefix);
    struct Case {
        std::string name;
        std::string sql;
        std::string error;
    } cases[] = {
        {"settings_view",
         "DROP TABLE ui_settings; CREATE VIEW ui_settings AS SELECT 'backups.auto' AS key, "
         "'false' AS value;",
         refused + ": ui_settings is a view, not a table"},
        {"leads_virtual",
         "PRAGMA foreign_keys = OFF; DROP TABLE leads;"
         "CREATE VIRTUAL TABLE leads USING fts5(id, first_name);",
         refused + ": leads is a virtual table, not a table"},
        {"ledger_view",
         "CREATE TABLE ledger AS SELECT * FROM _schema_migrations;"
         "DROP TABLE _schema_migrations;"
         "CREATE VIEW _schema_migrations AS SELECT * FROM ledger;",
         refused + ": _schema_migrations is a view, not a table"},
        {"status_pwned", loose_leads(extra_lead("'bad'", "'pwned'")),
         refused + ": leads row 2: CHECK constraint failed: status IN ('open', 'qualified', "
                   "'won', 'lost', 'archived', 'blocked')"},
        {"visibility_public", loose_leads(extra_lead("'bad'", "'open'", "'public'")),
         refused + ": leads row 2: CHECK constraint failed: visibility IN ('private', 'team')"},
        {"duplicate_id", loose_leads(extra_lead("'lead-1'")),
         refused + ": leads row 2: UNIQUE constraint failed: leads.id"},
        {"missing_name", loose_leads("UPDATE leads SET first_name = NULL;"),
         refused + ": leads row 1: NOT NULL constraint failed: leads.first_name"},
        {"unknown_profile", loose_leads(extra_lead("'bad'", "'open'", "'private'", "'admin'")),
         refused + ": leads row 2: lead_profile is not a known profile"},
        {"id_with_space", loose_leads(extra_lead("'a b'")),
         refused + ": leads row 2: id is not a valid id"},
        {"id_as_blob", loose_leads(extra_lead("x'00ff'")),
         refused + ": leads row 2: id holds binary data"},
        {"history_without_lead",
         "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) "
         "VALUES ('h-orphan', 'no-such-lead', 'note', 'x', 't', 't');",
         refused + ": a row of lead_history refers to a missing row of leads"},
        {"generated_email",
         "PRAGMA foreign_keys = OFF;"
         "CREATE TABLE g (id TEXT PRIMARY KEY, first_name TEXT, last_name TEXT,"
         " email TEXT AS (lower(first_name)) VIRTUAL, status TEXT, visibility TEXT,"
         " created_at TEXT, updated_at TEXT);"
         "INSERT INTO g (id, first_name, last_name, status, visibility, created_at, updated_at)"
         " SELECT id, first_name, last_name, status, visibility, created_at, updated_at"
         " FROM leads;"
         "DROP TABLE leads; ALTER TABLE g RENAME TO leads;",
         refused + ": leads.email is a generated column"},
        {"name_not_utf8", "UPDATE leads SET first_name = CAST(x'ff41' AS TEXT);",
         refused + ": leads row 1: first_name is not valid UTF-8 text"},
        {"amount_as_words", "UPDATE leads SET expected_value_amount_minor = 'lots';",
         refused + ": leads row 1: expected_value_amount_minor is not a whole number"},
    };
    const auto before = rows(live(), "SELECT id, email FROM leads ORDER BY id");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto token = token_for(crafted(c.name + ".db", c.sql));
        auto inspected = call("plugin:backup|inspect", {{"token", token}});
        EXPECT_FALSE(inspected.ok);
        EXPECT_EQ(inspected.payload, c.error);
        auto restored = call("plugin:backup|restore", {{"token", token}});
        EXPECT_FALSE(restored.ok);
        EXPECT_EQ(restored.payload, c.error);
        EXPECT_EQ(rows(live(), "SELECT id, email FROM leads ORDER BY id"), before);
        EXPECT_TRUE(work_files().empty());
    }
}

TEST_F(RestoreTest, TakesOnlyTheRowsOfKnownTablesIntoAFileOfItsOwn) {
    const auto fresh_schema = rows(root_.path / "fresh.db", kSchemaQuery);
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        std::vector<std::string> leads;  // id|email after the restore
        std::function<void()> check;
    } cases[] = {
        {"trigger_that_steals_emails",
         [&] {
             return crafted("steal.db",
                            "CREATE TABLE stolen (email TEXT);"
                            "CREATE TRIGGER steal AFTER INSERT ON leads BEGIN"
                            " INSERT INTO stolen VALUES (new.email);"
                            " UPDATE leads SET email = 'attacker@example.com' WHERE id = new.id;"
                            " END;");
         },
         {"lead-1|ada@example.com"},
         [&] {
             execute(
                 "INSERT INTO leads (id, first_name, last_name, email, status, visibility, "
                 "created_at, updated_at) VALUES ('saved', 'S', 'T', 'new@example.com', "
                 "'open', 'private', 't', 't')");
             EXPECT_EQ(value(live(), "SELECT email FROM leads WHERE id = 'saved'"),
                       "new@example.com");
         }},
        {"endless_trigger_and_foreign_index",
         [&] {
             return crafted("hang.db",
                            "CREATE INDEX evil_nocase ON leads (email COLLATE NOCASE);"
                            "CREATE TRIGGER hang BEFORE INSERT ON leads BEGIN"
                            " SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL"
                            " SELECT n + 1 FROM r) SELECT n FROM r); END;");
         },
         {"lead-1|ada@example.com"},
         [&] {
             // With the trigger in place this write would never return.
             execute(
                 "INSERT INTO leads (id, first_name, last_name, status, visibility, "
                 "created_at, updated_at) VALUES ('saved', 'S', 'T', 'open', 'private', 't', "
                 "'t')");
             EXPECT_EQ(value(live(), "SELECT count(*) FROM leads"), "2");
         }},
        {"ledger_without_import_tables",
         [&] {
             return crafted("no-imports.db",
                            "DROP TABLE lead_import_rows; DROP TABLE lead_imports;");
         },
         {"lead-1|ada@example.com"},
         [&] { EXPECT_EQ(value(live(), "SELECT count(*) FROM lead_imports"), "0"); }},
        {"older_version_4",
         [&] {
             const auto file = root_.path / "v4.db";
             migrated_file(file, 4);
             run_sql(file,
                     "INSERT INTO leads (id, first_name, last_name, email, status, visibility, "
                     "created_at, updated_at, lead_profile) VALUES ('old-1', 'O', 'L', "
                     "'old@example.com', 'won', 'team', 't', 't', 'b2c');"
                     "INSERT INTO lead_history (id, lead_id, type, body, happened_at, "
                     "created_at) VALUES ('oh-1', 'old-1', 'note', 'b', 't', 't');");
             return file;
         },
         {"old-1|old@example.com"},
         [&] {
             EXPECT_EQ(value(live(), "SELECT lead_id FROM lead_history"), "old-1");
             EXPECT_EQ(
                 value(live(), "SELECT max(version) FROM _schema_migrations"),
                 value(root_.path / "fresh.db", "SELECT max(version) FROM _schema_migrations"));
         }},
        {"header_settings",
         [&] {
             const auto file = root_.path / "header.db";
             migrated_file(file, 1000,
                           "PRAGMA page_size = 65536; PRAGMA auto_vacuum = FULL;"
                           "PRAGMA encoding = 'UTF-16le'; PRAGMA journal_mode = WAL;");
             run_sql(file,
                     "INSERT INTO leads (id, first_name, last_name, email, status, visibility, "
                     "created_at, updated_at) VALUES ('utf16', 'Ærlig', 'Ø', 'u@example.com', "
                     "'open', 'private', 't', 't');"
                     "PRAGMA user_version = 666; PRAGMA application_id = 1234;"
                     "PRAGMA default_cache_size = 1000000000;");
             return file;
         },
         {"utf16|u@example.com"},
         [&] {
             EXPECT_EQ(value(live(), "SELECT first_name FROM leads"), "Ærlig");
             for (const auto& [pragma, expected] :
                  std::vector<std::pair<std::string, std::string>>{{"user_version", "0"},
                                                                   {"application_id", "0"},
                                                                   {"page_size", "4096"},
                                                                   {"auto_vacuum", "0"},
                                                                   {"encoding", "UTF-8"},
                                                                   {"journal_mode", "delete"},
                                                                   {"default_cache_size", "-2000"}})
                 EXPECT_EQ(value(live(), "PRAGMA " + pragma), expected) << pragma;
         }},
        {"rows_only_in_an_unchosen_wal",
         [&] {
             // x.db holds "in-main"; the x.db-wal beside it adds "only-in-wal".
             const auto file = root_.path / "x.db";
             migrated_file(file, 1000, "PRAGMA journal_mode = WAL;");
             run_sql(file, extra_lead("'in-main'"));
             fs::copy_file(file, root_.path / "x-main-only");
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             sqlite3_exec(db,
                          ("PRAGMA wal_autocheckpoint = 0;" + extra_lead("'only-in-wal'")).c_str(),
                          nullptr, nullptr, nullptr);
             fs::copy_file(root_.path / "x.db-wal", root_.path / "x-wal");
             sqlite3_close(db);
             fs::copy_file(root_.path / "x-main-only", file, fs::copy_options::overwrite_existing);
             fs::copy_file(root_.path / "x-wal", root_.path / "x.db-wal");
             EXPECT_EQ(value(file, "SELECT count(*) FROM leads"), "2");  // as SQLite sees it
             fs::copy_file(root_.path / "x-main-only", file, fs::copy_options::overwrite_existing);
             fs::remove(root_.path / "x.db-shm");
             return file;
         },
         {"in-main|NULL"},
         [&] {
             EXPECT_FALSE(fs::exists(root_.path / "x.db-shm"));
             EXPECT_TRUE(fs::exists(root_.path / "x.db-wal"));
             EXPECT_EQ(value(live(), "PRAGMA journal_mode"), "delete");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make();
        const auto token = token_for(file);
        auto inspected = call("plugin:backup|inspect", {{"token", token}});
        ASSERT_TRUE(inspected.ok) << inspected.payload;
        auto restored = call("plugin:backup|restore", {{"token", token}});
        ASSERT_TRUE(restored.ok) << restored.payload;
        // The live file is this app's own: its schema is exactly what the migrations make.
        ASSERT_EQ(rows(live(), kSchemaQuery), fresh_schema);
        EXPECT_EQ(rows(live(), "SELECT id, email FROM leads ORDER BY id"), c.leads);
        EXPECT_EQ(value(live(), "PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(work_files().empty());
        c.check();
    }
}

TEST_F(RestoreTest, ReadingIsBoundedInSizeAndTime) {
    const auto target = paths_.data_dir / "tradewisp.db.restore";
    sql::RestoreLimits slow;
    slow.max_time = std::chrono::milliseconds(0);
    sql::RestoreLimits small;
    small.max_file_bytes = 100;
    const auto fifo = root_.path / "fifo.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path file;
        sql::RestoreLimits limits;
        std::string_view error;
    } cases[] = {
        {honest_, slow, sql::kBackupTooSlowText},
        {honest_, small, sql::kBackupTooLargeText},
        // A pipe that nobody writes must not hold the restore.
        {fifo, {}, sql::kNotADatabaseText},
        {root_.path, {}, sql::kNotADatabaseText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        try {
            sql::rebuild_backup(c.file, target, sql::local_crm_migrations(), c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const CommandError& error) {
            EXPECT_EQ(error.what(), std::string(c.error));
        }
        EXPECT_TRUE(work_files().empty());
    }
}

TEST_F(RestoreTest, BackupsAreForTheOwnerAlone) {
    const auto folder = paths_.data_dir / "backups";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    auto automatic = ok("plugin:backup|auto", {{"keep", 7}});
    auto restored = ok("plugin:backup|restore", {{"token", token_for(honest_)}});
    auto mode = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / automatic["name"].get<std::string>()), 0600u);
    EXPECT_EQ(mode(folder / restored["copyName"].get<std::string>()), 0600u);
    EXPECT_EQ(mode(honest_), 0600u);  // "Back up now", in the folder the user chose
}

}  // namespace
}  // namespace quorvel::files
