#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/plugin.hpp"

namespace quorvel::notifications {

// One desktop notification. `target` names what a click opens in the page ("lead:<id>",
// "agenda"); the page chooses it and receives it back unchanged.
struct Notification {
    std::string title;
    std::string body;
    std::string target;
    std::string action_label;  // accessible name of the default action, in the page's language
};

// The desktop's notification service. Implementations are safe to call from any thread;
// `show` may block on the service and is called on command workers only.
class NotificationService {
  public:
    using ClickHandler = std::function<void(const std::string& target)>;
    virtual ~NotificationService() = default;
    // Shows the notification and answers the service's id for it; throws CommandError when
    // there is no service or it refuses.
    virtual std::uint32_t show(const Notification& notification) = 0;
    // Called (on a thread of the service's own) with the target of a clicked notification.
    virtual void set_click_handler(ClickHandler handler) = 0;
};

// The platform's service, installed by the executable before the plugins are set up.
void install_notification_service(std::shared_ptr<NotificationService> service);
std::shared_ptr<NotificationService> installed_notification_service();

// "plugin:notifications|show" {title, body, target, actionLabel} -> {id}
// "plugin:notifications|listen" {onEvent} -> null; each click then sends {target} on the
//   channel of the latest listener (a reloaded page listens again and replaces the old one).
class NotificationsPlugin : public Plugin {
  public:
    using ServiceProvider = std::function<std::shared_ptr<NotificationService>()>;
    NotificationsPlugin(ServiceProvider service, std::function<void()> present_window);

    std::string_view name() const override { return "notifications"; }
    void setup(PluginContext& context) override;

  private:
    struct Listener;
    std::shared_ptr<NotificationService> service();
    void on_click(const std::string& target);

    ServiceProvider provider_;
    std::function<void()> present_window_;
    std::mutex mutex_;
    std::shared_ptr<NotificationService> service_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace quorvel::notifications
