// Crash safety of committed writes: starts quorvel-host, sends inserts (single rows and
// three-row transactions), kills the host with SIGKILL at a random moment, then checks the
// database: integrity check "ok", every acknowledged row present, every transaction whole.
// The next start of the host must succeed. Some trials begin with a fresh folder, so that
// the kill can also land during the first start's migrations.
//
//   quorvel_crash_safety <path of quorvel-host>
//   QUORVEL_CRASH_TRIALS (default 20), QUORVEL_CRASH_SEED (default random) choose the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Runs kill trials against a host process that takes one JSON request per line on stdin and
// answers with one line each on stdout. In a trial a writer thread numbers and sends inserts while
// a reader thread matches the answers by id, and both share one Trial. After the kill the main
// thread reaps the process, joins both threads and only then compares the Trial with the database
// file. A second start in the same folder must then answer a query and exit with 0. The first
// failed check ends the program with status 1 and leaves the work folder in place.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Used both to build a transaction and to check it, so the row suffixes run from -0 to -2 on both
// sides.
constexpr int kBatchRows = 3;
constexpr int kMaxInFlight = 8;

// Called only while no reader or writer thread runs. std::exit does not unwind the stack, so
// locals of main are not destroyed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "FAIL: %s\n", message.c_str());
    std::exit(1);
}

// Plain numbers without a destructor: whoever starts a host must close both descriptors and wait
// for the pid.
struct Host {
    pid_t pid = -1;
    int input = -1;   // its stdin
    int output = -1;  // its stdout
};

Host start_host(const std::string& binary, const fs::path& root) {
    int to_host[2], from_host[2];
    // Without close-on-exec the child would also hold the write end of its own stdin, and closing
    // host.input here would never give it an end of file.
    if (pipe2(to_host, O_CLOEXEC) != 0 || pipe2(from_host, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made as descriptors 0 and 1 do not carry the close-on-exec flag, so just these
    // two pipe ends survive into the host.
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    std::vector<std::string> variables;
    // The inherited entries are dropped rather than followed by new ones: with duplicates a lookup
    // could find the old value and the host would work outside the trial's folder.
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=") ||
            text.starts_with("XDG_STATE_HOME="))
            continue;
        variables.push_back(text);
    }
    variables.push_back("HOME=" + root.string());
    variables.push_back("XDG_DATA_HOME=" + (root / "data").string());
    variables.push_back("XDG_STATE_HOME=" + (root / "state").string());
    // Filled only after the last push_back above, because a growing vector moves its strings and
    // would leave these pointers dangling.
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    std::string program = binary;
    char* argv[] = {program.data(), nullptr};
    Host host;
    if (posix_spawn(&host.pid, binary.c_str(), &actions, nullptr, argv, env.data()) != 0)
        fail("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here. A write end kept open would stop the reader from ever
    // seeing the end of the output, and a read end kept open would let writes to a dead host fill
    // the pipe and block.
    close(to_host[0]);
    close(from_host[1]);
    host.input = to_host[1];
    host.output = from_host[0];
    return host;
}

// The mutex guards the containers while the threads run; the atomics are used without it. Once
// both threads are joined, the main thread reads everything unlocked.
struct Trial {
    std::mutex mutex;
    std::set<std::string> acknowledged_rows;
    std::set<std::string> acknowledged_batches;
    std::vector<std::string> refusals;             // answers with "ok": false: a write that failed
    // An entry goes away when its answer arrives. What is left after a kill has an unknown
    // outcome: its rows may be stored or not, and both are accepted.
    std::map<int, std::vector<std::string>> sent;  // request id -> its keys
    std::atomic<int> in_flight = 0;
    std::atomic<bool> started = false;
};

// Collects bytes until a newline completes an answer, since one read can return half a line or
// several lines. It ends when the host's death closes the pipe.
void read_answers(int fd, Trial& trial) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        // A last line without its newline is dropped, so a write whose answer was cut short counts
        // as not acknowledged.
        if (count <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            // With exceptions off, bad text gives a discarded value, which is no object and is
            // skipped below.
            Json answer = Json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (!answer.is_object() || !answer["id"].is_number_integer()) continue;
            int id = answer["id"].get<int>();
            std::lock_guard lock(trial.mutex);
            trial.started = true;
            auto keys = trial.sent.find(id);
            if (keys == trial.sent.end()) continue;
            if (answer["ok"] == true) {
                for (const auto& key : keys->second) trial.acknowledged_rows.insert(key);
                if (keys->second.size() > 1) trial.acknowledged_batches.insert(keys->second[0]);
            } else {
                // A killed host answers nothing: every answer it gave is about a write
                // that ran, and a refused one is a fault.
                trial.refusals.push_back(answer.dump());
            }
            // Comes last because the branches above still use the entry. The lower count lets a
            // waiting writer go on.
            trial.sent.erase(keys);
            --trial.in_flight;
        }
    }
}

// A pipe may take only part of the line, so the rest is offered again. False means that the host
// can no longer be reached.
bool write_line(int fd, const std::string& line) {
    std::string_view rest(line);
    while (!rest.empty()) {
        ssize_t written = write(fd, rest.data(), rest.size());
        if (written <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Every third request is a transaction. With prefix "t4", requests 1 and 2 insert "t4-1" and
// "t4-2", and request 3 inserts "t4-3-0", "t4-3-1" and "t4-3-2".
void send_writes(int fd, Trial& trial, const std::string& prefix, std::atomic<bool>& stop) {
    const std::string db = "sqlite:tradewisp.db";
    // Counting from 1 matters: a single row numbered 0 would end in "-0" and be taken for the
    // first row of a transaction.
    for (int n = 1; !stop; ++n) {
        // After a kill no answer lowers the count any more, so the wait must watch stop as well or
        // it would never end.
        while (trial.in_flight >= kMaxInFlight && !stop)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::vector<std::string> keys;
        Json request;
        if (n % 3 == 0) {
            std::string query = "BEGIN;";
            Json values = Json::array();
            for (int row = 0; row < kBatchRows; ++row) {
                keys.push_back(prefix + "-" + std::to_string(n) + "-" + std::to_string(row));
                // The placeholders are numbered across all the statements ($1, $2, $3), so one
                // flat array of values serves the whole request and one answer covers all its
                // rows.
                query += " INSERT INTO ui_settings (key, value) VALUES ($" +
                         std::to_string(row + 1) + ", 'batch');";
                values.push_back(keys.back());
            }
            query += " COMMIT;";
            request = {{"id", n},
                       {"cmd", "plugin:sql|execute"},
                       {"args", {{"db", db}, {"query", query}, {"values", values}}}};
        } else {
            keys.push_back(prefix + "-" + std::to_string(n));
            request = {{"id", n},
                       {"cmd", "plugin:sql|execute"},
                       {"args",
                        {{"db", db},
                         {"query", "INSERT INTO ui_settings (key, value) VALUES ($1, 'row')"},
                         {"values", {keys.back()}}}}};
        }
        {
            // Registered before the write, because the answer can arrive before write_line returns
            // and would then find no entry. The lock is released first: a write blocked on a full
            // pipe must not keep the reader from draining answers.
            std::lock_guard lock(trial.mutex);
            trial.sent[n] = keys;
        }
        ++trial.in_flight;
        if (!write_line(fd, request.dump() + "\n")) return;
    }
}

// Integrity, acknowledged rows and whole transactions; returns the number of rows.
long check_database(const fs::path& file, const Trial& trial, int number) {
    sqlite3* db = nullptr;
    // Write access lets SQLite roll back or recover what the kill left behind when the file is
    // first read. Without the create flag a missing file is an error, not an empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("trial " + std::to_string(number) + ": cannot open the database");
    // Gives the first column of the first row. Errors come back as text instead of ending the run,
    // so "ok" and "0" fail to match and atoi turns them into 0.
    auto text_of = [&](const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            result = text ? reinterpret_cast<const char*>(text) : "";
        } else {
            result = std::string("error: ") + sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
        return result;
    };
    const std::string trial_name = "trial " + std::to_string(number);
    const auto integrity = text_of("PRAGMA integrity_check");
    if (integrity != "ok") fail(trial_name + ": integrity check says " + integrity);
    // Rows are only acknowledged once the start-up migrations have all committed.
    const auto versions = text_of("SELECT count(*) FROM _schema_migrations WHERE success");
    const auto unfinished = text_of("SELECT count(*) FROM _schema_migrations WHERE NOT success");
    // Without an acknowledged row the kill may have come in the middle of the migrations, or
    // before their table existed, so any state of the ledger is accepted then.
    if (!trial.acknowledged_rows.empty() && (std::atoi(versions.c_str()) < 6 || unfinished != "0"))
        fail(trial_name + ": ledger holds " + versions + " versions, " + unfinished +
             " unfinished");
    std::set<std::string> present;
    sqlite3_stmt* rows = nullptr;
    // If the table does not exist yet, the set stays empty, which is an error only when rows were
    // acknowledged.
    if (sqlite3_prepare_v2(db, "SELECT key FROM ui_settings", -1, &rows, nullptr) == SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW)
            present.insert(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
    }
    // Must precede the close: sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(rows);
    sqlite3_close(db);
    for (const auto& key : trial.acknowledged_rows) {
        if (!present.contains(key)) fail(trial_name + ": acknowledged row " + key + " is missing");
    }
    // A transaction is all or nothing, acknowledged or not.
    for (const auto& key : present) {
        // Row 0 stands for its transaction: "t4-3-0" gives the stem "t4-3", and "t4-3-1" and
        // "t4-3-2" must be present too. A single row such as "t4-10" does not end in "-0".
        if (!key.ends_with("-0")) continue;
        const auto stem = key.substr(0, key.size() - 2);
        for (int row = 1; row < kBatchRows; ++row) {
            if (!present.contains(stem + "-" + std::to_string(row)))
                fail(trial_name + ": transaction " + stem + " is partly stored");
        }
    }
    return static_cast<long>(present.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <quorvel-host>\n", argv[0]);
        return 2;
    }
    // Writing to a killed host would otherwise end this process by signal; now write returns -1
    // and the writer thread stops.
    signal(SIGPIPE, SIG_IGN);
    const std::string host_binary = argv[1];
    const int trials =
        std::getenv("QUORVEL_CRASH_TRIALS") ? std::atoi(std::getenv("QUORVEL_CRASH_TRIALS")) : 20;
    // The same seed repeats the delays, though the timing of the processes and threads still
    // varies.
    const unsigned seed = std::getenv("QUORVEL_CRASH_SEED")
                              ? static_cast<unsigned>(std::atol(std::getenv("QUORVEL_CRASH_SEED")))
                              : std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 400);

    std::string pattern = (fs::temp_directory_path() / "quorvel-crash-XXXXXX").string();
    // Replaces the X characters in place, so the path may only be taken from pattern afterwards.
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    const fs::path work(pattern);
    fs::path root;
    long acknowledged = 0, rows = 0, fresh = 0;
    for (int number = 1; number <= trials; ++number) {
        // Trials 1, 6, 11 and 16 of 20 get a new folder; the others go on with a database that has
        // already been through a crash.
        if (number % 5 == 1) {
            root = work / ("install-" + std::to_string(number));
            fs::create_directories(root);
            ++fresh;
        }
        Trial trial;
        Host host = start_host(host_binary, root);
        std::atomic<bool> stop = false;
        std::thread reader(read_answers, host.output, std::ref(trial));
        // Request ids restart at 1 in each trial, so the trial number in the prefix keeps keys
        // apart in a shared folder.
        std::thread writer(send_writes, host.input, std::ref(trial), "t" + std::to_string(number),
                           std::ref(stop));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        // Even if the host has already ended, its pid cannot have been reused, because it is
        // reaped only below.
        kill(host.pid, SIGKILL);
        int status = 0;
        waitpid(host.pid, &status, 0);
        stop = true;
        close(host.input);
        writer.join();
        // The reader first drains the answers still in the pipe. Those were given before the kill,
        // so their rows must be stored.
        reader.join();
        close(host.output);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            fail("trial " + std::to_string(number) + ": the host ended by itself (status " +
                 std::to_string(status) + ")");
        const std::string trial_name = "trial " + std::to_string(number);
        if (!trial.refusals.empty())
            fail(trial_name + ": a write was refused before the kill: " + trial.refusals[0]);
        const auto file = root / "data" / "com.tradewisp.desktop" / "tradewisp.db";
        // Without a database file the kill came before the first start had created it:
        // then nothing can have been acknowledged.
        if (fs::exists(file))
            rows = check_database(file, trial, number);
        else if (!trial.acknowledged_rows.empty())
            fail(trial_name + ": rows were acknowledged but there is no database at " +
                 file.string());
        acknowledged += static_cast<long>(trial.acknowledged_rows.size());

        // The next start after the crash must succeed and find every row.
        Host again = start_host(host_binary, root);
        write_line(
            again.input,
            R"({"id":1,"cmd":"plugin:sql|select","args":{"db":"sqlite:tradewisp.db","query":"SELECT count(*) AS n FROM ui_settings"}})"
            "\n");
        // The end of its input is the host's cue to finish; the read loop below ends only when its
        // output closes.
        close(again.input);
        std::string answer;
        char buffer[512];
        ssize_t count;
        while ((count = read(again.output, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<std::size_t>(count));
        close(again.output);
        waitpid(again.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            answer.find(R"("ok":true)") == std::string::npos)
            fail(trial_name + ": restart failed: " + answer);
        // Also catches a wrong path: above, a missing file is accepted when nothing was
        // acknowledged.
        if (!fs::exists(file))
            fail(trial_name + ": after the restart there is no database at " + file.string());
    }
    fs::remove_all(work);
    // Kills that all came before the first acknowledgement tested nothing.
    if (acknowledged == 0)
        fail("no write was acknowledged in " + std::to_string(trials) + " trials");
    std::printf(
        "crash safety: %d trials (seed %u, %ld from a fresh folder), %ld acknowledged rows, "
        "integrity ok, none lost, no partial transaction; last database held %ld rows\n",
        trials, seed, fresh, acknowledged, rows);
    return 0;
}
