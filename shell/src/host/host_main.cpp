// quorvel-host: the shell's command router and plugins without a window.
//
// Protocol (JSON lines on stdin/stdout, UTF-8):
//   request  {"id": N, "cmd": "plugin:sql|select", "args": {...}}
//   answer   {"id": N, "ok": true, "result": ...} or {"id": N, "ok": false, "error": "..."}
//   channel  {"id": N, "channelId": C, "channel": {"index": i, "message": ...}} or
//            {"id": N, "channelId": C, "channel": {"index": i, "end": true}}
// Answers may come out of order. A line that is not a request object gets an error answer
// with "id": null. At end of input the host waits for pending calls, then exits 0.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/shell_core.hpp"
#include "core/bridge_message.hpp"
#include "core/platform.hpp"

namespace {

using quorvel::Json;

class LineWriter {
  public:
    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

class HostChannelSink : public quorvel::ChannelSink {
  public:
    HostChannelSink(LineWriter& writer, Json request_id)
        : writer_(writer), id_(std::move(request_id)) {}
    void deliver(std::uint64_t channel_id, std::string message_json) override {
        writer_.write(R"({"id":)" + id_.dump() + R"(,"channelId":)" + std::to_string(channel_id) +
                      R"(,"channel":)" + message_json + "}");
    }

  private:
    LineWriter& writer_;
    Json id_;
};

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    LineWriter writer;
    quorvel::ThreadPool workers(16);
    auto paths = quorvel::platform::resolve_app_paths();
    quorvel::ShellCore core;
    try {
        quorvel::build_shell_core(core, workers, quorvel::platform::headless_hooks(), false);
        quorvel::setup_shell_plugins(core, paths);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel-host: start-up failed: %s\n", error.what());
        return 101;
    }

    const quorvel::Caller caller{std::string(quorvel::kMainWindowLabel), true};
    std::mutex pending_mutex;
    std::condition_variable pending_done;
    std::size_t pending = 0;
    auto channels_for = [&writer](const Json& id) {
        return std::make_shared<HostChannelSink>(writer, id);
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        {
            std::lock_guard lock(pending_mutex);
            ++pending;
        }
        quorvel::dispatch_host_line(*core.router, caller, line, channels_for,
                                    [&](std::string answer) {
                                        writer.write(answer);
                                        std::lock_guard lock(pending_mutex);
                                        if (--pending == 0) pending_done.notify_all();
                                    });
    }
    std::unique_lock lock(pending_mutex);
    pending_done.wait(lock, [&] { return pending == 0; });
    lock.unlock();
    workers.shutdown();
    return 0;
}
