#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::platform {

// What changes when WebDriver drives the app (the app was started for automation).

// Test hook: QUORVEL_API_BASE_URL replaces the cloud API address the front end was built
// with (the policy's connect-src still applies). Adds the script that tells the page.
void add_automation_scripts(WebKitUserContentManager* manager);

// Lets WebDriver sessions drive `context`; a session's new window is `*view` (read when the
// session asks, so the view may be made after this call).
void allow_automation(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace quorvel::platform
