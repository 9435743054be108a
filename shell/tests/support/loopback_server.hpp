/*
 * Runs an httplib server for tests: the constructor already binds the port, so url() gives working
 * addresses before start() begins serving.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorvel::testing {

// An HTTP server on 127.0.0.1 and a free port, serving on its own thread until destroyed.
class LoopbackServer {
  public:
    LoopbackServer() { port_ = server.bind_to_any_port("127.0.0.1"); }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void start() {
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // Waits at most about one second (500 times 2 ms) for the thread to begin listening.
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void stop() {
        server.stop();
        // Not joinable before start() or after an earlier stop(), so the destructor may call this
        // again.
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    httplib::Server server;

  private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace quorvel::testing
