// Schema migrations of the local CRM database and their ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/app_identity.hpp"
#include "sql/sql_plugin.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::sql {
namespace {

const std::string kUrl(identity::kDatabaseUrl);

using quorvel::testing::TempDir;

// Writes the high half of each byte first, so 0xcb becomes "cb". The 48 bytes of a digest give 96
// lower-case digits, the form of the pinned texts.
std::string hex(const Sha384& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xF]);
    }
    return text;
}

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Turns the outcome of an action into text, so that success and failure can be compared in the
// same way. Only CommandError is caught; another exception type leaves this function and fails the
// test.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CommandError& error) {
        return error.what();
    }
    return "(no error)";
}

// Each test gets its own database folder and plays successive program starts on it. The member
// order matters: data_dir and db_file are built from dir, and plugin comes last so that it is
// destroyed before the folder object.
class MigrationTest : public ::testing::Test {
  protected:
    TempDir dir{"quorvel-migration"};
    std::filesystem::path data_dir = dir.path / "data";
    std::filesystem::path db_file = data_dir / "tradewisp.db";
    std::unique_ptr<SqlPlugin> plugin;

    // A new process: a plugin with the given migrations for the database URL.
    std::string start(const std::vector<Migration>& migrations = local_crm_migrations()) {
        MigrationRegistry registry;
        registry.emplace(kUrl, migrations);
        // The assignment destroys the plugin of the previous start before open runs below. Only
        // what is on disk carries over from one start to the next.
        plugin = std::make_unique<SqlPlugin>(std::vector<std::string>{kUrl}, std::move(registry));
        return error_of([&] { plugin->open(data_dir); });
    }
    // Returns an array with one object per row, keyed by column name or alias. Comparing such
    // arrays also checks the row order, which is why queries that can give several rows mostly
    // carry an ORDER BY.
    Json select(const std::string& sql, const Json& values = Json::array()) {
        return Json::parse(plugin->select(kUrl, sql, values));
    }
    std::int64_t execute(const std::string& sql, const Json& values = Json::array()) {
        return plugin->execute(kUrl, sql, values).rows_affected;
    }
    // Reads the length of the checksum instead of its bytes, so the expected rows stay readable:
    // 48 bytes are the 384 bits of the digest.
    Json ledger() {
        return select(
            "SELECT version, description, success, length(checksum) AS n FROM _schema_migrations "
            "ORDER BY version");
    }
    // Rows come in column order, so comparisons also pin the position of each column. In pk, 0
    // means outside the primary key and 1 upwards is the place within it. The name notnull is
    // quoted because it is also an SQLite operator. The table name is pasted into the text, so
    // pass only fixed names.
    Json table_info(const std::string& table) {
        return select(
            "SELECT name, type, \"notnull\" AS nn, dflt_value AS dflt, pk FROM "
            "pragma_table_info('" +
            table + "')");
    }
};

TEST(MigrationList, TextsArePinned) {
    // The ledger of every existing database holds these digests: any edit of a text
    // (comments and white space included) makes those databases refuse to start.
    struct Pin {
        std::int64_t version;
        std::string description;
        std::string sha384;
    } pins[] = {
        {1, "initial_local_crm_schema",
         "1b67438e478f717cf7f2ac4a22b57d22968f2c124cec2ba4b32622a401b05a419a752a436d39f7f260dd9d703"
         "890f739"},
        {2, "ui_settings_key_value",
         "dc986d012f38b1e548ce467d689d801598bde491ca1993d78693339384e0b9490a61ae53bb6aa3d996edf067c"
         "ceaf684"},
        {3, "leads_v2_columns",
         "9716010a48a8515d741fa34ac07c2b2cd5ccd82ab135e4ecda6202bb0ce3e49f53c5ae0d1c3b40c3f87d3fb1e"
         "98330cd"},
        {4, "gdpr_consent_at",
         "29f6fa05ad0ba85d2f944c6b931e2f3cfdfdffe69a59782aa59331aa4aec8139b42abbca504fa2ff9b38b5bf0"
         "a0ebeb9"},
        {5, "lead_status_blocked",
         "3f392b6e47be27a3d9229320c26a5efe01fa86ab513b8dd8a7fcb992e309a98390f462f046456a364f3dfb307"
         "c038a48"},
        {6, "company_display_name",
         "9fd64c76ffb45509430bfe34ae6eb055a7d5b59a3a167c69162bfb01eca967b23c0e6867f8f4a95e7102ed4a4"
         "e86918d"},
        {7, "leads_status_created_day_index",
         "57eed022c57cd6e6d31d23bf862068b8a287ec724706ba3d7940d6dbac3e58edb1cddb82157876d08fa8ee4e1"
         "f5739af"},
        {8, "lead_imports",
         "63e3661c0cc2be0c886d34e03e87ffe26958598a7c32c7e9fea6e79253b5"
         "fdfc42d7e9b7f12c9fc04d703005d47c7a21"},
        {9, "leads_list_order_and_search",
         "b383b1c4eadfedbfe160c395cd33a758f04750e76d11c5dfdf9a197d087645b7f35a3817620fb7d072b0adb57"
         "b"
         "2f176c"},
        {10, "recently_deleted_leads_and_merges",
         "76851206779317dc9d6d9d19807086ca11db4904bb973dc7bf6319f67444f707d55020e411036c16181219e47"
         "e0709ec"},
        {11, "leads_pipeline_indexes",
         "ef48125e058e4f6524d61392b8fa59055580668a94ac67cc"
         "4d710ec3eb278f49394b8869ae8be251a717e314b03d98c1"},
        {12, "followup_reminders",
         "6aac2436fe3b32f9803e2b14cc837d2f2fb475ff67393b6ddae09842b679"
         "f592fd8eb4aad2709440f76a79e8a182670a"},
        {13, "lead_match_keys",
         "9edbad2225201cacacecea26146c32b2bb31398e30c76f255ac495a3db3c1801"
         "7f2d5286b77bd080885a18189689691a"},
        {14, "deleted_followup_marks",
         "5d9af1ac73682f74881f3d5a9a8d4af937c59da80770dea4ff0dc8212aca2c27"
         "5f5aa75fdbe2070332aeef344a399335"},
    };
    const auto& migrations = local_crm_migrations();
    // Stops the test here when the counts differ, because the loop indexes pins by the position of
    // the migration. A new migration therefore needs a new pin in the same place.
    ASSERT_EQ(migrations.size(), std::size(pins));
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        EXPECT_EQ(migrations[i].version, pins[i].version);
        EXPECT_EQ(migrations[i].description, pins[i].description);
        EXPECT_EQ(migrations[i].kind, MigrationKind::up);
        // Version 5 alone runs with foreign keys off. With them on, SQLite deletes the rows of a
        // parent table before dropping it, and in a table rebuild that would cascade into history
        // and follow-ups.
        EXPECT_EQ(migrations[i].foreign_keys_off, migrations[i].version == 5);
        EXPECT_TRUE(migrations[i].sql.starts_with("-- ")) << migrations[i].version;
        // Hashes the whole text as it is compiled in and compares it with the fixed digest, so a
        // changed space is enough to fail. The version is printed because the digests alone do not
        // tell which migration differs.
        EXPECT_EQ(hex(sha384(migrations[i].sql)), pins[i].sha384)
            << "migration " << migrations[i].version;
    }
    // Index 3 is version 4, as versions start at 1. Unlike a digest, a failure here shows directly
    // that the opening comment line has changed.
    EXPECT_TRUE(migrations[3].sql.starts_with(
        "-- GDPR consent timestamp for consumer / legacy leads (local CRM).\n"));
    EXPECT_TRUE(
        migrations[5].sql.starts_with("-- Optional human-readable company label when `company_id` "
                                      "is a local-only UUID (no `companies` row).\n"));
    // The published SHA-384 example for "abc" tests the hash function by itself. If this fails
    // too, the digest code is at fault and not the migration texts.
    EXPECT_EQ(hex(sha384("abc")),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358ba"
              "eca134c825a7");
}

// Starts with no database file and pins the complete result: ledger, columns and indexes. A
// migration that changes the schema has to be matched by the expected values here.
TEST_F(MigrationTest, NewFileReachesTheLatestVersion) {
    ASSERT_EQ(start(), "(no error)");
    EXPECT_EQ(ledger(), Json::parse(R"([
        {"version":1,"description":"initial_local_crm_schema","success":1,"n":48},
        {"version":2,"description":"ui_settings_key_value","success":1,"n":48},
        {"version":3,"description":"leads_v2_columns","success":1,"n":48},
        {"version":4,"description":"gdpr_consent_at","success":1,"n":48},
        {"version":5,"description":"lead_status_blocked","success":1,"n":48},
        {"version":6,"description":"company_display_name","success":1,"n":48},
        {"version":7,"description":"leads_status_created_day_index","success":1,"n":48},
        {"version":8,"description":"lead_imports","success":1,"n":48},
        {"version":9,"description":"leads_list_order_and_search","success":1,"n":48},

        {"version":10,"description":"recently_deleted_leads_and_merges","success":1,"n":48},
        {"version":11,"description":"leads_pipeline_indexes","success":1,"n":48},
        {"version":12,"description":"followup_reminders","success":1,"n":48},
        {"version":13,"description":"lead_match_keys","success":1,"n":48},
        {"version":14,"description":"deleted_followup_marks","success":1,"n":48}])"));
    // The stored checksum must be the digest of the very text that was run, since later starts
    // compare the two. Run time and installation time differ between runs, so only their range and
    // type are checked.
    for (const auto& migration : local_crm_migrations()) {
        auto row = select(
            "SELECT hex(checksum) AS h, execution_time AS t, installed_on AS at FROM "
            "_schema_migrations "
            "WHERE version = $1",
            {migration.version})[0];
        std::string expected = hex(sha384(migration.sql));
        // SQLite's hex() gives upper-case digits and the helper above lower-case ones. The cast to
        // unsigned char is needed because toupper is undefined for negative values.
        for (auto& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(row["h"], expected);
        EXPECT_GE(row["t"].get<std::int64_t>(), 0);
        EXPECT_TRUE(row["at"].is_string());
    }

    // The default of lead_profile keeps its quotes because SQLite reports the source text of the
    // expression. The last column, company_display_name, stands behind gdpr_consent_at, in the
    // order of versions 6 and 4.
    EXPECT_EQ(table_info("leads"), Json::parse(R"([
        {"name":"id","type":"TEXT","nn":1,"dflt":null,"pk":1},
        {"name":"first_name","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"last_name","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"email","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"phone","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"status","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"visibility","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"created_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"updated_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"lead_profile","type":"TEXT","nn":1,"dflt":"'simple'","pk":0},
        {"name":"company_id","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"primary_contact_id","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"lead_source","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"disqualification_reason","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"next_followup_due_at","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"expected_close_date","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"expected_value_amount_minor","type":"INTEGER","nn":0,"dflt":null,"pk":0},
        {"name":"expected_value_currency","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"gdpr_consent_at","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"company_display_name","type":"TEXT","nn":0,"dflt":null,"pk":0}])"));
    // The id is the primary key and still shows nn 0: SQLite does not make a TEXT primary key NOT
    // NULL unless the column says so. In leads the column does say so, hence the 1 there.
    EXPECT_EQ(table_info("lead_history"), Json::parse(R"([
        {"name":"id","type":"TEXT","nn":0,"dflt":null,"pk":1},
        {"name":"lead_id","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"author_user_id","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"type","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"body","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"happened_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"created_at","type":"TEXT","nn":1,"dflt":null,"pk":0}])"));
    EXPECT_EQ(table_info("lead_followups"), Json::parse(R"([
        {"name":"id","type":"TEXT","nn":0,"dflt":null,"pk":1},
        {"name":"lead_id","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"channel","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"due_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"note","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"created_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"updated_at","type":"TEXT","nn":1,"dflt":null,"pk":0}])"));
    EXPECT_EQ(table_info("ui_settings"), Json::parse(R"([
        {"name":"key","type":"TEXT","nn":1,"dflt":null,"pk":1},
        {"name":"value","type":"TEXT","nn":1,"dflt":null,"pk":0}])"));
    // Only installed_on has a default, so a row inserted by hand may leave out that column but
    // must supply the other required ones.
    EXPECT_EQ(table_info("_schema_migrations"), Json::parse(R"([
        {"name":"version","type":"BIGINT","nn":0,"dflt":null,"pk":1},
        {"name":"description","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"installed_on","type":"TIMESTAMP","nn":1,"dflt":"CURRENT_TIMESTAMP","pk":0},
        {"name":"success","type":"BOOLEAN","nn":1,"dflt":null,"pk":0},
        {"name":"checksum","type":"BLOB","nn":1,"dflt":null,"pk":0},
        {"name":"execution_time","type":"BIGINT","nn":1,"dflt":null,"pk":0}])"));
    EXPECT_EQ(table_info("lead_imports"), Json::parse(R"([
        {"name":"id","type":"TEXT","nn":0,"dflt":null,"pk":1},
        {"name":"file_name","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"started_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"finished_at","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"state","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"created_count","type":"INTEGER","nn":1,"dflt":"0","pk":0},
        {"name":"updated_count","type":"INTEGER","nn":1,"dflt":"0","pk":0},
        {"name":"skipped_count","type":"INTEGER","nn":1,"dflt":"0","pk":0},
        {"name":"refused_count","type":"INTEGER","nn":1,"dflt":"0","pk":0},
        {"name":"undone_at","type":"TEXT","nn":0,"dflt":null,"pk":0}])"));
    // The primary key spans import_id (place 1) and lead_id (place 2), so a lead can occur only
    // once within an import but may occur in several imports.
    EXPECT_EQ(table_info("lead_import_rows"), Json::parse(R"([
        {"name":"import_id","type":"TEXT","nn":1,"dflt":null,"pk":1},
        {"name":"lead_id","type":"TEXT","nn":1,"dflt":null,"pk":2},
        {"name":"action","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"previous_json","type":"TEXT","nn":0,"dflt":null,"pk":0},
        {"name":"written_updated_at","type":"TEXT","nn":1,"dflt":null,"pk":0},
        {"name":"history_id","type":"TEXT","nn":0,"dflt":null,"pk":0}])"));
    // The name pattern leaves out the sqlite_autoindex entries that SQLite makes for primary keys.
    // SQLite drops indexes together with their table, so one that is not created again after a
    // table rebuild would be absent from this list.
    EXPECT_EQ(select("SELECT name, tbl_name AS t FROM sqlite_schema WHERE type = 'index' AND name "
                     "LIKE 'idx_%' ORDER BY name"),
              Json::parse(R"([
        {"name":"idx_deleted_lead_followups_lead","t":"deleted_lead_followups"},
        {"name":"idx_deleted_lead_history_lead","t":"deleted_lead_history"},
        {"name":"idx_deleted_leads_deleted","t":"deleted_leads"},
        {"name":"idx_lead_followups_due","t":"lead_followups"},
        {"name":"idx_lead_import_rows_lead","t":"lead_import_rows"},
        {"name":"idx_lead_imports_started","t":"lead_imports"},
        {"name":"idx_lead_merges_history","t":"lead_merges"},
        {"name":"idx_lead_merges_kept","t":"lead_merges"},
        {"name":"idx_lead_merges_merged","t":"lead_merges"},
        {"name":"idx_leads_company_key","t":"leads"},
        {"name":"idx_leads_email_key","t":"leads"},
        {"name":"idx_leads_phone_key","t":"leads"},
        {"name":"idx_leads_pipeline_sums","t":"leads"},
        {"name":"idx_leads_primary_contact","t":"leads"},
        {"name":"idx_leads_status_updated","t":"leads"},
        {"name":"idx_local_lead_followups_lead","t":"lead_followups"},
        {"name":"idx_local_lead_history_lead","t":"lead_history"},
        {"name":"idx_local_leads_business_contact","t":"leads"},
        {"name":"idx_local_leads_list_order","t":"leads"},
        {"name":"idx_local_leads_status_created_day","t":"leads"},
        {"name":"idx_local_leads_updated","t":"leads"}])"));
    // The key = 1 condition skips the row id that SQLite appends to the index. What remains shows
    // that happened_at is the one descending column.
    EXPECT_EQ(select("SELECT name FROM pragma_index_xinfo('idx_local_lead_history_lead') WHERE key "
                     "= 1 AND desc = 1"),
              Json::parse(R"([{"name":"happened_at"}])"));
}

TEST_F(MigrationTest, StatusCheckAndCascadeDelete) {
    ASSERT_EQ(start(), "(no error)");
    // Only id and status vary. The times are plain text columns, so 't' will do, and lead_profile
    // is left out to let its default apply.
    const std::string insert =
        "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) "
        "VALUES ($1, 'A', 'B', $2, 'private', 't', 't')";
    EXPECT_EQ(execute(insert, {"l1", "blocked"}), 1);
    EXPECT_EQ(select("SELECT lead_profile FROM leads WHERE id = 'l1'")[0]["lead_profile"],
              "simple");
    // 275 is SQLite's extended code for a failed CHECK: the constraint code 19 plus 1 * 256.
    std::string closed = error_of([&] { execute(insert, {"l2", "closed"}); });
    EXPECT_TRUE(
        closed.starts_with("error returned from database: (code: 275) CHECK constraint failed: "))
        << closed;
    // The same statement with an allowed status succeeds, which shows that the refusal above came
    // from the status value. Lead l3 also serves below as the one whose history must survive.
    EXPECT_TRUE(error_of([&] { execute(insert, {"l3", "open"}); }).starts_with("(no error)"));
    // The status is valid here, so the refusal must come from the visibility 'public'.
    EXPECT_TRUE(error_of([&] {
                    execute(
                        "INSERT INTO leads (id, first_name, last_name, status, visibility, "
                        "created_at, updated_at) "
                        "VALUES ('l4', 'A', 'B', 'open', 'public', 't', 't')");
                }).starts_with("error returned from database: (code: 275)"));

    execute(
        "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) VALUES "
        "('h1', 'l1', 'note', 'x', 't', 't'), ('h2', 'l3', 'note', 'y', 't', 't')");
    execute(
        "INSERT INTO lead_followups (id, lead_id, channel, due_at, created_at, updated_at) VALUES "
        "('f1', 'l1', 'call', 'd', 't', 't')");
    std::string orphan = error_of([&] {
        execute(
            "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) "
            "VALUES ('h9', 'missing', 'note', 'x', 't', 't')");
    });
    // 787 is the foreign key variant of the constraint code: 19 + 3 * 256. It shows that
    // enforcement is on, which SQLite leaves to each connection.
    EXPECT_EQ(orphan, "error returned from database: (code: 787) FOREIGN KEY constraint failed");

    // The count is 1 although h1 and f1 go as well, because SQLite does not count rows removed by
    // a cascade. The history of l3 has to remain.
    EXPECT_EQ(execute("DELETE FROM leads WHERE id = $1", {"l1"}), 1);
    EXPECT_EQ(select("SELECT id FROM lead_history"), Json::parse(R"([{"id":"h2"}])"));
    EXPECT_EQ(select("SELECT count(*) AS n FROM lead_followups"), Json::parse(R"([{"n":0}])"));
}

TEST_F(MigrationTest, VersionFourFileIsUpgradedWithItsRows) {
    // A file of an older build: the first four migrations only.
    std::vector<Migration> first_four(local_crm_migrations().begin(),
                                      local_crm_migrations().begin() + 4);
    ASSERT_EQ(start(first_four), "(no error)");
    EXPECT_EQ(select("SELECT max(version) AS v FROM _schema_migrations")[0]["v"], 4);
    // The two leads cover both cases for the later copy: l1 has nearly every optional column
    // filled, l2 has most of them null. The amount is in minor units, so 125000 with EUR is
    // 1250.00 euros.
    execute(
        "INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, "
        "created_at, updated_at, "
        "lead_profile, company_id, lead_source, expected_value_amount_minor, "
        "expected_value_currency, gdpr_consent_at) "
        "VALUES ('l1', 'Ada', 'Lovelace', 'ada@example.com', '+44', 'won', 'team', 'c1', 'u1', "
        "'b2c', NULL, 'fair', "
        "$1, 'EUR', '2024-05-01T10:00:00.000Z'), "
        "('l2', 'Alan', 'Turing', NULL, NULL, 'open', 'private', 'c2', 'u2', 'simple', 'co-1', "
        "NULL, NULL, NULL, NULL)",
        {125000});
    execute(
        "INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, "
        "created_at) VALUES "
        "('h1', 'l1', 'u', 'lead_created', '{}', 'h', 'c'), ('h2', 'l2', NULL, 'note', 'text', "
        "'h', 'c')");
    execute(
        "INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) "
        "VALUES "
        "('f1', 'l1', 'email', '2025-02-01', 'send offer', 'c', 'u')");
    const std::string blocked =
        "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) "
        "VALUES ('l3', 'G', 'H', 'blocked', 'private', 't', 't')";
    // Proves that the file really has the old status rule. Without this, the success of the same
    // statement after the upgrade would say nothing about version 5.
    EXPECT_TRUE(error_of([&] {
                    execute(blocked);
                }).starts_with("error returned from database: (code: 275)"));
    // Complete copies of the three tables, ordered by id so that rows can be compared by position
    // after the upgrade.
    const Json leads_before = select("SELECT * FROM leads ORDER BY id");
    const Json history_before = select("SELECT * FROM lead_history ORDER BY id");
    const Json followups_before = select("SELECT * FROM lead_followups ORDER BY id");
    plugin->close(std::nullopt);

    // Opens the same file with the full list. Versions 1 to 4 are already in the ledger, so only 5
    // to 14 are left to run.
    ASSERT_EQ(start(), "(no error)");
    EXPECT_EQ(
        select("SELECT version FROM _schema_migrations WHERE success ORDER BY version"),
        Json::parse(
            R"([{"version":1},{"version":2},{"version":3},{"version":4},{"version":5},{"version":6},{"version":7},{"version":8},{"version":9},{"version":10},{"version":11},{"version":12},{"version":13},{"version":14}])"));
    Json leads_after = select("SELECT * FROM leads ORDER BY id");
    ASSERT_EQ(leads_after.size(), leads_before.size());
    // The new column must be null in old rows. It is then erased, and the rest has to equal the
    // old row exactly, which also shows that no further column was added to leads.
    for (std::size_t i = 0; i < leads_after.size(); ++i) {
        EXPECT_EQ(leads_after[i]["company_display_name"], nullptr);
        leads_after[i].erase("company_display_name");
        EXPECT_EQ(leads_after[i], leads_before[i]);
    }
    // The JSON comparison above treats 125000 and 125000.0 as equal, so the integer type needs a
    // check of its own. Index 0 is l1, the lead that has an amount.
    EXPECT_TRUE(leads_after[0]["expected_value_amount_minor"].is_number_integer());
    EXPECT_EQ(select("SELECT * FROM lead_history ORDER BY id"), history_before);
    EXPECT_EQ(select("SELECT * FROM lead_followups ORDER BY id"), followups_before);
    EXPECT_EQ(select("SELECT count(*) AS n FROM pragma_foreign_key_check"),
              Json::parse(R"([{"n":0}])"));
    // Leads written before the search index existed are found through it.
    EXPECT_EQ(select("SELECT k.lead_id FROM lead_search s JOIN lead_search_keys k ON k.key = "
                     "s.rowid WHERE lead_search MATCH '\"ada lovelace ada@\"'"),
              Json::parse(R"([{"lead_id":"l1"}])"));

    // The same statement that failed on the version 4 file now passes.
    EXPECT_EQ(error_of([&] { execute(blocked); }), "(no error)");
    // The references follow the rebuilt table: cascades still work.
    EXPECT_EQ(execute("DELETE FROM leads WHERE id = 'l1'"), 1);
    EXPECT_EQ(select("SELECT id FROM lead_history"), Json::parse(R"([{"id":"h2"}])"));
    EXPECT_EQ(select("SELECT count(*) AS n FROM lead_followups"), Json::parse(R"([{"n":0}])"));
    // The setting belongs to the connection and was off for version 5, so it has to be on again
    // once the migrations are done.
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
}

TEST_F(MigrationTest, DatabaseOfANewerBuildIsRefusedAndLeftAlone) {
    ASSERT_EQ(start(), "(no error)");
    // One past the newest known version: 14 + 1 = 15.
    const std::int64_t future = local_crm_migrations().back().version + 1;
    // installed_on is left to its default. The checksum is a single byte and matches nothing, but
    // the refusal expected below concerns the unknown version and not the digest.
    execute(
        "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
        "VALUES ($1, 'future', TRUE, x'00', 1)",
        {future});
    plugin->close(std::nullopt);
    // Read after the close and before the next start, so any difference found later was made by a
    // refused start.
    const std::string before = file_bytes(db_file);

    EXPECT_EQ(start(), "migration " + std::to_string(future) +
                           " was previously applied but is missing in the resolved migrations");
    // Equal bytes show that the ledger is judged before anything is written to the file.
    EXPECT_EQ(file_bytes(db_file), before);

    // Also when the older build has fewer migrations than the file: nothing is applied.
    std::vector<Migration> first_two(local_crm_migrations().begin(),
                                     local_crm_migrations().begin() + 2);
    // The ledger holds 1 to 15 and this list knows 1 and 2. Of all the unknown versions the
    // lowest, 3, is reported.
    EXPECT_EQ(start(first_two),
              "migration 3 was previously applied but is missing in the resolved migrations");
    EXPECT_EQ(file_bytes(db_file), before);
}

TEST_F(MigrationTest, ChangedTextIsRefused) {
    ASSERT_EQ(start(), "(no error)");
    plugin->close(std::nullopt);
    // A copy, so the edit does not touch the list that other tests use.
    auto changed = local_crm_migrations();
    // Index 2 is version 3. The text opens with a comment, so the SQL does the same as before and
    // only its digest differs. The condition makes sure the character really changes, even if it
    // was already an 'x'.
    changed[2].sql[5] = changed[2].sql[5] == 'x' ? 'y' : 'x';  // inside the comment line
    EXPECT_EQ(start(changed), "migration 3 was previously applied but has been modified");
}

TEST_F(MigrationTest, RunnerFailures) {
    ASSERT_EQ(start(), "(no error)");
    plugin->close(std::nullopt);

    // A failing new migration rolls back and leaves the file at the last committed version.
    auto with_bad = local_crm_migrations();
    const std::int64_t latest = with_bad.back().version;
    // The first statement succeeds and the second fails, so the rollback has something to undo.
    // The table extra is looked for below.
    with_bad.push_back(
        {latest + 1, "bad", "CREATE TABLE extra (x TEXT);\nINSERT INTO nowhere VALUES (1);"});
    EXPECT_EQ(start(with_bad), "while executing migration " + std::to_string(latest + 1) +
                                   ": error returned from database: (code: 1) no such table: "
                                   "nowhere");
    // The failed start stored no pool, and a later load tries the migrations again.
    EXPECT_NE(error_of([&] { plugin->load(kUrl); }).find("migration " + std::to_string(latest + 1)),
              std::string::npos);
    ASSERT_EQ(start(), "(no error)");  // a build without the bad migration
    // The ledger must not contain the failed version. If its row had been kept, this start without
    // the bad migration would already have been refused as a missing version.
    EXPECT_EQ(select("SELECT max(version) AS v FROM _schema_migrations")[0]["v"], latest);
    // The CREATE TABLE of the failed migration was undone along with the rest.
    EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_schema WHERE name = 'extra'"),
              Json::parse(R"([{"n":0}])"));

    // An unfinished ledger row stops everything.
    execute("UPDATE _schema_migrations SET success = FALSE WHERE version IN (4, 2)");
    plugin->close(std::nullopt);
    // Versions 4 and 2 are both marked as unfinished, and the message names the lower one,
    // whatever the order in which they were marked.
    EXPECT_EQ(
        start(),
        "migration 2 is partially applied; fix and remove row from `_schema_migrations` table");

    // A ledger that cannot be read is an error of the run.
    std::filesystem::remove(db_file);
    // Opens the file without the plugin, so no migration runs and the ledger table can be given a
    // wrong shape. The reset below closes this connection before the plugin opens the same file.
    std::unique_ptr<Connection> raw = Connection::open(db_file, {});
    raw->exec("CREATE TABLE _schema_migrations (something TEXT)");
    raw.reset();
    // The ledger exists but has no version column, so reading it fails before any migration is
    // chosen. That is why the message speaks of migrations in general and gives no number, unlike
    // the failure of a single migration above.
    EXPECT_EQ(start(),
              "while executing migrations: error returned from database: (code: 1) no such column: "
              "version");
}

}  // namespace
}  // namespace quorvel::sql
