/*
 * Copies SQLite databases through the online backup API and decides whether a file is a usable
 * backup. A copy to a file is built under a side name, closed and then renamed, while a copy into
 * an open database runs the same retry loop directly. Inspection goes from general to specific: a
 * regular file, an intact database, the expected tables, then each ledger row against the known
 * migrations. Later checks rely on the earlier ones having passed, so their order also decides
 * which failure text the caller sees.
 */
#include "sql/backup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/command.hpp"
#include "sql/connection.hpp"

namespace quorvel::sql {

namespace {

using Clock = std::chrono::steady_clock;

// A connection of our own to a file outside the pool.
struct RawDatabase {
    sqlite3* handle = nullptr;
    RawDatabase(const std::filesystem::path& file, int flags) {
        int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails. Its message is copied
            // before the handle is closed, and the close happens here because a constructor that
            // throws never reaches its destructor.
            std::string text = database_error_text(sqlite3_extended_errcode(handle),
                                                   handle ? sqlite3_errmsg(handle) : "cannot open");
            sqlite3_close_v2(handle);
            handle = nullptr;
            throw CommandError(text);
        }
        // From here on results carry extra detail above the low byte, so comparisons with primary
        // codes must mask with 0xff. For example, 517 & 0xff is 5, SQLITE_BUSY.
        sqlite3_extended_result_codes(handle, 1);
        sqlite3_busy_timeout(handle, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(handle); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
};

[[noreturn]] void fail_with(int code, sqlite3* db) {
    if ((code & 0xff) == SQLITE_FULL) throw CommandError(std::string(kDiskFullText));
    throw CommandError(database_error_text(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

// Runs a whole backup from `source` to `target`. A source locked by a writer is retried for
// a while: the copy must be one snapshot, so it waits instead of copying page by page.
void run_backup(sqlite3* source, sqlite3* target) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    // When the backup can't start, SQLite records the error on the target connection, not on the
    // source.
    if (!backup) fail_with(sqlite3_extended_errcode(target), target);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int rc;
    for (;;) {
        // -1 copies all remaining pages in a single step, so the source can't change between two
        // parts of the copy.
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE) break;
        const int primary = rc & 0xff;
        // Only busy and locked are worth retrying. The deadline is looked at between steps, so a
        // step that waits inside SQLite can run past the 30 seconds.
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        break;
    }
    // Called on success and failure alike, because it releases the backup and rolls back an
    // incomplete copy. It can return SQLITE_OK after a step that was merely busy, so the step's
    // own result is tested first.
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) fail_with(rc, target);
    if (finished != SQLITE_OK) fail_with(finished, target);
}

bool table_exists(sqlite3* db, const char* name) {
    sqlite3_stmt* statement = nullptr;
    // A query that can't be prepared counts as a missing table, and the caller then rejects the
    // file.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1,
                           &statement, nullptr) != SQLITE_OK)
        return false;
    // SQLITE_STATIC makes no copy, which works because the statement is finalized before the
    // caller's name can go away.
    sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

// Maps the failure of reading a candidate file to the fixed texts.
[[noreturn]] void fail_reading(int code) {
    switch (code & 0xff) {
        case SQLITE_NOTADB:
            throw CommandError(std::string(kNotADatabaseText));
        case SQLITE_CORRUPT:
            throw CommandError(std::string(kDamagedBackupText));
        default:
            throw CommandError(database_error_text(code, sqlite3_errstr(code)));
    }
}

}  // namespace

void backup_to_file(sqlite3* source, const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".part";
    std::error_code ignored;
    // A leftover from an interrupted run would otherwise be opened as an existing database.
    std::filesystem::remove(partial, ignored);
    try {
        {
            // The inner scope closes the copy before the rename, so the file is complete and no
            // connection still uses the old name.
            RawDatabase copy(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            run_backup(source, copy.handle);
        }
        std::error_code error;
        std::filesystem::rename(partial, target, error);
        if (error) {
            if (error == std::errc::no_space_on_device)
                throw CommandError(std::string(kDiskFullText));
            throw CommandError(error.message());
        }
    } catch (...) {
        std::filesystem::remove(partial, ignored);
        // The copy is already closed by unwinding. For "x.db" this removes "x.db.part-journal",
        // the rollback journal a failed copy can leave.
        std::filesystem::path journal = partial;
        journal += "-journal";
        std::filesystem::remove(journal, ignored);
        throw;
    }
}

BackupSummary inspect_backup(const std::filesystem::path& file,
                             const std::vector<Migration>& migrations) {
    std::error_code error;
    // A missing path and a folder both give false here, so they get the same text as a file of
    // another format.
    if (!std::filesystem::is_regular_file(file, error))
        throw CommandError(std::string(kNotADatabaseText));
    RawDatabase db(file, SQLITE_OPEN_READONLY);

    sqlite3_stmt* statement = nullptr;
    // Opening doesn't read the file's content, so a file that isn't a database first shows itself
    // here, in prepare or in step. An intact one gives a single row "ok"; otherwise the first row
    // describes a problem.
    int rc = sqlite3_prepare_v2(db.handle, "PRAGMA quick_check", -1, &statement, nullptr);
    if (rc != SQLITE_OK) fail_reading(sqlite3_extended_errcode(db.handle));
    rc = sqlite3_step(statement);
    std::string verdict;
    if (rc == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        verdict = text ? reinterpret_cast<const char*>(text) : "";
    }
    // Read before finalize, which is another call on the handle and may change the recorded error.
    int step_code = sqlite3_extended_errcode(db.handle);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW) fail_reading(step_code);
    if (verdict != "ok") throw CommandError(std::string(kDamagedBackupText));

    if (!table_exists(db.handle, std::string(kMigrationTable).c_str()) ||
        !table_exists(db.handle, "leads"))
        throw CommandError(std::string(kForeignDatabaseText));

    // Separates two kinds of unknown version. With migrations 1, 2 and 4 known, a ledger row 5
    // means a newer schema, while a row 3 means a foreign database.
    const std::int64_t newest =
        migrations.empty()
            ? 0
            : std::max_element(migrations.begin(), migrations.end(), [](auto& a, auto& b) {
                  return a.version < b.version;
              })->version;
    BackupSummary summary;
    rc = sqlite3_prepare_v2(db.handle,
                            "SELECT version, success, checksum FROM _schema_migrations "
                            "ORDER BY version",
                            -1, &statement, nullptr);
    if (rc != SQLITE_OK) throw CommandError(std::string(kForeignDatabaseText));
    try {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const std::int64_t version = sqlite3_column_int64(statement, 0);
            // A zero marks a migration that did not finish, so the schema may be half changed.
            if (sqlite3_column_int(statement, 1) == 0)
                throw CommandError(std::string(kDamagedBackupText));
            auto known = std::find_if(migrations.begin(), migrations.end(),
                                      [&](const Migration& m) { return m.version == version; });
            if (known == migrations.end()) {
                if (version > newest) throw CommandError(std::string(kNewerSchemaText));
                throw CommandError(std::string(kForeignDatabaseText));
            }
            const Sha384 expected = sha384(known->sql);
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement, 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 2));
            // The size is compared first so that the comparison can't read past the blob. An empty
            // or NULL blob comes back as a null pointer.
            if (size != expected.size() || !bytes ||
                !std::equal(expected.begin(), expected.end(), bytes))
                throw CommandError(std::string(kForeignDatabaseText));
            summary.schema_version = std::max(summary.schema_version, version);
        }
        // The loop also ends on a read error, which must not pass for the end of the ledger.
        if (rc != SQLITE_DONE) fail_reading(sqlite3_extended_errcode(db.handle));
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    sqlite3_finalize(statement);
    // Still 0 when the ledger has no rows, so a database without a recorded migration is refused.
    if (summary.schema_version == 0) throw CommandError(std::string(kForeignDatabaseText));

    rc = sqlite3_prepare_v2(db.handle, "SELECT count(*) FROM leads", -1, &statement, nullptr);
    // The count is informational: if it fails, leads stays 0 and the file is still accepted.
    if (rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        summary.leads = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return summary;
}

void backup_file_to_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    RawDatabase db(source, SQLITE_OPEN_READONLY);
    backup_to_file(db.handle, target);
}

void copy_database(sqlite3* source, sqlite3* target) {
    run_backup(source, target);
}

}  // namespace quorvel::sql
