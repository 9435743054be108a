// quorvel-dev-cloud: local stand-in for the vendor's cloud API.
//
//   quorvel-dev-cloud [--port N] [--data FILE] [--code-lifetime SECONDS]
//   quorvel-dev-cloud seed --data FILE --tenant UUID --email ADDRESS [--leads N]
//
// The server listens on 127.0.0.1 only. With --port 0 it picks a free port; the first line
// on stdout is always "listening on 127.0.0.1:<port>".
#include "api.hpp"
#include "crypto.hpp"
#include "seed.hpp"
#include "store.hpp"

#include <httplib.h>

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int kDefaultPort = 8787;
constexpr const char* kDefaultData = "quorvel-dev-cloud.db";

// The caller picks the stream: stdout when help was asked for, stderr when the arguments were
// wrong.
void printUsage(std::FILE* out) {
    std::fprintf(
        out,
        "usage:\n"
        "  quorvel-dev-cloud [--port N] [--data FILE] [--code-lifetime SECONDS]\n"
        "      serve the development cloud API on %s (default port %d, 0 = any free port;\n"
        "      default data file ./%s; one-time codes last 600 seconds unless given)\n"
        "  quorvel-dev-cloud seed --data FILE --tenant UUID --email ADDRESS [--leads N]\n"
        "      create the tenant and user when missing and add N demo leads (default 25)\n",
        kHost, kDefaultPort, kDefaultData);
}

/// "--name value" pairs; nullopt (after a message) on anything else.
std::optional<std::map<std::string, std::string>> parseOptions(
    const std::vector<std::string>& args, std::initializer_list<std::string> known) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        bool isKnown = false;
        for (const auto& k : known) isKnown = isKnown || k == name;
        // The second test catches a known name at the very end, with no value after it. A value is
        // taken as it stands, even when it begins with dashes.
        if (!isKnown || i + 1 >= args.size()) {
            std::fprintf(stderr, "unknown option or missing value: %s\n", name.c_str());
            return std::nullopt;
        }
        // The extra ++i consumes the value, so the loop goes on at the next name. A repeated
        // option overwrites the earlier one: "--port 1 --port 2" gives 2.
        options[name] = args[++i];
    }
    return options;
}

// stoll throws on empty, non-numeric or overflowing text, and the catch turns that into nullopt.
// It also stops quietly at the first other character, so `used` is compared with the length to
// refuse "80x".
std::optional<long long> parseInteger(const std::string& text, long long min, long long max) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used != text.size() || value < min || value > max) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns 2 for wrong arguments. Exceptions from the store or the seeding are not caught here;
// main turns them into exit code 1.
int runSeed(const std::vector<std::string>& args) {
    auto options = parseOptions(args, {"--data", "--tenant", "--email", "--leads"});
    if (!options) return 2;
    auto& o = *options;
    // Tested with count(), because operator[] would insert an empty value for a missing option.
    if (!o.count("--data") || !o.count("--tenant") || !o.count("--email")) {
        printUsage(stderr);
        return 2;
    }
    if (!devcloud::isUuid(o["--tenant"])) {
        std::fprintf(stderr, "--tenant must be a UUID\n");
        return 2;
    }
    if (o["--email"].find('@') == std::string::npos) {
        std::fprintf(stderr, "--email must be an e-mail address\n");
        return 2;
    }
    const auto leads =
        o.count("--leads") ? parseInteger(o["--leads"], 0, 1000000) : std::optional<long long>(25);
    if (!leads) {
        std::fprintf(stderr, "--leads must be a whole number from 0 to 1000000\n");
        return 2;
    }
    devcloud::Store store(o["--data"]);
    const auto summary = devcloud::seedTenant(store, o["--tenant"], o["--email"], *leads);
    // The temporary from toLower lives until the end of the whole call, so its c_str() is still
    // valid while printf reads it.
    std::printf("tenant %s (%s), user %s <%s>, %lld leads added, %lld in total\n",
                devcloud::toLower(o["--tenant"]).c_str(),
                summary.tenantCreated ? "created" : "existing", summary.userId.c_str(),
                o["--email"].c_str(), static_cast<long long>(summary.leadsAdded),
                static_cast<long long>(summary.leadsTotal));
    return 0;
}

int runServer(const std::vector<std::string>& args) {
    auto options = parseOptions(args, {"--port", "--data", "--code-lifetime"});
    if (!options) return 2;
    auto& o = *options;
    const auto port = o.count("--port") ? parseInteger(o["--port"], 0, 65535)
                                        : std::optional<long long>(kDefaultPort);
    if (!port) {
        std::fprintf(stderr, "--port must be a number from 0 to 65535\n");
        return 2;
    }
    const auto codeLifetime = o.count("--code-lifetime")
                                  ? parseInteger(o["--code-lifetime"], 0, 86400)
                                  : std::optional<long long>(600);
    if (!codeLifetime) {
        std::fprintf(stderr, "--code-lifetime must be a number of seconds from 0 to 86400\n");
        return 2;
    }
    // Built only after the options have passed, so a usage error never gets as far as the store.
    // It is declared before the server and therefore destroyed after it, as the route handlers
    // refer to it.
    devcloud::Store store(o.count("--data") ? o["--data"] : kDefaultData);
    // The option is in seconds and the store takes milliseconds, so the default 600 becomes
    // 600000.
    store.setCodeLifetimeMillis(*codeLifetime * 1000);

    // SIGINT/SIGTERM are taken by a dedicated thread, which stops the server cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must run before any thread starts, since new threads inherit this mask. If one thread had
    // the signals unblocked, the system could deliver SIGTERM there and end the process at once
    // instead of waking sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    devcloud::installApi(server, store);

    int boundPort = static_cast<int>(*port);
    // Port 0 needs its own call, which returns the port the system chose; the line printed below
    // then shows that number.
    if (boundPort == 0) {
        boundPort = server.bind_to_any_port(kHost);
        if (boundPort <= 0) {
            std::fprintf(stderr, "cannot bind %s\n", kHost);
            return 1;
        }
    } else if (!server.bind_to_port(kHost, boundPort)) {
        std::fprintf(stderr, "cannot bind %s:%d\n", kHost, boundPort);
        return 1;
    }
    std::printf("listening on %s:%d\n", kHost, boundPort);
    // When stdout is a pipe it is buffered, so without the flush a program waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);

    // The thread uses the server by reference, so it must be joined before the server goes out of
    // scope.
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    // Blocks here until stop() is called or the server ends by itself.
    const bool ok = server.listen_after_bind();
    // The SIGTERM is aimed at the stopper thread, where it is blocked, so it wakes sigwait and
    // does not end the process.
    if (stopper.joinable()) {
        // Unblock the stopper when the server ended on its own.
        pthread_kill(stopper.native_handle(), SIGTERM);
        // Destroying a std::thread that has not been joined would terminate the program.
        stopper.join();
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Help is recognised only as the first argument; later on it would go to parseOptions,
        // which refuses it.
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            printUsage(stdout);
            return 0;
        }
        // The word "seed" is dropped, so runSeed sees only name and value pairs. Without it, all
        // arguments are server options.
        if (!args.empty() && args[0] == "seed") return runSeed({args.begin() + 1, args.end()});
        return runServer(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-dev-cloud: %s\n", e.what());
        return 1;
    }
}
