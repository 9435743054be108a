/*
 * Connects the page's show and listen commands to a desktop notification service. Both commands
 * reach the service through a lazy getter, which also sets the click handler on first use. A click
 * travels the other way: it raises the window, even when no page listens, then sends the target to
 * the latest listener's channel. The plugin's mutex covers the service and listener pointers,
 * while each listener has its own lock for its channel.
 */
#include "notifications/notifications_plugin.hpp"

#include <utility>

namespace quorvel::notifications {

namespace {
std::mutex installed_mutex;
std::shared_ptr<NotificationService> installed_service;

// Texts from the page are bounded: a notification is a line or two, never a document.
constexpr std::size_t kMaxTitleBytes = 200;
constexpr std::size_t kMaxBodyBytes = 1000;
constexpr std::size_t kMaxTargetBytes = 200;

// The limit counts bytes, not characters: a title of 150 two-byte letters is 300 bytes and over
// the limit of 200, while exactly 200 bytes pass. A missing optional member becomes an empty
// string.
std::string bounded(const CommandContext& call, std::string_view member, std::size_t limit,
                    bool required) {
    auto text = required ? call.require_string(member)
                         : call.optional_string(member).value_or(std::string());
    if (text.size() > limit) call.fail_argument(member, "the text is too long");
    return text;
}
}  // namespace

void install_notification_service(std::shared_ptr<NotificationService> service) {
    std::lock_guard lock(installed_mutex);
    installed_service = std::move(service);
}

std::shared_ptr<NotificationService> installed_notification_service() {
    std::lock_guard lock(installed_mutex);
    return installed_service;
}

struct NotificationsPlugin::Listener {
    explicit Listener(Channel channel) : channel(std::move(channel)) {}
    std::mutex mutex;
    Channel channel;
};

NotificationsPlugin::NotificationsPlugin(ServiceProvider service,
                                         std::function<void()> present_window)
    : provider_(std::move(service)), present_window_(std::move(present_window)) {}

std::shared_ptr<NotificationService> NotificationsPlugin::service() {
    std::lock_guard lock(mutex_);
    // Runs under mutex_, so two commands at once cannot create two services. A provider that is
    // empty or answers null leaves service_ unset, and the next command tries again.
    if (!service_) {
        service_ = provider_ ? provider_() : nullptr;
        if (!service_) throw CommandError("no notification service is available");
        service_->set_click_handler([this](const std::string& target) { on_click(target); });
    }
    return service_;
}

void NotificationsPlugin::on_click(const std::string& target) {
    if (present_window_) present_window_();
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the listener alive after mutex_ is released, even if a new one replaces
        // it meanwhile.
        listener = listener_;
    }
    if (!listener) return;
    std::lock_guard lock(listener->mutex);
    listener->channel.send(Json{{"target", target}});
}

void NotificationsPlugin::setup(PluginContext& context) {
    auto& router = context.router;
    router.register_command("plugin:notifications|show", [this](CommandContext& call) {
        Notification notification;
        notification.title = bounded(call, "title", kMaxTitleBytes, true);
        notification.body = bounded(call, "body", kMaxBodyBytes, false);
        notification.target = bounded(call, "target", kMaxTargetBytes, false);
        notification.action_label = bounded(call, "actionLabel", kMaxTitleBytes, false);
        auto id = service()->show(notification);
        return CommandOutput::value(Json{{"id", id}});
    });
    router.register_command("plugin:notifications|listen", [this](CommandContext& call) {
        auto listener = std::make_shared<Listener>(call.require_channel("onEvent"));
        service();  // clicks need the service's subscription, also before the first show
        std::shared_ptr<Listener> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(listener_, listener);
        }
        // Taking the old listener's lock lets a send already in progress finish before the channel
        // ends.
        if (previous) {
            std::lock_guard lock(previous->mutex);
            previous->channel.end();
        }
        return CommandOutput::null();
    });
}

}  // namespace quorvel::notifications
