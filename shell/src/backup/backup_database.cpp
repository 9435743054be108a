/*
 * Copies live SQLite databases into files and rebuilds a chosen backup as a new database. A backup
 * is written to a partial file and renamed over the target once complete. A restore works from a
 * private copy of the chosen file: it checks structure and ledger, migrates an empty target to the
 * backup's version, copies checked rows by column name, then applies the full migration list and
 * checks integrity. Both connections of a restore share one Deadline, tested by their progress
 * handlers and between statements. Database failures leave as CommandError, after the temporary
 * files are removed.
 */
#include "backup/backup_database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/command.hpp"
#include "core/private_files.hpp"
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
            // The message belongs to the handle, so it is copied before the close. A constructor
            // that throws gets no destructor call, so the handle SQLite may return even on failure
            // is closed here.
            std::string text = database_error_text(sqlite3_extended_errcode(handle),
                                                   handle ? sqlite3_errmsg(handle) : "cannot open");
            sqlite3_close_v2(handle);
            handle = nullptr;
            throw CommandError(text);
        }
        sqlite3_extended_result_codes(handle, 1);
        sqlite3_busy_timeout(handle, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(handle); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
};

[[noreturn]] void fail_with(int code, sqlite3* db) {
    // The low byte of an extended code is its primary code, so every variant of a full disk gets
    // the same text.
    if ((code & 0xff) == SQLITE_FULL) throw CommandError(std::string(kDiskFullText));
    throw CommandError(database_error_text(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

// Runs a whole backup from `source` to `target`. A source locked by a writer is retried for
// a while: the copy must be one snapshot, so it waits instead of copying page by page.
void run_backup(sqlite3* source, sqlite3* target) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    // SQLite stores a failed init in the target connection, so the code is read there.
    if (!backup) fail_with(sqlite3_extended_errcode(target), target);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int rc;
    for (;;) {
        // A page count of -1 copies all remaining pages in one step.
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE) break;
        const int primary = rc & 0xff;
        // Masking catches the extended forms as well: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff
        // is 5, SQLITE_BUSY.
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        break;
    }
    int finished = sqlite3_backup_finish(backup);
    // The step's result is tested first because finish reports success after a step that merely
    // stopped on a lock; without this, a timed-out copy would pass as complete.
    if (rc != SQLITE_DONE) fail_with(rc, target);
    if (finished != SQLITE_OK) fail_with(finished, target);
}

void remove_with_side_files(const std::filesystem::path& file) {
    // Errors are dropped because a missing file is normal here and a throw would hide the failure
    // being cleaned up after.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    // A stale journal or log beside a new file of the same name could be replayed into it by
    // SQLite.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        auto side = file;
        side += suffix;
        std::filesystem::remove(side, ignored);
    }
}

[[noreturn]] void refuse(const std::string& what) {
    throw CommandError(std::string(kRefusedBackupPrefix) + ": " + what);
}

// Quotes an identifier by doubling inner quotes: a"b becomes "a""b".
std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Folds ASCII letters only, independent of locale, as SQLite does when it compares identifiers.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Decodes each sequence to its code point and refuses stray or missing continuation bytes,
// overlong forms, surrogates and points above 0x10ffff. Empty input is valid.
bool valid_utf8(const unsigned char* bytes, int size) {
    for (int i = 0; i < size;) {
        const unsigned char c = bytes[i];
        int extra;
        std::uint32_t point;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            point = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            point = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence, at i + extra, must exist: with size 3, a three-byte lead
        // at index 1 gives 3 > 2 and is refused.
        if (i + extra > size - 1) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) return false;
            point = (point << 6) | (bytes[i + k] & 0x3f);
        }
        // Indexed by the count of continuation bytes. The bytes c0 80 decode to 0, below 0x80, so
        // they are refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// The clock every statement of one rebuild runs against.
struct Deadline {
    Clock::time_point end;
    bool expired = false;
};

// A nonzero result makes SQLite interrupt the running statement. The flag stays set, so the error
// path can tell a timeout from other failures.
int check_deadline(void* context) {
    auto* deadline = static_cast<Deadline*>(context);
    if (Clock::now() >= deadline->end) deadline->expired = true;
    return deadline->expired ? 1 : 0;
}

// Between statements: a rebuild that ran out of time stops (inside statements the progress
// handler stops it).
void check_time(Deadline& deadline) {
    if (Clock::now() >= deadline.end) deadline.expired = true;
    if (deadline.expired) throw CommandError(std::string(kBackupTooSlowText));
}

// The failure of a statement on the backup or on the rebuilt file, in the fixed texts.
[[noreturn]] void fail_rebuild(sqlite3* db, const Deadline& deadline,
                               const std::string& context = {}) {
    const int code = sqlite3_extended_errcode(db);
    // The flag is tested before the code, so a timeout keeps its own text whatever error the
    // statement ended with.
    if (deadline.expired || (code & 0xff) == SQLITE_INTERRUPT)
        throw CommandError(std::string(kBackupTooSlowText));
    switch (code & 0xff) {
        case SQLITE_NOTADB:
            throw CommandError(std::string(kNotADatabaseText));
        case SQLITE_CORRUPT:
            throw CommandError(std::string(kDamagedBackupText));
        case SQLITE_FULL:
            throw CommandError(std::string(kDiskFullText));
        case SQLITE_TOOBIG:
            refuse((context.empty() ? "" : context + ": ") + "a value is too large");
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            refuse((context.empty() ? "" : context + ": ") + sqlite3_errmsg(db));
        default:
            // With a context the failure concerns a row of the backup and becomes a refusal;
            // without one it is reported as a plain database error.
            if (!context.empty()) refuse(context + ": " + sqlite3_errmsg(db));
            throw CommandError(database_error_text(db));
    }
}

// Owns one prepared statement and turns its failures into exceptions through fail_rebuild. It
// keeps the connection pointer and a reference to the deadline, so both must outlive it.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql, const Deadline& deadline)
        : db_(db), deadline_(deadline) {
        // SQLite leaves the handle null on an error, so throwing from the constructor leaks
        // nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &handle_, nullptr) != SQLITE_OK)
            fail_rebuild(db, deadline);
    }
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return handle_; }
    // True for a row, false when done; throws on failure.
    bool step(const std::string& context = {}) {
        const int rc = sqlite3_step(handle_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail_rebuild(db_, deadline_, context);
    }
    void bind_text(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass a temporary.
        sqlite3_bind_text(handle_, index, text.c_str(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    std::string text(int column) const {
        // NULL reads as an empty string and text ends at its first zero byte. Row values are
        // therefore copied as sqlite3_value, not through here.
        const auto* value = sqlite3_column_text(handle_, column);
        return value ? reinterpret_cast<const char*>(value) : "";
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* handle_ = nullptr;
    const Deadline& deadline_;
};

void run(sqlite3* db, const std::string& sql, const Deadline& deadline) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail_rebuild(db, deadline);
}

// Copies the chosen file's bytes, and nothing beside it, to a new private file
// "<target>-source-XXXXXX". Returns its path.
std::filesystem::path private_copy(const std::filesystem::path& file,
                                   const std::filesystem::path& target,
                                   const RestoreLimits& limits) {
    // O_NONBLOCK: a FIFO or device must not hold the open; only a regular file is read.
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) throw CommandError(std::string(kNotADatabaseText));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } close_in{in};
    struct stat info {};
    // Examines the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode))
        throw CommandError(std::string(kNotADatabaseText));
    // An early refusal only: the file may still grow, so the loop below counts the bytes it really
    // reads.
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_file_bytes)
        throw CommandError(std::string(kBackupTooLargeText));
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    std::string name = target.string() + "-source-XXXXXX";
    // mkostemp replaces the X's in place, so `name` holds the real path only after this call.
    const int out = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (out < 0) throw CommandError(std::error_code(errno, std::generic_category()).message());
    const std::filesystem::path copy(name);
    try {
        struct Closer close_out {
            out
        };
        std::vector<char> buffer(1 << 16);
        std::uint64_t total = 0;
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                throw CommandError(std::error_code(errno, std::generic_category()).message());
            }
            total += static_cast<std::uint64_t>(got);
            if (total > limits.max_file_bytes) throw CommandError(std::string(kBackupTooLargeText));
            // write may take less than asked: of 65536 bytes it may accept 40000, and the next
            // pass sends the other 25536.
            for (ssize_t written = 0; written < got;) {
                const ssize_t n =
                    ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno == ENOSPC) throw CommandError(std::string(kDiskFullText));
                    throw CommandError(std::error_code(errno, std::generic_category()).message());
                }
                written += n;
            }
        }
    } catch (...) {
        // The caller learns the path only on success, so a half-written copy has to be removed
        // here.
        remove_with_side_files(copy);
        throw;
    }
    return copy;
}

// Opens the private copy of a backup so that reading it runs nothing of it: no triggers, no
// views, no functions with side effects, no other files, bounded values and time.
sqlite3* open_backup_copy(const std::filesystem::path& copy, const RestoreLimits& limits,
                          Deadline& deadline) {
    sqlite3* db = nullptr;
    // Writable because rebuild still changes the copy's journal mode before it sets query_only.
    // Without the create flag, a missing file is an error and not an empty database.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(copy.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw CommandError(std::string(kNotADatabaseText));
    }
    // Set before the first statement, since SQLite reads the schema only when something needs it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // A longer value fails with SQLITE_TOOBIG, which fail_rebuild words as a refusal.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.max_value_bytes);
    // Tests the clock about every 100 virtual machine steps. The connection keeps the pointer, so
    // `deadline` must outlive it.
    sqlite3_progress_handler(db, 100, check_deadline, &deadline);
    return db;
}

// "table", "view", "virtual", "shadow", or nothing when `db` has no such table.
std::optional<std::string> table_kind(sqlite3* db, const std::string& name,
                                      const Deadline& deadline) {
    Statement statement(db, "SELECT type FROM pragma_table_list(?1) WHERE schema = 'main'",
                        deadline);
    statement.bind_text(1, name);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

struct Column {
    std::string name;
    std::string type;  // declared type, upper case
};

// The ordinary columns of our table and the names of the columns of theirs.
std::vector<Column> our_columns(sqlite3* db, const std::string& table, const Deadline& deadline) {
    // Hidden and generated columns are left out because they cannot be inserted into. The type is
    // upper-cased for the substring tests in value_problem.
    Statement statement(
        db, "SELECT name, upper(type), hidden FROM pragma_table_xinfo(?1, 'main') ORDER BY cid",
        deadline);
    statement.bind_text(1, table);
    std::vector<Column> columns;
    while (statement.step())
        if (sqlite3_column_int(statement.get(), 2) == 0)
            columns.push_back({statement.text(0), statement.text(1)});
    return columns;
}

struct TheirColumn {
    std::string name;
    int hidden;
};

// Keeps hidden columns, so that copy_table can refuse a generated one instead of taking it for
// missing.
std::vector<TheirColumn> their_columns(sqlite3* db, const std::string& table,
                                       const Deadline& deadline) {
    Statement statement(db, "SELECT name, hidden FROM pragma_table_xinfo(?1, 'main')", deadline);
    statement.bind_text(1, table);
    std::vector<TheirColumn> columns;
    while (statement.step())
        columns.push_back({statement.text(0), sqlite3_column_int(statement.get(), 1)});
    return columns;
}

// "a view", "a virtual table", ...: what a table of a backup is instead of a plain table.
std::string kind_words(const std::string& kind) {
    if (kind == "view") return "a view";
    if (kind == "virtual") return "a virtual table";
    if (kind == "shadow") return "a shadow table";
    return "a " + kind;
}

// Matches "id" and "lead_id", but not "paid".
bool is_id_column(const std::string& name) {
    return name == "id" || name.ends_with("_id");
}

// What a normal write of the app would never store in `column`, or nothing.
std::optional<std::string> value_problem(const std::string& table, const Column& column,
                                         sqlite3_value* value) {
    // Read before any conversion, because sqlite3_value_text may change the type.
    const int type = sqlite3_value_type(value);
    // Follows the substring rules by which SQLite derives affinity: VARCHAR(20) counts as text,
    // BIGINT as integer.
    const bool text_affinity = column.type.find("CHAR") != std::string::npos ||
                               column.type.find("CLOB") != std::string::npos ||
                               column.type.find("TEXT") != std::string::npos;
    const bool integer_affinity = column.type.find("INT") != std::string::npos;
    // Ids the app writes are texts (UUIDs, or the cloud's ids); a numeric key is SQLite's.
    const bool text_id = text_affinity && is_id_column(column.name);
    if (type == SQLITE_NULL) {
        // SQLite accepts NULL in a text primary key, so a missing id must be caught here. Other
        // NULLs are left to the constraints of our table.
        if (text_id && column.name == "id") return "has no id";
        return std::nullopt;
    }
    if (type == SQLITE_BLOB && (text_affinity || integer_affinity))
        return column.name + " holds binary data";
    if (type == SQLITE_TEXT) {
        const auto* bytes = sqlite3_value_text(value);
        const int size = sqlite3_value_bytes(value);
        if (!valid_utf8(bytes, size)) return column.name + " is not valid UTF-8 text";
        if (integer_affinity) {
            // Text that SQLite cannot take as an integer would stay text in a number column.
            char* end = nullptr;
            std::string copy(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
            // strtoll sets errno on overflow but does not reset it. 9223372036854775808 is refused
            // for its range, "12x" because parsing stops at the x.
            errno = 0;
            std::strtoll(copy.c_str(), &end, 10);
            if (copy.empty() || errno != 0 || *end != '\0')
                return column.name + " is not a whole number";
        }
        if (text_id) {
            // An id has 1 to 128 bytes without spaces, control characters or DEL. Bytes of
            // multi-byte UTF-8 characters pass.
            if (size == 0 || size > 128) return column.name + " is not a valid id";
            for (int i = 0; i < size; ++i)
                if (bytes[i] <= 0x20 || bytes[i] == 0x7f) return column.name + " is not a valid id";
        }
        if (table == "leads" && column.name == "lead_profile") {
            const std::string_view profile(reinterpret_cast<const char*>(bytes),
                                           static_cast<std::size_t>(size));
            if (profile != "simple" && profile != "b2c" && profile != "b2b")
                return "lead_profile is not a known profile";
        }
        return std::nullopt;
    }
    // A number.
    if (text_id) return column.name + " is not a valid id";
    if (integer_affinity && type == SQLITE_FLOAT) {
        const double number = sqlite3_value_double(value);
        // The range test goes first because casting a double outside the 64-bit range is
        // undefined; its negated form also catches NaN. 3.0 passes, while 3.5 casts to 3 and is
        // refused.
        if (!(number >= -9.2e18 && number <= 9.2e18) ||
            number != static_cast<double>(static_cast<std::int64_t>(number)))
            return column.name + " is not a whole number";
    }
    if (table == "leads" && column.name == "lead_profile")
        return "lead_profile is not a known profile";
    return std::nullopt;
}

// Copies the rows of one of our tables from the backup, column by column by name.
void copy_table(sqlite3* theirs, sqlite3* ours, const std::string& table, Deadline& deadline) {
    const auto kind = table_kind(theirs, table, deadline);
    if (!kind) return;  // a table of a later version, or one the file lacks: stays empty
    if (*kind != "table") refuse(table + " is " + kind_words(*kind) + ", not a table");

    const auto mine = our_columns(ours, table, deadline);
    const auto others = their_columns(theirs, table, deadline);
    std::vector<Column> shared;
    // Matching goes by name, so column order does not matter and columns found only in the backup
    // are dropped.
    for (const auto& column : mine) {
        auto found = std::find_if(others.begin(), others.end(), [&](const TheirColumn& other) {
            return lower(other.name) == lower(column.name);
        });
        if (found == others.end()) continue;  // takes its default, as a new column would
        if (found->hidden != 0) refuse(table + "." + column.name + " is a generated column");
        shared.push_back(column);
    }
    if (shared.empty()) return;

    std::string names;
    std::string places;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        if (i) {
            names += ", ";
            places += ", ";
        }
        // Names come from our schema, not from the backup. Shared columns id and name give SELECT
        // "id", "name" and VALUES (?1, ?2).
        names += sql_name(shared[i].name);
        places += "?" + std::to_string(i + 1);
    }
    Statement read(theirs, "SELECT " + names + " FROM main." + sql_name(table), deadline);
    Statement write(
        ours, "INSERT INTO main." + sql_name(table) + " (" + names + ") VALUES (" + places + ")",
        deadline);
    // Rows are numbered from 1 in reading order, for messages only. The context is built before
    // each step, so a row that cannot be read is named too.
    for (std::int64_t row = 1; read.step(table + " row " + std::to_string(row)); ++row) {
        check_time(deadline);
        const std::string where = table + " row " + std::to_string(row);
        // A statement must be reset before it is bound again. Old bindings survive a reset, but
        // each parameter is overwritten below.
        sqlite3_reset(write.get());
        for (std::size_t i = 0; i < shared.size(); ++i) {
            auto* value = sqlite3_column_value(read.get(), static_cast<int>(i));
            if (auto problem = value_problem(table, shared[i], value))
                refuse(where + ": " + *problem);
            if (sqlite3_bind_value(write.get(), static_cast<int>(i + 1), value) != SQLITE_OK)
                fail_rebuild(ours, deadline, where);
        }
        // An INSERT yields no row, so one step completes it; a broken constraint throws with the
        // row's place.
        write.step(where);
    }
}

// The backup's version after checking its ledger against this build's migrations.
std::int64_t check_ledger(sqlite3* theirs, const std::vector<Migration>& migrations,
                          const Deadline& deadline) {
    const auto ledger = table_kind(theirs, std::string(kMigrationTable), deadline);
    const auto leads = table_kind(theirs, "leads", deadline);
    // Both the ledger and the leads table must exist for the file to count as one of ours.
    if (!ledger || !leads) throw CommandError(std::string(kForeignDatabaseText));
    if (*ledger != "table")
        refuse(std::string(kMigrationTable) + " is " + kind_words(*ledger) + ", not a table");

    const std::int64_t newest =
        migrations.empty()
            ? 0
            : std::max_element(migrations.begin(), migrations.end(), [](auto& a, auto& b) {
                  return a.version < b.version;
              })->version;
    Statement rows(theirs,
                   "SELECT version, success, checksum FROM main._schema_migrations ORDER BY "
                   "version",
                   deadline);
    // The ledger of a database of ours holds the first versions of our list, in order.
    std::vector<std::int64_t> ours;
    for (const auto& migration : migrations) ours.push_back(migration.version);
    std::sort(ours.begin(), ours.end());
    // Counts the accepted rows and so points at the version expected next. With versions 1, 2, 3
    // in the build, a ledger of 1, 2 yields 2; 1, 3 fails because ours[1] is 2; 1, 2, 4 is
    // reported as a newer schema.
    std::size_t recorded = 0;
    while (rows.step()) {
        auto* statement = rows.get();
        // Without this test SQLite would quietly convert a text version to a number.
        if (sqlite3_column_type(statement, 0) != SQLITE_INTEGER)
            throw CommandError(std::string(kForeignDatabaseText));
        const std::int64_t version = sqlite3_column_int64(statement, 0);
        if (sqlite3_column_int(statement, 1) == 0)
            throw CommandError(std::string(kDamagedBackupText));
        auto known = std::find_if(migrations.begin(), migrations.end(),
                                  [&](const Migration& m) { return m.version == version; });
        if (known == migrations.end()) {
            if (version > newest) throw CommandError(std::string(kNewerSchemaText));
            throw CommandError(std::string(kForeignDatabaseText));
        }
        if (recorded >= ours.size() || version != ours[recorded])
            throw CommandError(std::string(kForeignDatabaseText));
        const Sha384 expected = sha384(known->sql);
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 2));
        // The recorded checksum must equal the SHA-384 of this build's SQL for that version. The
        // pointer is null for an empty or NULL blob.
        if (size != expected.size() || !bytes ||
            !std::equal(expected.begin(), expected.end(), bytes))
            throw CommandError(std::string(kForeignDatabaseText));
        ++recorded;
    }
    // An empty ledger is refused, which also keeps the index below from wrapping.
    if (recorded == 0) throw CommandError(std::string(kForeignDatabaseText));
    return ours[recorded - 1];
}

void expect_ok(sqlite3* db, const std::string& pragma, const Deadline& deadline) {
    Statement check(db, pragma, deadline);
    if (!check.step() || check.text(0) != "ok") throw CommandError(std::string(kDamagedBackupText));
}

BackupSummary rebuild(const std::filesystem::path& copy, const std::filesystem::path& target,
                      const std::vector<Migration>& migrations, const RestoreLimits& limits,
                      Deadline& deadline) {
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } theirs{open_backup_copy(copy, limits, deadline)};
    // The copy's own journal only, never a write-ahead log: the chosen file's bytes are all
    // that is read.
    run(theirs.db, "PRAGMA mmap_size = 0; PRAGMA cell_size_check = ON;", deadline);
    {
        // Leaving write-ahead mode writes to the file header, so it must come before query_only.
        Statement mode(theirs.db, "PRAGMA journal_mode = DELETE", deadline);
        mode.step();
    }
    run(theirs.db, "PRAGMA query_only = ON;", deadline);
    expect_ok(theirs.db, "PRAGMA quick_check", deadline);
    check_time(deadline);
    const std::int64_t version = check_ledger(theirs.db, migrations, deadline);
    check_time(deadline);

    // Rows must land in the schema they were written for, so that later migrations can transform
    // them. For a backup at version 3 of 5, versions 1 to 3 run before the copy, 4 and 5 after it.
    std::vector<Migration> up_to_backup;
    for (const auto& migration : migrations)
        if (migration.version <= version) up_to_backup.push_back(migration);

    auto ours = Connection::open(target, {});
    sqlite3_progress_handler(ours->handle(), 100, check_deadline, &deadline);
    auto migrate = [&](const std::vector<Migration>& list) {
        check_time(deadline);
        try {
            apply_migrations(*ours, list);
        } catch (const CommandError& error) {
            // An interrupted migration arrives as an ordinary CommandError; the flag tells it from
            // a real refusal.
            if (deadline.expired) throw CommandError(std::string(kBackupTooSlowText));
            refuse(error.what());
        }
    };
    migrate(up_to_backup);

    // Every plain table of ours that the migrations made, the ledger and derived tables aside.
    std::vector<std::string> tables;
    {
        // An underscore in LIKE matches any character, so it is escaped to skip just the names
        // that begin with sqlite_.
        Statement list(ours->handle(),
                       "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = "
                       "'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ?1 "
                       "ORDER BY name",
                       deadline);
        list.bind_text(1, std::string(kMigrationTable));
        while (list.step()) {
            // Tables our own triggers fill as the leads are copied in.
            if (!is_derived_table(list.text(0))) tables.push_back(list.text(0));
        }
    }
    // Deferred foreign keys let tables be copied in name order, children before parents. SQLite
    // clears that setting when a transaction ends, so it is set after BEGIN.
    run(ours->handle(), "BEGIN IMMEDIATE; PRAGMA defer_foreign_keys = ON;", deadline);
    try {
        for (const auto& table : tables) copy_table(theirs.db, ours->handle(), table, deadline);
        {
            // Run before COMMIT so that the refusal can name both tables: column 0 is the
            // referring table, column 2 the one referred to.
            Statement orphans(ours->handle(), "PRAGMA foreign_key_check", deadline);
            if (orphans.step())
                refuse("a row of " + orphans.text(0) + " refers to a missing row of " +
                       orphans.text(2));
        }
        run(ours->handle(), "COMMIT;", deadline);
    } catch (...) {
        // The result is ignored so that the first failure is the one rethrown.
        sqlite3_exec(ours->handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
    migrate(migrations);
    // The full check, unlike quick_check on the backup, also compares indexes with their tables.
    expect_ok(ours->handle(), "PRAGMA integrity_check", deadline);
    check_time(deadline);

    BackupSummary summary;
    // The version the backup had, not the one reached after the later migrations.
    summary.schema_version = version;
    Statement count(ours->handle(), "SELECT count(*) FROM leads", deadline);
    if (count.step()) summary.leads = sqlite3_column_int64(count.get(), 0);
    return summary;
}

}  // namespace

void backup_to_file(sqlite3* source, const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    // Beside the target, so the rename stays within one directory and an existing target is kept
    // until the new copy is complete.
    partial += ".part";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    try {
        // A whole copy of the leads: for the owner alone (SQLite keeps the mode it finds).
        std::error_code error;
        private_files::create_file(partial, error);
        if (error) {
            if (error == std::errc::no_space_on_device)
                throw CommandError(std::string(kDiskFullText));
            throw CommandError(error.message());
        }
        {
            // Opened without the create flag, so it must be the file just made. The scope closes
            // it before the rename.
            RawDatabase copy(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
            run_backup(source, copy.handle);
        }
        std::filesystem::rename(partial, target, error);
        if (error) {
            if (error == std::errc::no_space_on_device)
                throw CommandError(std::string(kDiskFullText));
            throw CommandError(error.message());
        }
    } catch (...) {
        remove_with_side_files(partial);
        throw;
    }
}

BackupSummary rebuild_backup(const std::filesystem::path& file, const std::filesystem::path& target,
                             const std::vector<Migration>& migrations,
                             const RestoreLimits& limits) {
    // Starts before the private copy is made, so time spent copying counts.
    Deadline deadline{Clock::now() + limits.max_time};
    // Whatever stands at `target` is deleted even when the restore then fails, so callers must
    // pass a scratch path, not a database in use.
    remove_with_side_files(target);
    // Outside the try because private_copy removes its own leftovers.
    const auto copy = private_copy(file, target, limits);
    try {
        std::error_code error;
        private_files::create_file(target, error);
        if (error) throw CommandError(error.message());
        auto summary = rebuild(copy, target, migrations, limits, deadline);
        // rebuild closes both of its connections before it returns or throws, so no open handle
        // remains on the files removed here and below.
        remove_with_side_files(copy);
        return summary;
    } catch (...) {
        remove_with_side_files(copy);
        remove_with_side_files(target);
        throw;
    }
}

// Replaces the whole content of the target's main database. Both handles stay open and remain the
// caller's.
void copy_database(sqlite3* source, sqlite3* target) {
    run_backup(source, target);
}

}  // namespace quorvel::sql
