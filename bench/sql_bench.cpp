// SQL plugin speed beside raw SQLite on the same file, in one run:
//   (a) "select 1" through the command router (worker pool, waiting for each answer)
//       vs the same prepared statement stepped raw;
//   (b) 10 000 rows of the final `leads` table (all twenty columns) answered as JSON text
//       vs stepping the rows raw (step only, and step + reading every column);
//   (c) 10 000 single-row inserts (one transaction each) through the plugin vs raw.
// Aims: router overhead per trivial command under 50 us; the 10 000-row answer under
// 3x the raw step time.
//
// Build: cmake -S . -B build -DQUORVEL_BUILD_BENCH=ON && cmake --build build --target
// quorvel_sql_bench Run:   build/bench/quorvel_sql_bench [folder for the database; default: a new
// folder in
//        /dev/shm (memory-backed, so disk syncs do not dominate the insert figures)]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "core/app_identity.hpp"
#include "core/plugin.hpp"
#include "sql/sql_plugin.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::Json;

// Times the same SQL work through the plugin and through a second, raw connection to the same
// database file, and prints the figures side by side. Plugin setup has to come first, since the
// raw connection opens a file, and fills a leads table, that it does not create itself. The
// variants alternate within each section; (a) and (b) report medians, while (c) adds up its
// blocks. The rows of (b) stay in the table until (c) clears it. A failed raw call that goes
// through check, or a wrong answer to the trivial query, ends the program with status 1.
constexpr int kTrivialCalls = 20000;
constexpr int kRows = 10000;
constexpr int kRowRepeats = 15;
constexpr int kInserts = 10000;

const std::string kUrl(quorvel::identity::kDatabaseUrl);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list alone. The list must not be empty. Nine times
// give index 4 and fifteen give index 7; an even count would give the upper of the two middle
// values.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The order here is shared with the placeholders and with the array from lead_values. A new column
// needs an entry in both, and the fixed 20 in the read loop of (b) has to grow with it.
const char* kLeadColumns =
    "id, first_name, last_name, email, phone, status, visibility, created_at, updated_at, "
    "lead_profile, "
    "company_id, primary_contact_id, lead_source, disqualification_reason, next_followup_due_at, "
    "expected_close_date, expected_value_amount_minor, expected_value_currency, gdpr_consent_at, "
    "company_display_name";
// SQLite numbers parameters in the order they first appear, so $1 to $20 get the indexes 1 to 20
// that bind_raw uses.
const char* kLeadPlaceholders =
    "$1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20";

// The twenty values of one lead, as the front end sends them.
Json lead_values(const std::string& id, int n) {
    // The day stays between 10 and 27, so it has two digits and is valid in March: n = 20 gives 10
    // + 2, which makes 2025-03-12.
    std::string stamp = "2025-03-" + std::to_string(10 + n % 18) + "T12:34:56.789Z";
    // The remainders mix the rows: n = 14 gives "blocked", "private" and "b2b". The display name
    // holds a non-ASCII letter and double quotes, so the JSON answer has text in it that needs
    // escaping.
    return Json::array({id,
                        "First" + std::to_string(n),
                        "Last name " + std::to_string(n),
                        "person" + std::to_string(n) + "@example.com",
                        "+49 30 " + std::to_string(1000000 + n),
                        n % 7 == 0 ? "blocked" : "open",
                        n % 2 ? "team" : "private",
                        stamp,
                        stamp,
                        n % 3 ? "b2b" : "b2c",
                        "6f1c2a3e-0000-4000-8000-" + std::to_string(100000000000 + n),
                        nullptr,
                        "trade fair",
                        nullptr,
                        stamp,
                        "2025-06-30",
                        125000 + n,
                        "EUR",
                        stamp,
                        "Gr\xC3\xBCn & Partner \"Nord\" GmbH"});
}

// Binds like the plugin does: text as TEXT, numbers as REAL, null as NULL.
void bind_raw(sqlite3_stmt* statement, const Json& values) {
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        const Json& value = values[static_cast<std::size_t>(i)];
        if (value.is_null()) {
            sqlite3_bind_null(statement, i + 1);
        } else if (value.is_number()) {
            sqlite3_bind_double(statement, i + 1, value.get<double>());
        } else {
            const auto& text = value.get_ref<const std::string&>();
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the Json
            // passed in must stay alive and unchanged until the step is done.
            sqlite3_bind_text64(statement, i + 1, text.data(), text.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
        }
    }
}

// Both times come in seconds, and scale turns them into the printed unit. With 0.00002 and
// 0.000001 at scale 1e6 the row shows 20.00 us, 1.00 us, ratio 20.00 and difference 19.00.
void print_row(const char* label, double plugin, double raw, const char* unit, double scale) {
    std::printf("  %-44s %12.2f %-6s %12.2f %-6s  ratio %6.2f  difference %10.2f %s\n", label,
                plugin * scale, unit, raw * scale, unit, plugin / raw, (plugin - raw) * scale,
                unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    bool temporary = argc < 2;
    if (temporary) {
        std::random_device random;
        // A memory-backed folder keeps disk syncs out of the comparison; pass a folder on
        // disk to include them.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        folder = base / ("quorvel-sql-bench-" + std::to_string(random()));
    } else {
        folder = argv[1];
    }
    std::filesystem::create_directories(folder);
    // A database left in a given folder by an earlier run is deleted. The ids are the same in each
    // run, so old rows could collide with the new ones.
    std::filesystem::remove(folder / "tradewisp.db");

    quorvel::ThreadPool workers(4);
    quorvel::CommandRouter router(quorvel::AccessControl(quorvel::main_window_permissions()),
                                  workers);
    quorvel::AppPaths paths{folder, folder / "logs"};
    quorvel::PluginSet plugins;
    plugins.add(std::make_unique<quorvel::sql::SqlPlugin>(
        std::vector<std::string>{kUrl}, quorvel::sql::standard_migration_registry()));
    quorvel::PluginContext context{router, paths};
    plugins.setup_all(context);
    auto& sql = *plugins.find<quorvel::sql::SqlPlugin>();

    sqlite3* raw = nullptr;
    // Opened like the plugin's connections (no per-call mutex: one thread uses it).
    check(raw,
          sqlite3_open_v2((folder / "tradewisp.db").c_str(), &raw,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
          "open");
    // The plugin works on the same file. If a lock is held, this connection retries for up to five
    // seconds instead of failing with SQLITE_BUSY at once.
    sqlite3_busy_timeout(raw, 5000);
    check(raw, sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), "pragma");

    std::printf("SQL plugin vs raw SQLite (%s)\n", (folder / "tradewisp.db").c_str());
    std::printf("  %-44s %19s %19s\n", "", "plugin", "raw");

    // (a) Trivial command through the router.
    const quorvel::Caller caller{"main", true};
    const Json trivial_args = {{"db", kUrl}, {"query", "select 1"}, {"values", Json::array()}};
    // One call is in flight at a time: get() blocks until the callback has set the answer, and
    // until then the promise that the callback refers to stays in scope. The time per call is
    // therefore the full wait for an answer, not the throughput of the pool.
    auto router_calls = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::promise<quorvel::CommandResult> answer;
            router.invoke(
                caller, "plugin:sql|select", trivial_args, nullptr,
                [&](quorvel::CommandResult result) { answer.set_value(std::move(result)); });
            auto result = answer.get_future().get();
            // The column has no alias, so SQLite names it after its text, "1"; the single row
            // therefore reads {"1":1}.
            if (!result.ok || result.payload != R"([{"1":1}])") {
                std::fprintf(stderr, "unexpected answer: %s\n", result.payload.c_str());
                std::exit(1);
            }
        }
    };
    sqlite3_stmt* select_one = nullptr;
    check(raw,
          sqlite3_prepare_v3(raw, "select 1", -1, SQLITE_PREPARE_PERSISTENT, &select_one, nullptr),
          "prepare");
    auto raw_calls = [&](int count) {
        for (int i = 0; i < count; ++i) {
            while (sqlite3_step(select_one) == SQLITE_ROW)
                (void)sqlite3_column_int64(select_one, 0);
            sqlite3_reset(select_one);
        }
    };
    router_calls(1000);
    raw_calls(1000);
    std::vector<double> router_times, direct_times, raw_times;
    for (int round = 0; round < 9; ++round) {
        auto start = Clock::now();
        // 20 000 / 10 makes 2 000 calls a round, so nine rounds time 18 000 calls for each
        // variant. The division turns a round into seconds per call.
        router_calls(kTrivialCalls / 10);
        router_times.push_back(seconds_since(start) / (kTrivialCalls / 10));
        start = Clock::now();
        for (int i = 0; i < kTrivialCalls / 10; ++i)
            sql.select(kUrl, "select 1", trivial_args["values"]);
        direct_times.push_back(seconds_since(start) / (kTrivialCalls / 10));
        start = Clock::now();
        raw_calls(kTrivialCalls / 10);
        raw_times.push_back(seconds_since(start) / (kTrivialCalls / 10));
    }
    const double router_time = median(router_times);
    const double direct_time = median(direct_times);
    const double raw_time = median(raw_times);
    print_row("(a) select 1 via router, per call", router_time, raw_time, "us", 1e6);
    print_row("    select 1 via plugin (no router), per call", direct_time, raw_time, "us", 1e6);
    std::printf("      router overhead per trivial command: %.2f us (aim < 50 us)\n",
                (router_time - raw_time) * 1e6);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is left on the connection, so each
    // one is finalized before the end.
    sqlite3_finalize(select_one);

    // (b) 10 000 lead rows, all twenty columns.
    {
        // One transaction covers all the rows, because this is untimed setup and a commit for each
        // row would be slow. The commit also has to come before the reads, as the plugin's
        // connection cannot see uncommitted rows.
        check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), "begin");
        std::string insert = std::string("INSERT INTO leads (") + kLeadColumns + ") VALUES (" +
                             kLeadPlaceholders + ")";
        sqlite3_stmt* statement = nullptr;
        check(raw, sqlite3_prepare_v2(raw, insert.c_str(), -1, &statement, nullptr),
              "prepare insert");
        for (int n = 0; n < kRows; ++n) {
            Json values = lead_values("row-" + std::to_string(n), n);
            bind_raw(statement, values);
            check(raw, sqlite3_step(statement), "insert");
            // A statement that has been stepped takes no new bindings until it is reset.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), "commit");
    }
    const std::string select_rows = std::string("SELECT ") + kLeadColumns + " FROM leads";
    sqlite3_stmt* rows = nullptr;
    check(
        raw,
        sqlite3_prepare_v3(raw, select_rows.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &rows, nullptr),
        "prepare");
    std::size_t answer_bytes = 0;
    int counted = 0;
    // Gives the column reads a result that counts: the exit status depends on this sum, so the
    // compiler cannot drop the work as unused.
    std::size_t touched = 0;
    // The four variants take turns, so that load on the machine hits them alike.
    std::vector<double> json_times, routed_times, step_times, read_times;
    auto timed = [](std::vector<double>& times, const std::function<void()>& run) {
        auto start = Clock::now();
        run();
        times.push_back(seconds_since(start));
    };
    for (int round = 0; round < kRowRepeats; ++round) {
        timed(json_times,
              [&] { answer_bytes = sql.select(kUrl, select_rows, Json::array()).size(); });
        timed(routed_times, [&] {
            std::promise<quorvel::CommandResult> answer;
            router.invoke(
                caller, "plugin:sql|select", {{"db", kUrl}, {"query", select_rows}}, nullptr,
                [&](quorvel::CommandResult result) { answer.set_value(std::move(result)); });
            answer.get_future().get();
        });
        timed(step_times, [&] {
            // Cleared in each round, so the printed count is that of one pass and not the sum of
            // fifteen.
            counted = 0;
            while (sqlite3_step(rows) == SQLITE_ROW) ++counted;
            sqlite3_reset(rows);
        });
        timed(read_times, [&] {
            while (sqlite3_step(rows) == SQLITE_ROW) {
                for (int column = 0; column < 20; ++column) {
                    // The type is asked for first, because SQLite leaves its answer undefined once
                    // a column function has converted the value.
                    switch (sqlite3_column_type(rows, column)) {
                        case SQLITE_INTEGER:
                            touched += static_cast<std::size_t>(sqlite3_column_int64(rows, column));
                            break;
                        case SQLITE_FLOAT:
                            touched +=
                                static_cast<std::size_t>(sqlite3_column_double(rows, column));
                            break;
                        case SQLITE_TEXT:
                            (void)sqlite3_column_text(rows, column);
                            // Asked after sqlite3_column_text, so the length belongs to the UTF-8
                            // text just fetched.
                            touched += static_cast<std::size_t>(sqlite3_column_bytes(rows, column));
                            break;
                        // NULL lands here and adds nothing; each row has two, in
                        // primary_contact_id and disqualification_reason.
                        default:
                            break;
                    }
                }
            }
            sqlite3_reset(rows);
        });
    }
    const double json_time = median(json_times);
    const double routed_json_time = median(routed_times);
    const double step_time = median(step_times);
    const double read_time = median(read_times);
    sqlite3_finalize(rows);
    std::printf("\n");
    print_row("(b) 10 000 rows as JSON vs raw step", json_time, step_time, "ms", 1e3);
    print_row("    10 000 rows as JSON vs raw step + read", json_time, read_time, "ms", 1e3);
    print_row("    same through the router vs raw step", routed_json_time, step_time, "ms", 1e3);
    std::printf("      %d rows, answer %zu bytes (aim: JSON under 3x the raw step time)\n", counted,
                answer_bytes);

    // (c) 10 000 single-row inserts, each its own transaction.
    check(raw, sqlite3_exec(raw, "DELETE FROM leads", nullptr, nullptr, nullptr), "clear");
    const std::string insert =
        std::string("INSERT INTO leads (") + kLeadColumns + ") VALUES (" + kLeadPlaceholders + ")";
    // Built up front, so that making the JSON is not timed. The plugin takes insert-0 to
    // insert-9999 and the raw side insert-10000 to insert-19999, so no id is used twice.
    std::vector<Json> values;
    values.reserve(kInserts * 2);
    for (int n = 0; n < kInserts * 2; ++n)
        values.push_back(lead_values("insert-" + std::to_string(n), n));
    sqlite3_stmt* statement = nullptr;
    check(
        raw,
        sqlite3_prepare_v3(raw, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr),
        "prepare");
    double plugin_inserts = 0;
    double raw_inserts = 0;
    // kInserts has to be a multiple of this. The block at 500 sends values 500 to 999 through the
    // plugin and 10 500 to 10 999 raw. With 10 200 inserts the last raw block would start at 20
    // 200 and run past the 20 400 values.
    constexpr int kBlock = 500;
    for (int block = 0; block < kInserts; block += kBlock) {
        auto start = Clock::now();
        for (int n = block; n < block + kBlock; ++n)
            sql.execute(kUrl, insert, values[static_cast<std::size_t>(n)]);
        plugin_inserts += seconds_since(start);
        start = Clock::now();
        // There is no BEGIN around these steps, so SQLite commits each insert by itself.
        for (int n = kInserts + block; n < kInserts + block + kBlock; ++n) {
            bind_raw(statement, values[static_cast<std::size_t>(n)]);
            check(raw, sqlite3_step(statement), "insert");
            sqlite3_reset(statement);
        }
        raw_inserts += seconds_since(start);
    }
    sqlite3_finalize(statement);
    std::printf("\n");
    print_row("(c) 10 000 single-row inserts, total", plugin_inserts, raw_inserts, "ms", 1e3);
    print_row("    per insert", plugin_inserts / kInserts, raw_inserts / kInserts, "us", 1e6);

    sqlite3_close(raw);
    sql.close(std::nullopt);
    workers.shutdown();
    // A folder named on the command line is kept, together with its database.
    if (temporary) std::filesystem::remove_all(folder);
    return touched == 0 ? 1 : 0;
}
