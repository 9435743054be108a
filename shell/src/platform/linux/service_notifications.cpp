/*
 * Shows desktop notifications over a private session bus connection and reports clicks on them.
 * The first show starts a thread that opens the connection, subscribes to the click signal and
 * runs its own main loop; show itself makes its call on the caller's thread. The id the service
 * answers is stored with the target, so a later signal can be turned back into that target and
 * passed to the handler. One mutex guards the state shared by the two sides, and destruction stops
 * the loop and joins the thread.
 */
#include "platform/linux/service_notifications.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/app_identity.hpp"
#include "core/command.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Quorvel Desktop";
constexpr int kCallTimeoutMs = 5000;
// Clicks are remembered for this many notifications; older ones open nothing.
constexpr std::size_t kRememberedTargets = 500;

class FreedesktopNotifications : public notifications::NotificationService {
  public:
    ~FreedesktopNotifications() override { stop(); }

    std::uint32_t show(const notifications::Notification& notification) override {
        GDBusConnection* bus = connection();
        std::string icon(identity::kIdentifier);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Actions go in pairs of key and label: the key "default" is what on_action later
        // compares, and the label is for the user.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(
            &actions, "s",
            notification.action_label.empty() ? "Open" : notification.action_label.c_str());
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon.c_str()));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
        // Takes over the contents of both builders; the result is a floating reference that the
        // call below consumes, so nothing here is unreferenced. The 0 asks for a new notification
        // instead of replacing one, and -1 leaves the display time to the service.
        GVariant* parameters =
            g_variant_new("(susssasa{sv}i)", kAppName, 0u, icon.c_str(), notification.title.c_str(),
                          notification.body.c_str(), &actions, &hints, -1);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (!reply) {
            std::string reason = error ? error->message : "no answer";
            g_clear_error(&error);
            throw CommandError("the notification service refused the notification: " + reason);
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        std::lock_guard lock(mutex_);
        // The map is ordered by id, so trimming drops the smallest id first: with ids 1 to 501
        // stored, 1 goes.
        targets_[id] = notification.target;
        while (targets_.size() > kRememberedTargets) targets_.erase(targets_.begin());
        return id;
    }

    void set_click_handler(ClickHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

  private:
    // The bus connection, with the signal subscriptions on the service's own thread.
    GDBusConnection* connection() {
        std::unique_lock lock(mutex_);
        if (bus_) return bus_;
        // A failed start ends with the thread joined, so the next call lands here and tries again
        // with the old error cleared.
        if (!thread_.joinable()) {
            started_ = false;
            start_error_.clear();
            thread_ = std::thread([this] { run(); });
        }
        // Waiting releases mutex_, which run() needs to publish its result; the flag tells a real
        // result from a spurious wake-up.
        ready_.wait(lock, [this] { return started_; });
        if (!bus_) {
            std::string reason = start_error_;
            thread_.join();
            throw CommandError("no notification service is available: " + reason);
        }
        return bus_;
    }

    void run() {
        GMainContext* context = g_main_context_new();
        // Must precede the subscription: GDBus delivers a signal in the context that was the
        // thread's default when it was subscribed.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // A private connection: its signals are dispatched in this thread's context only.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* bus = nullptr;
        if (address) {
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        GMainLoop* loop = nullptr;
        guint subscription = 0;
        {
            std::lock_guard lock(mutex_);
            if (bus) {
                // Losing the session bus must not end the whole process.
                g_dbus_connection_set_exit_on_close(bus, FALSE);
                subscription = g_dbus_connection_signal_subscribe(
                    bus, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr,
                    G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, nullptr);
                loop = g_main_loop_new(context, FALSE);
                loop_ = loop;
                bus_ = bus;
            } else {
                start_error_ = error ? error->message : "no session bus";
            }
            g_clear_error(&error);
            // Set on success and failure alike, since connection() waits for it and then tells the
            // two apart by bus_.
            started_ = true;
        }
        ready_.notify_all();
        if (loop) {
            g_main_loop_run(loop);
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            g_main_loop_unref(loop);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
        auto* service = static_cast<FreedesktopNotifications*>(self);
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (!action || std::string_view(action) != "default") return;
        ClickHandler handler;
        std::string target;
        {
            std::lock_guard lock(service->mutex_);
            auto it = service->targets_.find(id);
            if (it == service->targets_.end()) return;  // another program's notification
            target = it->second;
            handler = service->handler_;
        }
        // Called on copies and without the lock, so the handler may call back into this service.
        if (handler) handler(target);
    }

    void stop() {
        GMainLoop* loop = nullptr;
        {
            std::lock_guard lock(mutex_);
            loop = loop_;
        }
        if (loop) g_main_loop_quit(loop);
        // The lock is already released, because a click being handled may need it before the loop
        // can end. There is no thread to join if nothing was ever shown or the start failed.
        if (thread_.joinable()) thread_.join();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::thread thread_;
    bool started_ = false;
    std::string start_error_;
    GDBusConnection* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
    ClickHandler handler_;
    std::map<std::uint32_t, std::string> targets_;
};

}  // namespace

std::shared_ptr<notifications::NotificationService> desktop_notification_service() {
    return std::make_shared<FreedesktopNotifications>();
}

}  // namespace quorvel::platform
