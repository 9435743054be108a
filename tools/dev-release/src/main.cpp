// quorvel-dev-release: a local stand-in for the vendor's release server.
//
//   quorvel-dev-release --dir FOLDER [--port N] [--chunk-delay-ms N]
//
// Serves FOLDER/stable.json at /updates/stable.json (every "{{server}}" in it replaced by
// this server's origin, so manifests can name package URLs before the port is known) and
// the files of FOLDER at /files/<name>, with Content-Length, in 16 KiB pieces (with a pause
// between pieces when asked, so progress can be watched). A missing stable.json answers 204
// (no update). Listens on 127.0.0.1 only; with --port 0 it picks a free port, and the first
// line on stdout is "listening on 127.0.0.1:<port>".
#include <httplib.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

bool plain_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    long delay_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--dir")
            dir = argv[i + 1];
        else if (name == "--port")
            port = std::stoi(argv[i + 1]);
        else if (name == "--chunk-delay-ms")
            delay_ms = std::stol(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (dir.empty() || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: quorvel-dev-release --dir FOLDER [--port N] [--chunk-delay-ms N]\n");
        return 2;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    httplib::Server server;
    std::string origin;
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    server.Get("/updates/stable.json", [&](const httplib::Request&, httplib::Response& res) {
        auto path = fs::path(dir) / "stable.json";
        if (!fs::exists(path)) {
            res.status = 204;
            return;
        }
        auto text = read_file(path);
        replace_all(text, "{{server}}", origin);
        res.set_content(text, "application/json");
    });
    server.Get(R"(/files/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        auto path = fs::path(dir) / name;
        if (!plain_name(name) || !fs::is_regular_file(path)) {
            res.status = 404;
            return;
        }
        auto body = std::make_shared<std::string>(read_file(path));
        res.set_content_provider(
            body->size(), "application/octet-stream",
            [body, delay_ms](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                auto piece = std::min<std::size_t>({length, 16384, body->size() - offset});
                sink.write(body->data() + offset, piece);
                return true;
            });
    });

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    origin = "http://127.0.0.1:" + std::to_string(bound);
    std::printf("listening on 127.0.0.1:%d\n", bound);
    std::fflush(stdout);

    std::thread stopper([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });
    bool ok = server.listen_after_bind();
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return ok ? 0 : 1;
}
