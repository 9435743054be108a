#pragma once

#include <cstdint>
#include <filesystem>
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

// Writes a consistent copy of the open database `source` ("main") to `target` with SQLite's
// online backup: the copy is one snapshot even while other connections write. The copy goes
// to a temporary name beside `target` first and is renamed when complete, so a failed or
// interrupted backup never leaves a file under the final name. Throws CommandError
// (kDiskFullText when the disk is full).
void backup_to_file(sqlite3* source, const std::filesystem::path& target);

// What a candidate backup holds.
struct BackupSummary {
    std::int64_t schema_version = 0;  // highest migration recorded in its ledger
    std::int64_t leads = 0;
};

// Checks that `file` is an intact database of this app whose schema `migrations` can bring
// up to date: a migration ledger with finished rows only, every version known and its
// checksum equal to this build's text, and the tables of the first migration. Opens the
// file read-only. Throws CommandError with one of the fixed texts above.
BackupSummary inspect_backup(const std::filesystem::path& file,
                             const std::vector<Migration>& migrations);

// Copies the database file `source` (opened read-only) to a new file `target`, as above.
void backup_file_to_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the whole database `source` into the open database `target` ("main" onto "main")
// in one transaction of the target; on failure the target is unchanged. Throws CommandError.
void copy_database(sqlite3* source, sqlite3* target);

}  // namespace quorvel::sql
