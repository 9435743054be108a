/*
 * Brings a SQLite connection to the newest local CRM schema by running SQL texts, one per version,
 * and noting each in a ledger table with its SHA-384. apply_migrations passes the connection to
 * run_migrations, which checks the ledger against the given list and then hands each unrecorded
 * migration to apply_one. A migration's text and its ledger row share one transaction, so an
 * interrupted run leaves either both or neither. Failures of the runner's own statements travel as
 * RunError and are reworded at the outer call, while messages meant for the caller are thrown as
 * CommandError directly.
 */
#include "sql/migrations.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/app_identity.hpp"

namespace quorvel::sql {

namespace {

// The texts below are checksummed into the ledger of every database they were applied
// to: never edit an existing text (white space and comments included), add a new
// version instead.

constexpr std::string_view kV1 =
    R"sql(-- Local CRM tables. Status and visibility values match those of the cloud database's leads table.
CREATE TABLE IF NOT EXISTS leads (
    id TEXT PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    status TEXT NOT NULL CHECK (status IN ('open', 'qualified', 'won', 'lost', 'archived')),
    visibility TEXT NOT NULL CHECK (visibility IN ('private', 'team')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_leads_updated ON leads (updated_at DESC);

CREATE TABLE IF NOT EXISTS lead_history (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL REFERENCES leads(id) ON DELETE CASCADE,
    author_user_id TEXT,
    type TEXT NOT NULL,
    body TEXT NOT NULL,
    happened_at TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_lead_history_lead ON lead_history (lead_id, happened_at DESC);

CREATE TABLE IF NOT EXISTS lead_followups (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL REFERENCES leads(id) ON DELETE CASCADE,
    channel TEXT NOT NULL,
    due_at TEXT NOT NULL,
    note TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_lead_followups_lead ON lead_followups (lead_id, due_at);
)sql";

constexpr std::string_view kV2 = R"sql(-- Key/value JSON for the shell and the dashboard layout.
CREATE TABLE IF NOT EXISTS ui_settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
)sql";

// ADD COLUMN has no IF NOT EXISTS form, so running this text twice fails on a duplicate column;
// the ledger is what keeps it to one run. SQLite accepts a NOT NULL column on a filled table only
// with a non-null default, so existing leads get 'simple'.
constexpr std::string_view kV3 =
    R"sql(-- Lead profile and commercial fields of the cloud leads table.
ALTER TABLE leads ADD COLUMN lead_profile TEXT NOT NULL DEFAULT 'simple';
ALTER TABLE leads ADD COLUMN company_id TEXT;
ALTER TABLE leads ADD COLUMN primary_contact_id TEXT;
ALTER TABLE leads ADD COLUMN lead_source TEXT;
ALTER TABLE leads ADD COLUMN disqualification_reason TEXT;
ALTER TABLE leads ADD COLUMN next_followup_due_at TEXT;
ALTER TABLE leads ADD COLUMN expected_close_date TEXT;
ALTER TABLE leads ADD COLUMN expected_value_amount_minor INTEGER;
ALTER TABLE leads ADD COLUMN expected_value_currency TEXT;
)sql";

// Without a default, leads that exist before this step read NULL here.
constexpr std::string_view kV4 =
    R"sql(-- GDPR consent timestamp for consumer / legacy leads (local CRM).
ALTER TABLE leads ADD COLUMN gdpr_consent_at TEXT;
)sql";

constexpr std::string_view kV5 =
    R"sql(-- Pipeline status 'blocked' (GDPR hold): extends the status CHECK of leads.
-- No BEGIN/COMMIT here: the migration runner already wraps this text in a transaction.
PRAGMA foreign_keys=OFF;

CREATE TABLE leads_new (
    id TEXT PRIMARY KEY NOT NULL,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    status TEXT NOT NULL CHECK (status IN ('open', 'qualified', 'won', 'lost', 'archived', 'blocked')),
    visibility TEXT NOT NULL CHECK (visibility IN ('private', 'team')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    lead_profile TEXT NOT NULL DEFAULT 'simple',
    company_id TEXT,
    primary_contact_id TEXT,
    lead_source TEXT,
    disqualification_reason TEXT,
    next_followup_due_at TEXT,
    expected_close_date TEXT,
    expected_value_amount_minor INTEGER,
    expected_value_currency TEXT,
    gdpr_consent_at TEXT
);

INSERT INTO leads_new (
    id, first_name, last_name, email, phone, status, visibility, created_at, updated_at,
    lead_profile, company_id, primary_contact_id, lead_source, disqualification_reason,
    next_followup_due_at, expected_close_date, expected_value_amount_minor,
    expected_value_currency, gdpr_consent_at
)
SELECT
    id, first_name, last_name, email, phone, status, visibility, created_at, updated_at,
    lead_profile, company_id, primary_contact_id, lead_source, disqualification_reason,
    next_followup_due_at, expected_close_date, expected_value_amount_minor,
    expected_value_currency, gdpr_consent_at
FROM leads;

DROP TABLE leads;

ALTER TABLE leads_new RENAME TO leads;

CREATE INDEX IF NOT EXISTS idx_local_leads_updated ON leads (updated_at DESC);

PRAGMA foreign_keys=ON;
)sql";

// Must stay after version 5: the rebuild there copies a fixed column list without this column, so
// adding it earlier would lose its values.
constexpr std::string_view kV6 =
    R"sql(-- Optional human-readable company label when `company_id` is a local-only UUID (no `companies` row).
ALTER TABLE leads ADD COLUMN company_display_name TEXT;
)sql";

// SQLite uses an index on an expression only when the query contains the same expression, so
// statistics queries have to write substr(created_at, 1, 10) just like this.
constexpr std::string_view kV7 =
    R"sql(-- Dashboard statistics: leads counted per status, and per status and UTC day of creation.
CREATE INDEX IF NOT EXISTS idx_local_leads_status_created_day ON leads (status, substr(created_at, 1, 10));
)sql";

// A database error of the runner itself (ledger, transaction control).
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Call this straight after the failing SQLite call, because another call on the same connection
// can replace the error it reports. The text is built before unwinding finalizes any Statement.
[[noreturn]] void fail_run(sqlite3* db) {
    throw RunError(database_error_text(db));
}

// Owns one prepared statement for the length of a scope, so that the exceptions thrown between
// prepare and finish cannot leak it.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) {
        // The length -1 makes SQLite read up to the terminating zero. On failure it leaves the
        // handle null, so nothing leaks although the destructor does not run for a constructor
        // that throws.
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) fail_run(db);
    }
    ~Statement() { sqlite3_finalize(handle); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

// Runs a text of statements without parameters; returns the error text on failure.
std::optional<std::string> run_script(sqlite3* db, std::string_view sql) {
    std::string text(sql);  // sqlite3_exec needs a terminated string
    // sqlite3_exec stops at the first failing statement and does not undo the earlier ones, so a
    // caller that needs all or nothing must have opened a transaction, as apply_one does.
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return database_error_text(db);
    // An empty result means success, so the test "if (auto error = run_script(...))" enters its
    // branch on failure.
    return std::nullopt;
}

// For statements whose failure ends the run. Clean-up paths call run_script instead and drop its
// result, so that a second error does not replace the first.
void run_or_fail(sqlite3* db, std::string_view sql) {
    if (auto error = run_script(db, sql)) throw RunError(*error);
}

// One ledger row as read at the start of a run; the checksum holds the raw digest bytes, not hex
// text.
struct Applied {
    std::int64_t version;
    std::string checksum;
};

// Joins the parts with single spaces: version 7 and "was previously applied but has been modified"
// give "migration 7 was previously applied but has been modified".
std::string migration_text(std::int64_t version, std::string_view rest) {
    return "migration " + std::to_string(version) + " " + std::string(rest);
}

// Runs one migration and records it. The order is fixed: foreign keys off if asked for, BEGIN, the
// text, the ledger row, COMMIT, foreign keys on, and last the run time. The connection must not be
// in a transaction on entry, since BEGIN does not nest.
void apply_one(sqlite3* db, const Migration& migration) {
    const Sha384 checksum = sha384(migration.sql);
    if (migration.foreign_keys_off) run_or_fail(db, "PRAGMA foreign_keys = OFF;");
    // Used on the success path only, where a failure to switch enforcement back on must be
    // reported.
    const auto restore_foreign_keys = [&] {
        if (migration.foreign_keys_off) run_or_fail(db, "PRAGMA foreign_keys = ON;");
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        run_or_fail(db, "BEGIN;");
        if (auto error = run_script(db, migration.sql)) {
            // The result is dropped on purpose: SQLite may already have rolled back by itself
            // after some errors, and the migration's own error is the one to report.
            run_script(db, "ROLLBACK;");
            throw CommandError("while executing migration " + std::to_string(migration.version) +
                               ": " + *error);
        }
        // The ledger row is written in the migration's transaction. If it were written after
        // COMMIT, a crash in between would leave a changed schema without a record, and the next
        // run would repeat the text. The -1 stands until the run time is known.
        try {
            Statement insert(db,
                             "INSERT INTO _schema_migrations (version, description, success, "
                             "checksum, execution_time) "
                             "VALUES (?1, ?2, TRUE, ?3, -1)");
            sqlite3_bind_int64(insert.handle, 1, migration.version);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bound bytes.
            sqlite3_bind_text(insert.handle, 2, migration.description.c_str(), -1,
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert.handle, 3, checksum.data(), static_cast<int>(checksum.size()),
                              SQLITE_TRANSIENT);
            if (sqlite3_step(insert.handle) != SQLITE_DONE) fail_run(db);
            // The insert has stepped to SQLITE_DONE and is no longer active, so it does not hold
            // up the COMMIT even though it is finalized later.
            run_or_fail(db, "COMMIT;");
        } catch (const RunError&) {
            // A failed COMMIT, for example on a busy database, can leave the transaction open,
            // while other errors make SQLite roll back itself. Autocommit is 0 only while a
            // transaction is open, so ROLLBACK runs just when there is something to end.
            if (sqlite3_get_autocommit(db) == 0) run_script(db, "ROLLBACK;");
            throw;
        }
    } catch (...) {
        if (migration.foreign_keys_off) run_script(db, "PRAGMA foreign_keys = ON;");
        throw;
    }
    restore_foreign_keys();
    // The span covers the text, the ledger row, COMMIT and the foreign-key switch, in nanoseconds:
    // 1.5 ms is stored as 1500000.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started);

    // Runs after COMMIT in a transaction of its own. If it fails, the run reports an error but the
    // migration stays applied with -1 as its time, and the next run skips it because its version
    // is recorded.
    Statement update(db, "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2");
    sqlite3_bind_int64(update.handle, 1, static_cast<std::int64_t>(elapsed.count()));
    sqlite3_bind_int64(update.handle, 2, migration.version);
    if (sqlite3_step(update.handle) != SQLITE_DONE) fail_run(db);
}

// Checks first, then applies: rows marked unsuccessful and unknown versions stop the run before
// any migration is executed. Each migration commits separately, so if version 13 fails, version 12
// stays in place and the next run resumes at 13.
void run_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
    run_or_fail(db,
                "CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
                "    version BIGINT PRIMARY KEY,\n"
                "    description TEXT NOT NULL,\n"
                "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                "    success BOOLEAN NOT NULL,\n"
                "    checksum BLOB NOT NULL,\n"
                "    execution_time BIGINT NOT NULL\n"
                ");");

    {
        // apply_one records only TRUE and rolls back on failure, so a false row was not left by
        // it. With versions 3 and 5 both marked false, the message names 3.
        Statement dirty(db,
                        "SELECT version FROM _schema_migrations WHERE success = false ORDER BY "
                        "version LIMIT 1");
        int rc = sqlite3_step(dirty.handle);
        if (rc == SQLITE_ROW) {
            throw CommandError(migration_text(sqlite3_column_int64(dirty.handle, 0),
                                              "is partially applied; fix and remove row from `" +
                                                  std::string(kMigrationTable) + "` table"));
        }
        if (rc != SQLITE_DONE) fail_run(db);
    }

    std::vector<Applied> applied;
    {
        Statement rows(db, "SELECT version, checksum FROM _schema_migrations ORDER BY version");
        int rc;
        while ((rc = sqlite3_step(rows.handle)) == SQLITE_ROW) {
            // SQLite returns null for an empty blob, and the pointer is valid only until the next
            // step, so the bytes are copied into a string at once and null becomes an empty
            // string.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows.handle, 1));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(rows.handle, 1));
            applied.push_back({sqlite3_column_int64(rows.handle, 0),
                               bytes ? std::string(bytes, size) : std::string()});
        }
        // The loop ends on any code other than SQLITE_ROW; without this test a read error would
        // pass for a short ledger, and applied migrations would run again.
        if (rc != SQLITE_DONE) fail_run(db);
    }

    // Refuses a database migrated by a newer list: a ledger holding version 15 stops here when the
    // list ends at 14.
    for (const auto& row : applied) {
        bool known = std::any_of(
            migrations.begin(), migrations.end(),
            [&](const Migration& migration) { return migration.version == row.version; });
        if (!known)
            throw CommandError(migration_text(
                row.version, "was previously applied but is missing in the resolved migrations"));
    }

    // Walks the list in its given order, so the caller's sorting decides the order of execution.
    // With versions 1 to 12 recorded, those are only compared by checksum, and 13 and 14 are
    // applied.
    for (const auto& migration : migrations) {
        auto recorded = std::find_if(applied.begin(), applied.end(), [&](const Applied& row) {
            return row.version == migration.version;
        });
        if (recorded != applied.end()) {
            const Sha384 checksum = sha384(migration.sql);
            // Views the digest as characters to compare all 48 bytes by length and content, so a
            // stored checksum of another length also counts as modified.
            if (recorded->checksum !=
                std::string_view(reinterpret_cast<const char*>(checksum.data()), checksum.size()))
                throw CommandError(migration_text(migration.version,
                                                  "was previously applied but has been modified"));
            continue;
        }
        apply_one(db, migration);
    }
}

// lead_id has no foreign key to leads, so the record of an import outlives a deleted lead. The
// primary key allows one row per lead and import. Its place in the source does not matter;
// local_crm_migrations sets the order.
constexpr std::string_view kV8 =
    R"sql(-- CSV imports of leads: one row per import and one per lead it created or updated, so that an import can be undone.
CREATE TABLE IF NOT EXISTS lead_imports (
    id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    state TEXT NOT NULL CHECK (state IN ('running', 'done', 'cancelled', 'failed', 'undone')),
    created_count INTEGER NOT NULL DEFAULT 0,
    updated_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    refused_count INTEGER NOT NULL DEFAULT 0,
    undone_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_lead_imports_started ON lead_imports (started_at DESC);
CREATE TABLE IF NOT EXISTS lead_import_rows (
    import_id TEXT NOT NULL REFERENCES lead_imports(id) ON DELETE CASCADE,
    lead_id TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('created', 'updated')),
    previous_json TEXT,
    written_updated_at TEXT NOT NULL,
    history_id TEXT,
    PRIMARY KEY (import_id, lead_id)
);
CREATE INDEX IF NOT EXISTS idx_lead_import_rows_lead ON lead_import_rows (lead_id);
)sql";

// deleted_leads repeats the columns leads has after version 6 and adds deleted_at. Its history and
// follow-ups refer to deleted_leads rather than leads, so deleting the live lead leaves them alone
// and deleting the kept copy removes them by cascade while foreign keys are enforced.
constexpr std::string_view kV10 =
    R"sql(-- Recently deleted leads with their history and follow-ups, kept apart from the live tables for 30 days; and the record of merged leads, so that a merge can be undone.
CREATE TABLE IF NOT EXISTS deleted_leads (
    id TEXT PRIMARY KEY NOT NULL,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    status TEXT NOT NULL,
    visibility TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    lead_profile TEXT NOT NULL DEFAULT 'simple',
    company_id TEXT,
    primary_contact_id TEXT,
    lead_source TEXT,
    disqualification_reason TEXT,
    next_followup_due_at TEXT,
    expected_close_date TEXT,
    expected_value_amount_minor INTEGER,
    expected_value_currency TEXT,
    gdpr_consent_at TEXT,
    company_display_name TEXT,
    deleted_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_deleted_leads_deleted ON deleted_leads (deleted_at DESC);
CREATE TABLE IF NOT EXISTS deleted_lead_history (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL REFERENCES deleted_leads(id) ON DELETE CASCADE,
    author_user_id TEXT,
    type TEXT NOT NULL,
    body TEXT NOT NULL,
    happened_at TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_deleted_lead_history_lead ON deleted_lead_history (lead_id);
CREATE TABLE IF NOT EXISTS deleted_lead_followups (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL REFERENCES deleted_leads(id) ON DELETE CASCADE,
    channel TEXT NOT NULL,
    due_at TEXT NOT NULL,
    note TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_deleted_lead_followups_lead ON deleted_lead_followups (lead_id);
CREATE TABLE IF NOT EXISTS lead_merges (
    id TEXT PRIMARY KEY NOT NULL,
    kept_id TEXT NOT NULL,
    history_id TEXT NOT NULL,
    merged_at TEXT NOT NULL,
    kept_before_json TEXT NOT NULL,
    merged_json TEXT NOT NULL,
    kept_after_json TEXT,
    history_count INTEGER,
    followup_count INTEGER,
    state TEXT NOT NULL CHECK (state IN ('running', 'done', 'undoing', 'undone'))
);
CREATE INDEX IF NOT EXISTS idx_lead_merges_kept ON lead_merges (kept_id);
CREATE INDEX IF NOT EXISTS idx_lead_merges_history ON lead_merges (history_id);
CREATE INDEX IF NOT EXISTS idx_lead_merges_merged ON lead_merges (merged_at);
CREATE TABLE IF NOT EXISTS lead_merge_moves (
    merge_id TEXT NOT NULL REFERENCES lead_merges(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('history', 'followup', 'contact')),
    item_id TEXT NOT NULL,
    from_id TEXT NOT NULL,
    PRIMARY KEY (merge_id, kind, item_id)
);
)sql";

// The last index is partial: SQLite can use it for a query whose condition rules out NULL, and an
// equality on primary_contact_id does.
constexpr std::string_view kV11 =
    R"sql(-- The pipeline board: each status column pages by last update, its counts and sums are grouped over one index, and a person named as a business lead's contact is found without a scan.
CREATE INDEX IF NOT EXISTS idx_leads_status_updated ON leads (status, updated_at, id);
CREATE INDEX IF NOT EXISTS idx_leads_pipeline_sums ON leads (status, expected_value_currency, lead_profile, expected_value_amount_minor, id);
CREATE INDEX IF NOT EXISTS idx_leads_primary_contact ON leads (primary_contact_id) WHERE primary_contact_id IS NOT NULL;
)sql";

// The primary key allows one mark per follow-up, and the cascade removes the mark along with its
// follow-up.
constexpr std::string_view kV12 =
    R"sql(-- Follow-up reminders: which follow-ups were announced on the desktop and which were done, and an index for reading the follow-ups due by a time.
CREATE TABLE IF NOT EXISTS followup_reminders (
    followup_id TEXT PRIMARY KEY REFERENCES lead_followups(id) ON DELETE CASCADE,
    notified_at TEXT,
    done_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_lead_followups_due ON lead_followups (due_at);
)sql";

// SQLite uses these indexes only for queries that repeat the same expressions. The phone "+49
// (0)30/12-34" is keyed "490301234", and one made of separators alone gets NULL. SQLite's built-in
// lower() folds ASCII only, hence the replace chain for accented capitals in company names.
constexpr std::string_view kV13 =
    R"sql(-- Stored leads found by the keys an import compares (e-mail in lower case, phone digits, company name in lower case), so that each batch of a file is matched by index; a value these keys cannot fold in SQL is keyed '' and read apart.
CREATE INDEX IF NOT EXISTS idx_leads_email_key
    ON leads ((CASE WHEN email GLOB '*[^ -~]*' THEN '' ELSE nullif(lower(trim(email)), '') END));
CREATE INDEX IF NOT EXISTS idx_leads_phone_key
    ON leads ((CASE WHEN phone GLOB '*[^0-9 ()./+-]*' THEN '' ELSE nullif(replace(replace(replace(replace(replace(replace(replace(phone, ' ', ''), '-', ''), '(', ''), ')', ''), '.', ''), '/', ''), '+', ''), '') END));
CREATE INDEX IF NOT EXISTS idx_leads_company_key
    ON leads ((CASE WHEN company_display_name GLOB '*[^ -~×ß-ÿÀÁÄÅÆÇÈÉÑÖØÜ]*' THEN '' ELSE nullif(lower(trim(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(company_display_name, 'À', 'à'), 'Á', 'á'), 'Ä', 'ä'), 'Å', 'å'), 'Æ', 'æ'), 'Ç', 'ç'), 'È', 'è'), 'É', 'é'), 'Ñ', 'ñ'), 'Ö', 'ö'), 'Ø', 'ø'), 'Ü', 'ü'))), '') END)) WHERE lead_profile = 'b2b' AND company_id IS NOT NULL;
)sql";

// Needs version 10, which creates the table. The two columns mirror those of followup_reminders,
// whose row is lost by cascade when the live follow-up is deleted.
constexpr std::string_view kV14 =
    R"sql(-- Recently deleted follow-ups keep whether they were announced and done, so a restored lead's follow-ups are neither announced again nor undone.
ALTER TABLE deleted_lead_followups ADD COLUMN notified_at TEXT;
ALTER TABLE deleted_lead_followups ADD COLUMN done_at TEXT;
)sql";

// Existing leads are indexed before the triggers take over. The insert trigger first clears an old
// entry, since a REPLACE fires no delete trigger unless recursive triggers are on. Index rows are
// removed before their key, which is needed to find them. The index is case-sensitive over
// lower-cased text, so a search term must be lowered too. The counter rises per row: updating
// three leads adds 3.
constexpr std::string_view kV9 =
    R"sql(-- Leads at any size: the list's order as an index, business leads by the contact they name, a trigram index of the searched text (names, e-mail, phone) kept in step by triggers, and a counter of lead changes.
CREATE INDEX IF NOT EXISTS idx_local_leads_list_order
    ON leads ((next_followup_due_at IS NULL), next_followup_due_at, updated_at DESC, id);
CREATE INDEX IF NOT EXISTS idx_local_leads_business_contact
    ON leads (trim(primary_contact_id)) WHERE lead_profile = 'b2b';
CREATE TABLE IF NOT EXISTS lead_search_keys (
    key INTEGER PRIMARY KEY,
    lead_id TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS lead_search USING fts5(body, tokenize = 'trigram case_sensitive 1');
INSERT INTO lead_search_keys (lead_id) SELECT id FROM leads;
INSERT INTO lead_search (rowid, body)
    SELECT k.key, lower(l.first_name || ' ' || l.last_name || ' ' || coalesce(l.email, '') || ' ' || coalesce(l.phone, ''))
    FROM leads l JOIN lead_search_keys k ON k.lead_id = l.id;
CREATE TRIGGER IF NOT EXISTS leads_search_insert AFTER INSERT ON leads BEGIN
    DELETE FROM lead_search WHERE rowid = (SELECT key FROM lead_search_keys WHERE lead_id = new.id);
    DELETE FROM lead_search_keys WHERE lead_id = new.id;
    INSERT INTO lead_search_keys (lead_id) VALUES (new.id);
    INSERT INTO lead_search (rowid, body) VALUES (
        (SELECT key FROM lead_search_keys WHERE lead_id = new.id),
        lower(new.first_name || ' ' || new.last_name || ' ' || coalesce(new.email, '') || ' ' || coalesce(new.phone, '')));
END;
CREATE TRIGGER IF NOT EXISTS leads_search_update AFTER UPDATE OF first_name, last_name, email, phone ON leads BEGIN
    UPDATE lead_search
    SET body = lower(new.first_name || ' ' || new.last_name || ' ' || coalesce(new.email, '') || ' ' || coalesce(new.phone, ''))
    WHERE rowid = (SELECT key FROM lead_search_keys WHERE lead_id = new.id);
END;
CREATE TRIGGER IF NOT EXISTS leads_search_delete AFTER DELETE ON leads BEGIN
    DELETE FROM lead_search WHERE rowid = (SELECT key FROM lead_search_keys WHERE lead_id = old.id);
    DELETE FROM lead_search_keys WHERE lead_id = old.id;
END;
CREATE TABLE IF NOT EXISTS lead_change_counter (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    changes INTEGER NOT NULL
);
INSERT OR IGNORE INTO lead_change_counter (id, changes) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS leads_count_insert AFTER INSERT ON leads BEGIN
    UPDATE lead_change_counter SET changes = changes + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS leads_count_update AFTER UPDATE ON leads BEGIN
    UPDATE lead_change_counter SET changes = changes + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS leads_count_delete AFTER DELETE ON leads BEGIN
    UPDATE lead_change_counter SET changes = changes + 1 WHERE id = 1;
END;
)sql";

}  // namespace

// Names are compared exactly, including case. A later migration that adds another table filled by
// triggers has to be considered here as well.
bool is_derived_table(std::string_view table) {
    return table == "lead_search_keys" || table == "lead_change_counter";
}

// Built once, on first use, and valid until the process ends. Entries must stay in ascending
// version order with unique versions, whatever the order of the texts above. Only version 5 asks
// for foreign keys off, because it drops a table that others reference.
const std::vector<Migration>& local_crm_migrations() {
    static const std::vector<Migration> migrations = {
        {1, "initial_local_crm_schema", std::string(kV1)},
        {2, "ui_settings_key_value", std::string(kV2)},
        {3, "leads_v2_columns", std::string(kV3)},
        {4, "gdpr_consent_at", std::string(kV4)},
        {5, "lead_status_blocked", std::string(kV5), MigrationKind::up, true},
        {6, "company_display_name", std::string(kV6)},
        {7, "leads_status_created_day_index", std::string(kV7)},
        {8, "lead_imports", std::string(kV8)},
        {9, "leads_list_order_and_search", std::string(kV9)},
        {10, "recently_deleted_leads_and_merges", std::string(kV10)},
        {11, "leads_pipeline_indexes", std::string(kV11)},
        {12, "followup_reminders", std::string(kV12)},
        {13, "lead_match_keys", std::string(kV13)},
        {14, "deleted_followup_marks", std::string(kV14)},
    };
    return migrations;
}

MigrationRegistry standard_migration_registry() {
    MigrationRegistry registry;
    // SqlPlugin::load looks the list up by the exact URL text, so a different spelling of the same
    // file's URL would find no migrations. The registry holds its own copy of the list.
    registry.emplace(std::string(identity::kDatabaseUrl), local_crm_migrations());
    return registry;
}

Sha384 sha384(std::string_view bytes) {
    Sha384 digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. The length test ties the algorithm to the 48-byte array. A
    // failure is thrown as a plain runtime_error, so apply_migrations passes it on without its
    // prefix.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr) !=
            1 ||
        length != digest.size())
        throw std::runtime_error("SHA-384 digest failed");
    return digest;
}

// Turns the internal RunError into the CommandError callers expect. A CommandError thrown further
// down already carries its full message and passes through unchanged, so "while executing
// migration 5: ..." gets no second prefix.
void apply_migrations(Connection& connection, const std::vector<Migration>& migrations) {
    try {
        run_migrations(connection.handle(), migrations);
    } catch (const RunError& error) {
        throw CommandError("while executing migrations: " + std::string(error.what()));
    }
}

}  // namespace quorvel::sql
