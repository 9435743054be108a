#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sql/migrations.hpp"

struct sqlite3;

namespace quorvel::sql {

// Fixed failure texts of backup and restore; the page compares them whole.
inline constexpr std::string_view kNotADatabaseText = "file is not a database";
inline constexpr std::string_view kForeignDatabaseText = "file is not a database of this app";
inline constexpr std::string_view kNewerSchemaText = "backup is from a newer version of the app";
inline constexpr std::string_view kDamagedBackupText = "backup is damaged";
inline constexpr std::string_view kDiskFullText = "disk full";
inline constexpr std::string_view kBackupTooLargeText = "backup is too large";
inline constexpr std::string_view kBackupTooSlowText = "backup took too long to read";
// A backup that holds something this app would never have written: this text, ": " and what
// is wrong ("backup cannot be restored: leads row 3: status is not allowed").
inline constexpr std::string_view kRefusedBackupPrefix = "backup cannot be restored";

// Writes a consistent copy of the open database `source` ("main") to `target` with SQLite's
// online backup: the copy is one snapshot even while other connections write. The copy goes
// to a temporary name beside `target` first (created for the owner alone, mode 0600) and is
// renamed when complete, so a failed or interrupted backup never leaves a file under the
// final name. Throws CommandError (kDiskFullText when the disk is full).
void backup_to_file(sqlite3* source, const std::filesystem::path& target);

// What a candidate backup holds.
struct BackupSummary {
    std::int64_t schema_version = 0;  // highest migration recorded in its ledger
    std::int64_t leads = 0;
};

// Bounds of reading a backup chosen by the user.
struct RestoreLimits {
    std::uint64_t max_file_bytes = std::uint64_t{4} << 30;
    // The whole reading and rebuilding; past it the restore is refused.
    std::chrono::milliseconds max_time = std::chrono::minutes(5);
    // Largest single value (text or blob) read from the backup.
    int max_value_bytes = 8 << 20;
};

// Rebuilds the backup `file` as a new database of this app at `target` (which must not
// exist; it is created with mode 0600), without trusting anything of the file but the rows
// of the tables this app knows:
//  - the chosen file's bytes alone (no side files) are copied to a private temporary file
//    beside `target`, which is opened read-write in rollback-journal mode, with triggers and
//    views switched off and every statement bounded in time;
//  - it must pass SQLite's quick check and carry this app's migration ledger with finished,
//    known and unmodified versions 1..N;
//  - `target` is migrated to version N by `migrations`, and every plain table of it (the
//    ledger aside) is filled with the rows of the same table of the backup, column by column
//    by name, in one transaction, each row checked as a normal write checks it; a table the
//    backup lacks stays empty; a table or column of the backup that is a view, a virtual
//    table or a generated column is refused;
//  - then the rest of `migrations` brings `target` up to date, and it must pass SQLite's
//    integrity and foreign-key checks.
// Nothing of the backup's schema, triggers, indexes, header settings or journal mode reaches
// `target`. On failure `target` and the temporary file are removed. Throws CommandError with
// one of the fixed texts above.
BackupSummary rebuild_backup(const std::filesystem::path& file, const std::filesystem::path& target,
                             const std::vector<Migration>& migrations,
                             const RestoreLimits& limits = {});

// Copies the whole database `source` into the open database `target` ("main" onto "main")
// in one transaction of the target; on failure the target is unchanged. Throws CommandError.
void copy_database(sqlite3* source, sqlite3* target);

}  // namespace quorvel::sql
