#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/command.hpp"
#include "core/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::sql {

// Settings that every connection to a database file carries.
struct ConnectionSettings {
    std::chrono::milliseconds busy_timeout{5000};
    std::size_t statement_cache_capacity = 100;
};

// "error returned from database: (code: N) message", N being SQLite's extended code.
std::string database_error_text(int extended_code, std::string_view message);

// The error text of the connection's most recent failure, as above.
std::string database_error_text(sqlite3* db);

struct ExecuteSummary {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

// One SQLite connection with foreign keys on, a busy wait and a cache of prepared
// statements. Used by one thread at a time (the pool guarantees that).
//
// Statement texts may hold several statements; they run in order with the same values.
// Values bind by placeholder: "$N" and "?N" take values[N-1], a bare "?" the next value
// in turn (counted across the statements of one text); numbers past the end of `values`
// stay unbound and read as NULL. Failures throw CommandError with the display text.
class Connection {
  public:
    // Opens (and creates when missing) the file. Throws CommandError.
    static std::unique_ptr<Connection> open(const std::filesystem::path& file,
                                            const ConnectionSettings& settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    std::chrono::steady_clock::time_point created_at() const { return created_at_; }

    // Runs every statement; sums the rows changed by each statement and reports the
    // connection's last inserted row id afterwards.
    ExecuteSummary execute(std::string_view sql, const Json& values);

    // Runs every statement and appends each row as a JSON object to `out`, separated by
    // commas (the caller writes the enclosing brackets). `first_row` is updated.
    void select_json(std::string_view sql, const Json& values, std::string& out, bool& first_row);

    // Runs every statement and calls `on_row` with the statement at each row it steps to.
    void for_each_row(std::string_view sql, const Json& values,
                      const std::function<void(sqlite3_stmt*)>& on_row);

    // Runs a text without values and without rows (pragmas, transactions, migrations).
    void exec(std::string_view sql);

    // True while a transaction is open on this connection.
    bool in_transaction() const;

    std::size_t cached_statement_count() const { return cache_.size(); }

    // Size of the last row answer built on this connection: the next one reserves about
    // that much, so that large lists are not copied over and over while they grow.
    std::size_t answer_size_hint() const { return answer_size_hint_; }
    void set_answer_size_hint(std::size_t bytes) { answer_size_hint_ = bytes; }

  private:
    Connection(sqlite3* db, const ConnectionSettings& settings);

    struct CachedStatement {
        std::string sql;  // the text from this statement to the end of the caller's text
        sqlite3_stmt* statement = nullptr;
        std::size_t consumed = 0;  // bytes of `sql` that this statement covers
    };
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using CacheList = std::list<CachedStatement>;

    // Prepares (or takes from the cache) the first statement of `sql`. The statement is
    // null when only white space or comments are left.
    const CachedStatement* prepare_first(std::string_view sql, CachedStatement& uncached);

    template <typename StepAll>
    void run(std::string_view sql, const Json& values, StepAll&& step_all);

    sqlite3* db_;
    std::size_t cache_capacity_;
    std::chrono::steady_clock::time_point created_at_;
    std::size_t answer_size_hint_ = 0;
    CacheList cache_;  // most recently used first
    std::unordered_map<std::string_view, CacheList::iterator, TransparentHash, std::equal_to<>>
        index_;
};

}  // namespace quorvel::sql
