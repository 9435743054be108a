#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sql/connection.hpp"

namespace quorvel::sql {

enum class MigrationKind { up };

struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;
    MigrationKind kind = MigrationKind::up;
    // Foreign-key enforcement is switched off on the connection around this migration's
    // transaction (SQLite ignores the pragma inside a transaction), so that a table
    // rebuild does not cascade deletes into the tables that reference it.
    bool foreign_keys_off = false;
};

// Migration lists by database URL, run at most once per process.
using MigrationRegistry = std::map<std::string, std::vector<Migration>, std::less<>>;

inline constexpr std::string_view kMigrationTable = "_schema_migrations";

// The ordered schema migrations of the local CRM database.
const std::vector<Migration>& local_crm_migrations();

// Whether the local CRM migrations' triggers keep this table in step with the leads (the search
// index's keys, the change counter): a copy of the data rebuilds it rather than taking it over.
bool is_derived_table(std::string_view table);

// The registry the shell starts with: the local CRM migrations for its database URL.
MigrationRegistry standard_migration_registry();

using Sha384 = std::array<unsigned char, 48>;
// SHA-384 of the bytes (OpenSSL EVP).
Sha384 sha384(std::string_view bytes);

// Applies the missing migrations on one connection and records them in the ledger.
// Throws CommandError with the migration failure texts:
//   "migration N is partially applied; fix and remove row from `_schema_migrations` table"
//   "migration N was previously applied but is missing in the resolved migrations"
//   "migration N was previously applied but has been modified"
//   "while executing migration N: <database error>"
//   "while executing migrations: <database error>"
// `migrations` must be sorted by ascending version.
void apply_migrations(Connection& connection, const std::vector<Migration>& migrations);

}  // namespace quorvel::sql
