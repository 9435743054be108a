#pragma once

#include <memory>

#include "notifications/notifications_plugin.hpp"

namespace quorvel::platform {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Clicks
// (the "default" action) arrive on a thread of the service's own with its own main context,
// never on the GTK main thread.
std::shared_ptr<notifications::NotificationService> desktop_notification_service();

}  // namespace quorvel::platform
