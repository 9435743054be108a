// Value binding and placeholder parsing: the first line of the input is the `values`
// argument (JSON, decoded as the bridge decodes it), the rest the statement text. Runs as
// execute and as select on an in-memory database.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bridge_message.hpp"
#include "sql/connection.hpp"

namespace {

// Reads and writes of one table only: no pragmas, no schema changes, no other files.
int authorize(void*, int action, const char* first, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            return SQLITE_OK;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            return first && std::string_view(first) == "t" ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

// Ends statements that run away (recursive queries without an end).
int progress(void* steps) {
    return ++*static_cast<int*>(steps) > 100 ? 1 : 0;
}

quorvel::sql::Connection& connection() {
    static auto instance = [] {
        auto made = quorvel::sql::Connection::open(":memory:", {});
        made->exec("CREATE TABLE t (a, b TEXT, c INTEGER, d REAL, e BLOB);");
        sqlite3_limit(made->handle(), SQLITE_LIMIT_LENGTH, 1 << 20);
        sqlite3_limit(made->handle(), SQLITE_LIMIT_SQL_LENGTH, 1 << 16);
        sqlite3_set_authorizer(made->handle(), authorize, nullptr);
        return made;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    auto values = quorvel::parse_bounded_json(input.substr(0, newline));
    if (values.too_deep || !values.value.is_array()) return 0;  // refused by the bridge
    auto query = input.substr(newline + 1);
    if (query.find('\0') != std::string_view::npos) return 0;  // refused by the bridge

    auto& db = connection();
    int steps = 0;
    sqlite3_progress_handler(db.handle(), 1000, progress, &steps);
    try {
        db.execute(query, values.value);
    } catch (const quorvel::CommandError&) {
    }
    steps = 0;
    try {
        std::string out = "[";
        bool first = true;
        db.select_json(query, values.value, out, first);
        out.push_back(']');
        // The answer must be JSON that reads back.
        if (quorvel::Json::parse(out, nullptr, false).is_discarded()) __builtin_trap();
    } catch (const quorvel::CommandError&) {
    }
    steps = 0;
    if (db.in_transaction()) db.exec("ROLLBACK");
    db.exec("DELETE FROM t");
    return 0;
}
