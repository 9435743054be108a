// Desktop notifications against a stand-in notification server on a private session bus
// (the test command starts the bus; each test starts its own stand-in).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/acl.hpp"
#include "core/router.hpp"
#include "notifications/notifications_plugin.hpp"
#include "platform/linux/service_notifications.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::notifications {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in server: started for a test, killed after it.
class StandIn {
  public:
    // Returns only once the server owns its name, so a test can send its first notification
    // straight away. The child is left unreaped by GLib, because the destructor waits for it
    // itself.
    explicit StandIn(const fs::path& record) {
        std::string binary = QUORVEL_NOTIFICATION_STANDIN;
        std::string file = record.string();
        const gchar* argv[] = {binary.c_str(), file.c_str(), nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr,
                                      &out, nullptr, &error))
            throw std::runtime_error(error->message);
        FILE* stream = fdopen(out, "r");
        char line[64] = {};
        if (!fgets(line, sizeof line, stream) || std::string(line) != "ready\n")
            throw std::runtime_error("the stand-in did not start");
        fclose(stream);
    }
    ~StandIn() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }

  private:
    GPid pid_ = 0;
};

std::vector<Json> recorded(const fs::path& record) {
    std::vector<Json> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// What a click sends: the stand-in's test method emits ActionInvoked as a server would.
void click(std::uint32_t id) {
    // This is the process-wide shared connection, so the unref at the end only gives back this
    // function's reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.quorvel.test.NotificationStandIn", "Click", g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_object_unref(bus);
}

// Collects channel messages from the plugin.
class RecordingSink : public ChannelSink {
  public:
    // Messages can arrive on another thread than the test's, hence the lock. The channel number is
    // ignored, since each listener in these tests is told apart by its sink.
    void deliver(std::uint64_t, std::string message_json) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(Json::parse(message_json));
        changed_.notify_all();
    }
    // Waits at most five seconds and returns a copy of what is there, which may be fewer or more
    // than asked for, so callers check the size themselves.
    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return messages_.size() >= count; });
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
};

class NotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The second function stands in for raising the window and merely counts how often the
        // plugin asks for it.
        plugins_.add(std::make_unique<NotificationsPlugin>(
            [] { return platform::desktop_notification_service(); }, [this] { ++presented_; }));
        PluginContext context{router_, paths_};
        plugins_.setup_all(context);
    }
    // Checks the command against the main window's permissions before running it. A refusal fails
    // the test but does not stop the command from running.
    CommandResult call(const std::string& command, const Json& args) {
        EXPECT_FALSE(router_.check(Caller{"main", true}, command, args)) << command;
        return router_.run(command, args, sink_);
    }

    quorvel::testing::TempDir root_{"quorvel-notify"};
    fs::path record_ = root_.path / "record.jsonl";
    // Declared before the router, which is built with it. Members are destroyed in reverse order,
    // so the plugins go first, then the router, then the threads.
    ThreadPool workers_{2};
    CommandRouter router_{AccessControl(main_window_permissions()), workers_};
    AppPaths paths_;
    PluginSet plugins_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::atomic<int> presented_ = 0;
};

TEST_F(NotificationsTest, ShowsWithTheAppsNameIconAndDefaultAction) {
    StandIn server(record_);
    auto result = call("plugin:notifications|show", {{"title", "Follow-up due: Ann Lee"},
                                                     {"body", "Phone · today"},
                                                     {"target", "lead:42"},
                                                     {"actionLabel", "Open lead"}});
    ASSERT_TRUE(result.ok) << result.payload;
    auto lines = recorded(record_);
    ASSERT_EQ(lines.size(), 1u);
    // The caller gets the server's own id, the number a later click refers to.
    EXPECT_EQ(Json::parse(result.payload)["id"], lines[0]["id"]);
    EXPECT_EQ(lines[0]["app_name"], "Quorvel Desktop");
    EXPECT_EQ(lines[0]["app_icon"], "com.tradewisp.desktop");
    EXPECT_EQ(lines[0]["hints"]["desktop-entry"], "com.tradewisp.desktop");
    EXPECT_EQ(lines[0]["summary"], "Follow-up due: Ann Lee");
    EXPECT_EQ(lines[0]["body"], "Phone · today");
    // Actions travel as a flat list of key and label in turn; "default" is the key for a click on
    // the notification itself.
    EXPECT_EQ(lines[0]["actions"], (Json{"default", "Open lead"}));
}

TEST_F(NotificationsTest, AClickRaisesTheWindowAndSendsItsTargetToTheLatestListener) {
    StandIn server(record_);
    auto old_sink = std::make_shared<RecordingSink>();
    // Goes to the router directly because call() would register the fixture's own sink.
    ASSERT_TRUE(
        router_.run("plugin:notifications|listen", {{"onEvent", "__CHANNEL__:1"}}, old_sink).ok);
    ASSERT_TRUE(call("plugin:notifications|listen", {{"onEvent", "__CHANNEL__:2"}}).ok);
    auto first = call("plugin:notifications|show", {{"title", "A"}, {"target", "lead:1"}});
    auto second = call("plugin:notifications|show", {{"title", "B"}, {"target", "agenda"}});
    ASSERT_TRUE(first.ok && second.ok);
    // Two notifications are open and the second is clicked, so "agenda" can only come from
    // matching the id; taking the first one would give "lead:1".
    click(Json::parse(second.payload)["id"].get<std::uint32_t>());
    // The click call returns once the signal is sent, not once the plugin has handled it, so the
    // message has to be waited for.
    auto messages = sink_->wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["message"], (Json{{"target", "agenda"}}));
    // Read without a further wait, so the window must have been raised by the time the message is
    // delivered.
    EXPECT_EQ(presented_, 1);
    // The replaced listener was closed, and hears nothing more.
    auto old_messages = old_sink->wait_for(1);
    ASSERT_EQ(old_messages.size(), 1u);
    EXPECT_EQ(old_messages[0]["end"], true);
    // A click on another program's notification (an id we never showed) opens nothing.
    click(9999);
    // An absent message cannot be waited for, so the plugin gets a fixed time to react wrongly.
    // The wait_for below returns at once, because one message is already there.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink_->wait_for(1).size(), 1u);
}

TEST_F(NotificationsTest, RefusesOverlongTextsAndAnswersWithoutAServer) {
    auto too_long = call("plugin:notifications|show", {{"title", std::string(201, 'x')}});
    EXPECT_FALSE(too_long.ok);
    // The missing server would make this call fail too; the word "title" shows that the length
    // check refused it.
    EXPECT_NE(too_long.payload.find("title"), std::string::npos) << too_long.payload;
    // No stand-in running: the bus answers that nobody owns the name.
    auto refused = call("plugin:notifications|show", {{"title", "A"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.payload.find("refused the notification"), std::string::npos)
        << refused.payload;
}

}  // namespace
}  // namespace quorvel::notifications
