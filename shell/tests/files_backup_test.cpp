// The file chooser, text reading and writing, and the backup and restore commands, run
// through the router as the page calls them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup/backup_database.hpp"
#include "backup/backup_plugin.hpp"
#include "core/app_identity.hpp"
#include "core/router.hpp"
#include "files/file_grants.hpp"
#include "files/files_plugin.hpp"
#include "files/text_file.hpp"
#include "sql/sql_plugin.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
// The SQL plugin is set up with this URL and the tests query through it, so their direct SQL
// reaches the same database that the commands back up and restore.
const std::string kUrl(identity::kDatabaseUrl);

// Binary mode keeps CR LF and byte order marks as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller's next line. Missing parent folders are not created.
void write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Runs SQL on a file of its own, outside the plugin (fixtures and checks).
std::string sqlite_value(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening creates a file that does not exist yet; the other.db case of the restore test builds
    // its database that way.
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    // Stays in place when the SQL does not compile or the step fails, so an error cannot be
    // mistaken for an empty result.
    std::string value = "(error)";
    // Just the first statement in `sql` is compiled and it is stepped once. That is enough for a
    // query of one value, and a single CREATE, INSERT or UPDATE completes in one step.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            value = text ? reinterpret_cast<const char*>(text) : "";
        } else if (rc == SQLITE_DONE) {
            value = "";
        }
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is still open. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

TEST(TextFile, DecodesUtf8AsIsAndOtherTextAsWindows1252) {
    struct Case {
        std::string bytes;
        std::string text;
        std::string encoding;
    } cases[] = {
        {"a,b\r\n\xc3\xa6\xc3\xb8\xc3\xa5", "a,b\r\n\xc3\xa6\xc3\xb8\xc3\xa5", "utf-8"},
        {"\xef\xbb\xbf"
         "name",
         "\xef\xbb\xbf"
         "name",
         "utf-8"},
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5", "utf-8"},
        {"J\xfcrgen \x80 5", "J\xc3\xbcrgen \xe2\x82\xac 5", "windows-1252"},
        // Overlong and surrogate forms are not UTF-8.
        {"\xc0\xaf", "\xc3\x80\xc2\xaf", "windows-1252"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac", "windows-1252"},
        {"", "", "utf-8"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.bytes;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.bytes;
        // Counts the input, not the decoded text: "J\xfcrgen \x80 5" is 10 bytes, while its UTF-8
        // form takes 13, because \xfc grows to two bytes and \x80 to three.
        EXPECT_EQ(decoded.bytes, c.bytes.size());
    }
    // The explicit length keeps the two zero bytes at the end; built from the bare literal, the
    // string would stop after four bytes.
    EXPECT_THROW(decode_text(std::string("PK\x03\x04\0\0", 6)), CommandError);
}

TEST(FileGrantsTest, TokensWorkOnlyForTheirPurpose) {
    FileGrants grants;
    auto token = grants.add(GrantPurpose::import_csv, "/tmp/a.csv");
    EXPECT_EQ(token.size(), 32u);
    // Granting the same path for the same purpose again gives a new token, so a token cannot be
    // worked out from the path.
    EXPECT_NE(grants.add(GrantPurpose::import_csv, "/tmp/a.csv"), token);
    EXPECT_EQ(grants.path_for(token, GrantPurpose::import_csv), fs::path("/tmp/a.csv"));
    // A real token used for another purpose throws just like one that was never issued.
    EXPECT_THROW(grants.path_for(token, GrantPurpose::export_csv), CommandError);
    EXPECT_THROW(grants.path_for("nope", GrantPurpose::import_csv), CommandError);
    EXPECT_THROW(parse_purpose("read_anything"), CommandError);
}

// Joins the SQL, files and backup plugins to one router and replaces the file dialog with a hook.
// A test sets the dialog's answer through choose(), receives a token from the chooser command and
// hands that token to the reading, writing or backup command; the chosen path itself is not among
// the arguments.
class FilesCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        paths_.data_dir = root_.path / "data";
        PlatformHooks hooks;
        // Runs at the time of the choose command, so it returns whatever answer_ holds then; an
        // empty answer_ stands for a cancelled dialog. The requests are kept so that tests can see
        // what the dialog was asked for.
        hooks.choose_path = [this](const FileDialogRequest& request) {
            requests_.push_back(request);
            return answer_;
        };
        // One object shared by the files and the backup plugin. With separate ones, a token issued
        // by the chooser would be unknown to backup and restore.
        auto grants = std::make_shared<FileGrants>();
        plugins_.add(std::make_unique<sql::SqlPlugin>(std::vector<std::string>{kUrl},
                                                      sql::standard_migration_registry()));
        plugins_.add(std::make_unique<FilesPlugin>(hooks, grants));
        // The backup plugin receives a function that looks up the SQL plugin when it is called,
        // not a pointer taken during setup.
        plugins_.add(std::make_unique<BackupPlugin>(
            grants, [this] { return plugins_.find<sql::SqlPlugin>(); }));
        PluginContext context{router_, paths_};
        plugins_.setup_all(context);
    }

    CommandResult call(const std::string& command, Json args = Json::object()) {
        // check() gives a false value when the main window may call the command, hence
        // EXPECT_FALSE. The command runs afterwards either way, because EXPECT does not leave the
        // function.
        EXPECT_FALSE(router_.check(Caller{"main", true}, command, args)) << command;
        return router_.run(command, args, nullptr);
    }
    Json ok(const std::string& command, Json args = Json::object()) {
        auto result = call(command, std::move(args));
        EXPECT_TRUE(result.ok) << command << ": " << result.payload;
        // Only a successful payload is parsed as JSON. A failure has already been reported, and
        // its payload is a plain message, so the caller gets a null value instead.
        return result.ok ? Json::parse(result.payload) : Json();
    }
    std::string error(const std::string& command, Json args = Json::object()) {
        auto result = call(command, std::move(args));
        EXPECT_FALSE(result.ok) << command;
        return result.payload;
    }
    std::string choose(const std::string& purpose, const fs::path& answer) {
        answer_ = answer;
        auto chosen = ok("plugin:files|choose", {{"purpose", purpose}, {"title", "Pick"}});
        // The chooser answers with an object for a pick and with null for a cancel, which becomes
        // an empty token here.
        return chosen.is_object() ? chosen["token"].get<std::string>() : "";
    }
    sql::SqlPlugin& sql() { return *plugins_.find<sql::SqlPlugin>(); }
    void insert_lead(const std::string& id) {
        // Goes straight to the plugin, past the router. Each lead is named A B, and the full-text
        // query at the end of the restore test finds the leads by that name.
        sql().execute(kUrl,
                      "INSERT INTO leads (id, first_name, last_name, status, visibility, "
                      "created_at, updated_at) VALUES ($1, 'A', 'B', 'open', 'private', 't', 't')",
                      {id});
    }
    // Sorted, so that the JSON text can be compared as a whole whatever order the rows were
    // written in.
    std::string lead_ids() { return sql().select(kUrl, "SELECT id FROM leads ORDER BY id", {}); }

    // The order of the members matters: router_ takes workers_ in its constructor, and since
    // destruction runs backwards, the plugins are gone before the temporary folder, the router and
    // the pool.
    ThreadPool workers_{2};
    CommandRouter router_{AccessControl(main_window_permissions()), workers_};
    quorvel::testing::TempDir root_{"quorvel-files"};
    AppPaths paths_;
    PluginSet plugins_;
    std::optional<fs::path> answer_;
    std::vector<FileDialogRequest> requests_;
};

TEST_F(FilesCommandsTest, ChooserAnswersTokensAndCancel) {
    const auto file = root_.path / "in.csv";
    write_file(file, "a;b\r\n1;2\r\n");
    auto token = choose("import_csv", file);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].mode, FileDialogRequest::Mode::open_file);
    EXPECT_EQ(requests_[0].title, "Pick");
    // The text is 3 + 2 + 3 + 2 = 10 bytes with its line ends kept. It fits into one piece, so the
    // offset already equals the size and done is true.
    EXPECT_EQ(ok("plugin:files|read_text", {{"token", token}}), (Json{{"text", "a;b\r\n1;2\r\n"},
                                                                      {"encoding", "utf-8"},
                                                                      {"bytes", 10},
                                                                      {"offset", 10},
                                                                      {"done", true},
                                                                      {"replaced", 0}}));

    // A cancelled dialog is not an error: the command succeeds with null.
    answer_.reset();
    EXPECT_EQ(ok("plugin:files|choose", {{"purpose", "import_csv"}}), nullptr);
    EXPECT_EQ(error("plugin:files|choose", {{"purpose", "anything"}}),
              "unknown file purpose: anything");
    // A token of one purpose is refused by the others.
    EXPECT_EQ(error("plugin:files|write_text", {{"token", token}, {"text", "x"}}),
              "unknown file token");
    EXPECT_EQ(error("plugin:backup|restore", {{"token", token}}), "unknown file token");

    // The page proposes a file name, never a folder.
    answer_ = root_.path / "out.csv";
    ok("plugin:files|choose",
       {{"purpose", "export_csv"}, {"suggestedName", "../../etc/leads.csv"}});
    EXPECT_EQ(requests_.back().mode, FileDialogRequest::Mode::save_file);
    EXPECT_EQ(requests_.back().suggested_name, "leads.csv");
}

TEST_F(FilesCommandsTest, ReadingRefusesMissingBinaryAndHugeFiles) {
    // The chooser issues a token for a path that does not exist; the file is looked for when it is
    // read.
    auto missing = choose("import_csv", root_.path / "gone.csv");
    EXPECT_EQ(error("plugin:files|read_text", {{"token", missing}}), "file not found");
    write_file(root_.path / "bin.csv", std::string("PK\x03\x04\0\0\0", 7));
    EXPECT_EQ(
        error("plugin:files|read_text", {{"token", choose("import_csv", root_.path / "bin.csv")}}),
        "file is not a text file");
    {
        // Writing one byte at position kMaxTextFileBytes makes the file exactly one byte longer
        // than the limit without writing the rest. The inner block closes the stream, so the full
        // size is on disk before the read.
        std::ofstream huge(root_.path / "huge.csv", std::ios::binary);
        huge.seekp(static_cast<std::streamoff>(kMaxTextFileBytes));
        huge.put('x');
    }
    EXPECT_EQ(
        error("plugin:files|read_text", {{"token", choose("import_csv", root_.path / "huge.csv")}}),
        "file is too large");
}

TEST_F(FilesCommandsTest, WritingReplacesTheFileWhole) {
    const auto file = root_.path / "out.csv";
    write_file(file, "old content that is longer");
    auto token = choose("export_csv", file);
    // Three bytes of byte order mark and three of "new" make 6. The old content is longer, so a
    // write over it in place would leave its tail behind and fail the comparison below.
    EXPECT_EQ(ok("plugin:files|write_text", {{"token", token}, {"text", "\xef\xbb\xbfnew"}}),
              (Json{{"bytes", 6}}));
    EXPECT_EQ(read_file(file), "\xef\xbb\xbfnew");
    for (const auto& entry : fs::directory_iterator(root_.path))
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();

    // A folder that does not exist: the system's error, nothing left behind.
    auto bad = choose("export_csv", root_.path / "no-such-folder" / "out.csv");
    EXPECT_EQ(error("plugin:files|write_text", {{"token", bad}, {"text", "x"}}),
              "No such file or directory");
}

TEST_F(FilesCommandsTest, BackupWhileWritingIsOneConsistentSnapshot) {
    // Each write adds a lead and its history entry in one transaction.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const auto id = "w" + std::to_string(i);
            // Both inserts travel in a single execute() call with one parameter: for "w0" the
            // history entry becomes "w0-h" and points at lead "w0".
            sql().execute(
                kUrl,
                "BEGIN IMMEDIATE;"
                "INSERT INTO leads (id, first_name, last_name, status, visibility, "
                "created_at, updated_at) VALUES ($1, 'A', 'B', 'open', 'private', 't', 't');"
                "INSERT INTO lead_history (id, lead_id, type, body, happened_at, "
                "created_at) VALUES ($1 || '-h', $1, 'lead_created', '', 't', 't');"
                "COMMIT;",
                {id});
            ++written;
        }
    });
    while (written < 50) std::this_thread::yield();
    // At least 50 transactions are committed by now and the writer keeps going, so the backup has
    // to take its snapshot in the middle of the writes.
    auto folder = choose("backup_folder", root_.path / "backups");
    auto made = ok("plugin:backup|create", {{"token", folder}});
    // Reached even when the backup command reports a failure, since ok() does not end the test
    // then. The join is required: destroying a thread that is still joinable terminates the
    // program.
    stop = true;
    writer.join();

    const auto file = root_.path / "backups" / made["name"].get<std::string>();
    EXPECT_TRUE(made["name"].get<std::string>().starts_with("quorvel-backup-"));
    EXPECT_EQ(sqlite_value(file, "PRAGMA integrity_check"), "ok");
    // The 50 leads committed before the backup must be in it. How many more there are depends on
    // timing, so the history is compared with this count: a difference would mean that half a
    // transaction was copied.
    const auto leads = sqlite_value(file, "SELECT count(*) FROM leads");
    EXPECT_GE(std::stoi(leads), 50);
    EXPECT_EQ(sqlite_value(file, "SELECT count(*) FROM lead_history"), leads);
    EXPECT_EQ(made["bytes"], fs::file_size(file));
}

TEST_F(FilesCommandsTest, RestoreChecksTheFileThenReplacesTheDatabaseAndKeepsACopy) {
    insert_lead("kept-in-backup");
    auto folder = choose("backup_folder", root_.path / "b");
    auto made = ok("plugin:backup|create", {{"token", folder}});
    const auto backup = root_.path / "b" / made["name"].get<std::string>();
    // Now the backup holds one lead and the live database two, which lets the checks below tell
    // the restored data (1) from the copy made of the replaced data (2).
    insert_lead("written-after");

    // `make` builds a file that must be refused and `text` is the message expected for it. The
    // newer and unfinished cases start from the good backup and change just one migration record,
    // so nothing else can cause the refusal.
    struct Refusal {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string_view text;
    } refusals[] = {
        {"text.db", [](const fs::path& f) { write_file(f, std::string(4096, 'x')); },
         sql::kNotADatabaseText},
        {"other.db", [](const fs::path& f) { sqlite_value(f, "CREATE TABLE t (x)"); },
         sql::kForeignDatabaseText},
        {"newer.db",
         [&](const fs::path& f) {
             fs::copy_file(backup, f);
             // Records a migration numbered 99, which makes the backup look as if a later schema
             // had written it.
             sqlite_value(f, "INSERT INTO _schema_migrations VALUES (99, 'x', 0, 1, x'00', 1)");
         },
         sql::kNewerSchemaText},
        {"unfinished.db",
         [&](const fs::path& f) {
             fs::copy_file(backup, f);
             sqlite_value(f, "UPDATE _schema_migrations SET success = 0 WHERE version = 3");
         },
         sql::kDamagedBackupText},
        {"missing.db", [](const fs::path&) {}, sql::kNotADatabaseText},
    };
    for (const auto& refusal : refusals) {
        const auto file = root_.path / refusal.name;
        refusal.make(file);
        auto token = choose("restore_backup", file);
        // Restore is tried although inspect has already refused, which shows that it checks the
        // file itself and does not depend on an earlier inspect.
        EXPECT_EQ(error("plugin:backup|inspect", {{"token", token}}), refusal.text) << refusal.name;
        EXPECT_EQ(error("plugin:backup|restore", {{"token", token}}), refusal.text) << refusal.name;
    }
    // After all the refused restores the live database still holds both leads.
    EXPECT_EQ(lead_ids(), R"([{"id":"kept-in-backup"},{"id":"written-after"}])");

    auto token = choose("restore_backup", backup);
    // Inspecting does not use up the token; the same one is passed to restore next.
    EXPECT_EQ(ok("plugin:backup|inspect", {{"token", token}})["leads"], 1);
    auto restored = ok("plugin:backup|restore", {{"token", token}});
    EXPECT_EQ(lead_ids(), R"([{"id":"kept-in-backup"}])");
    // The restore names the copy it made of the replaced database. It holds both leads, including
    // the one that the backup lacks.
    const auto copy = paths_.data_dir / "backups" / restored["copyName"].get<std::string>();
    EXPECT_EQ(sqlite_value(copy, "SELECT count(*) FROM leads"), "2");
    EXPECT_FALSE(fs::exists(paths_.data_dir / "tradewisp.db.restore"));
    // The restored database takes writes at once.
    insert_lead("after-restore");
    EXPECT_EQ(lead_ids(), R"([{"id":"after-restore"},{"id":"kept-in-backup"}])");
    // The tables kept by triggers follow the restored leads, not the backup's copies of them.
    EXPECT_EQ(sql().select(kUrl,
                           "SELECT k.lead_id AS id FROM lead_search s JOIN lead_search_keys k ON "
                           "k.key = s.rowid WHERE lead_search MATCH '\"a b\"' ORDER BY k.lead_id",
                           {}),
              R"([{"id":"after-restore"},{"id":"kept-in-backup"}])");
    // Counts the rows, not the value of the counter: the table must have exactly one row after the
    // restore.
    EXPECT_EQ(sql().select(kUrl, "SELECT count(*) AS n FROM lead_change_counter", {}),
              R"([{"n":1}])");
}

TEST_F(FilesCommandsTest, AutomaticBackupOncePerDayKeepingTheNewest) {
    const auto folder = paths_.data_dir / "backups";
    fs::create_directories(folder);
    // These files are not databases, so the clean-up cannot depend on opening them. The names sort
    // by date.
    for (int day = 1; day <= 9; ++day)
        write_file(folder / ("quorvel-auto-2020-01-0" + std::to_string(day) + ".db"), "old");
    write_file(folder / "notes.txt", "not a backup");
    auto first = ok("plugin:backup|auto", {{"keep", 3}});
    EXPECT_EQ(first["created"], true);
    EXPECT_EQ(first["kept"], 3);
    // Nine old files and today's backup make 10. Keeping 3 leaves today's, 01-09 and 01-08 and
    // removes 7, so 01-07 is the newest one to go. notes.txt is neither counted nor deleted.
    EXPECT_EQ(first["removed"], 7);
    auto second = ok("plugin:backup|auto", {{"keep", 3}});
    EXPECT_EQ(second["created"], false);
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "quorvel-auto-2020-01-09.db"));
    EXPECT_FALSE(fs::exists(folder / "quorvel-auto-2020-01-07.db"));
}

}  // namespace
}  // namespace quorvel::files
