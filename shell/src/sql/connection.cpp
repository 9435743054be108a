#include "sql/connection.hpp"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <optional>
#include <vector>

#include "sql/json_text.hpp"

namespace quorvel::sql {

namespace {

const Json& no_values() {
    static const Json empty = Json::array();
    return empty;
}

[[noreturn]] void fail_with(sqlite3* db) {
    throw CommandError(database_error_text(db));
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) fail_with(db);
}

// Binds one JSON value: null as NULL, text as TEXT, every number as REAL, and true,
// false, arrays and objects as their compact JSON text.
void bind_value(sqlite3* db, sqlite3_stmt* statement, int index, const Json& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
        case Json::value_t::null:
            rc = sqlite3_bind_null(statement, index);
            break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // The values outlive the statement's run; bindings are cleared afterwards.
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
            break;
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            rc = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        default: {
            std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
    }
    check(db, rc);
}

// Binds the values to every parameter of the statement.
//
// Supported forms: "?" (next value in turn), "?N" and "$N" (values[N-1]). Named forms
// are refused before the statement runs:
//   ":name", "@name"  -> "encountered unexpected or invalid data: unsupported SQL parameter
//                         format: " + the placeholder (sigil included), because the
//                         placeholder form itself is unknown to the bridge;
//   "$name"           -> "parameters with non-integer names are not currently supported: "
//                         + the placeholder, because "$" is a supported form whose name is
//                         not a number.
void bind_values(sqlite3* db, sqlite3_stmt* statement, const Json& values,
                 std::size_t& bare_count) {
    const int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        const char* raw_name = sqlite3_bind_parameter_name(statement, index);
        std::uint64_t number = 0;
        if (raw_name == nullptr) {
            number = ++bare_count;
        } else {
            std::string_view name(raw_name);
            std::string_view digits = name.substr(1);
            bool numeric =
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (name.front() == '$' && !numeric)
                throw CommandError(
                    "parameters with non-integer names are not currently supported: " +
                    std::string(name));
            if (name.front() != '$' && name.front() != '?')
                throw CommandError(
                    "encountered unexpected or invalid data: unsupported SQL parameter format: " +
                    std::string(name));
            auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (error != std::errc{}) continue;  // too large to be a position: unbound
        }
        // Positions past the values (and "$0") stay unbound and read as NULL.
        if (number == 0 || number > values.size()) continue;
        bind_value(db, statement, index, values[static_cast<std::size_t>(number - 1)]);
    }
}

// Leaves a statement ready for its next use (and finalises one that is not cached),
// whether its run ended normally or by an exception.
struct StatementUse {
    sqlite3_stmt* statement;
    bool owned;
    ~StatementUse() {
        if (owned) {
            sqlite3_finalize(statement);
        } else {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    }
};

constexpr std::size_t kMaxCachedText = 16 * 1024;

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The object layout of one statement's rows: members in the order of first appearance
// of each column name, each taking the value of the last column with that name.
struct RowLayout {
    std::vector<std::string> keys;  // "\"name\":"
    std::vector<int> columns;

    explicit RowLayout(sqlite3_stmt* statement) {
        const int count = sqlite3_column_count(statement);
        std::unordered_map<std::string_view, std::size_t> slots;
        for (int column = 0; column < count; ++column) {
            const char* raw = sqlite3_column_name(statement, column);
            std::string_view name = raw ? raw : "";
            auto [it, inserted] = slots.try_emplace(name, keys.size());
            if (!inserted) {
                columns[it->second] = column;
                continue;
            }
            std::string key;
            json_text::append_string_lossy(key, name);
            key.push_back(':');
            keys.push_back(std::move(key));
            columns.push_back(column);
        }
    }
};

void append_column(std::string& out, sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            json_text::append_int(out, sqlite3_column_int64(statement, column));
            return;
        case SQLITE_FLOAT:
            json_text::append_double(out, sqlite3_column_double(statement, column));
            return;
        case SQLITE_TEXT: {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            if (!text || !json_text::append_string(out, std::string_view(text, size)))
                out += "null";
            return;
        }
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            json_text::append_byte_array(out, bytes, bytes ? size : 0);
            return;
        }
        default:
            out += "null";
    }
}

}  // namespace

std::string database_error_text(int extended_code, std::string_view message) {
    return "error returned from database: (code: " + std::to_string(extended_code) + ") " +
           std::string(message);
}

std::string database_error_text(sqlite3* db) {
    return database_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file,
                                             const ConnectionSettings& settings) {
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text =
            db ? database_error_text(db) : database_error_text(rc, sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw CommandError(text);
    }
    // SQLite falls back to reading a file it may not write; the first save would fail.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        throw CommandError(database_error_text(
            SQLITE_READONLY,
            "attempt to write a readonly database (" + file.string() + " cannot be written)"));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(settings.busy_timeout.count()));
    // Statements come from the page: they may use this database only, never reach other
    // files through ATTACH.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    std::unique_ptr<Connection> connection(new Connection(db, settings));
    connection->exec("PRAGMA foreign_keys = ON;");
    return connection;
}

Connection::Connection(sqlite3* db, const ConnectionSettings& settings)
    : db_(db),
      cache_capacity_(settings.statement_cache_capacity),
      created_at_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    index_.clear();
    for (auto& cached : cache_) sqlite3_finalize(cached.statement);
    cache_.clear();
    sqlite3_close_v2(db_);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

const Connection::CachedStatement* Connection::prepare_first(std::string_view sql,
                                                             CachedStatement& uncached) {
    if (auto it = index_.find(sql); it != index_.end()) {
        cache_.splice(cache_.begin(), cache_, it->second);
        return &*it->second;
    }
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        throw CommandError("query text is too long");
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK) fail_with(db_);
    std::size_t consumed = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    // Each entry keeps a copy of the text from its statement to the end of the caller's
    // text; very long texts (bulk scripts) are prepared afresh instead of copied.
    if (!statement || cache_capacity_ == 0 || sql.size() > kMaxCachedText) {
        uncached = {std::string(), statement, consumed};
        return &uncached;
    }
    if (cache_.size() >= cache_capacity_) {
        index_.erase(cache_.back().sql);
        sqlite3_finalize(cache_.back().statement);
        cache_.pop_back();
    }
    cache_.push_front(CachedStatement{std::string(sql), statement, consumed});
    index_.emplace(cache_.front().sql, cache_.begin());
    return &cache_.front();
}

template <typename StepAll>
void Connection::run(std::string_view sql, const Json& values, StepAll&& step_all) {
    std::size_t bare_count = 0;
    while (!only_white_space(sql)) {
        CachedStatement uncached;
        const CachedStatement* prepared = prepare_first(sql, uncached);
        const std::size_t consumed = prepared->consumed;
        if (prepared->statement) {
            StatementUse use{prepared->statement, prepared == &uncached};
            bind_values(db_, use.statement, values, bare_count);
            step_all(use.statement);
        }
        if (consumed == 0) break;
        sql.remove_prefix(consumed);
    }
}

ExecuteSummary Connection::execute(std::string_view sql, const Json& values) {
    ExecuteSummary summary;
    run(sql, values, [&](sqlite3_stmt* statement) {
        const auto before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail_with(db_);
        // sqlite3_changes64 keeps the count of the last INSERT/UPDATE/DELETE, so it is
        // only this statement's count when the statement changed something at all.
        if (sqlite3_total_changes64(db_) != before) summary.rows_affected += sqlite3_changes64(db_);
    });
    summary.last_insert_id = sqlite3_last_insert_rowid(db_);
    return summary;
}

void Connection::select_json(std::string_view sql, const Json& values, std::string& out,
                             bool& first_row) {
    run(sql, values, [&](sqlite3_stmt* statement) {
        // The columns are read after the first step: a statement that expired since it was
        // prepared (its tables changed by another connection) is prepared again inside the
        // step, and may then have other columns.
        std::optional<RowLayout> layout;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!layout) layout.emplace(statement);
            const std::size_t members = layout->keys.size();
            if (!first_row) out.push_back(',');
            first_row = false;
            out.push_back('{');
            for (std::size_t slot = 0; slot < members; ++slot) {
                if (slot != 0) out.push_back(',');
                out += layout->keys[slot];
                append_column(out, statement, layout->columns[slot]);
            }
            out.push_back('}');
        }
        if (rc != SQLITE_DONE) fail_with(db_);
    });
}

void Connection::for_each_row(std::string_view sql, const Json& values,
                              const std::function<void(sqlite3_stmt*)>& on_row) {
    run(sql, values, [&](sqlite3_stmt* statement) {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) on_row(statement);
        if (rc != SQLITE_DONE) fail_with(db_);
    });
}

void Connection::exec(std::string_view sql) {
    execute(sql, no_values());
}

}  // namespace quorvel::sql
