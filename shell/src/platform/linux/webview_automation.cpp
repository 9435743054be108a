// WebDriver automation of the app: sessions get the one view, and tests may point the page
// at their own cloud server.
#include "platform/linux/webview_automation.hpp"

#include <cstdlib>
#include <string>

#include "build_config.hpp"
#include "core/json.hpp"

namespace quorvel::platform {

namespace {

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer view) {
    // The signal data is the address of the caller's view pointer, not the view itself, so this
    // gives null until that pointer has been assigned.
    return *static_cast<WebKitWebView* const*>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorvel");
    webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor,
                                        build::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Each session emits its own "create-web-view", so the handler is connected per session, with
    // the same address passed on.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), view);
}

}  // namespace

void add_automation_scripts(WebKitUserContentManager* manager) {
    const char* base = std::getenv("QUORVEL_API_BASE_URL");
    // Only an unset variable skips the script; one set to an empty string still defines the
    // property, as "".
    if (!base) return;
    // Dumping through Json quotes and escapes the value, so a"b becomes "a\"b" and stays one
    // string literal. A property defined with only a value is read-only to the page's scripts.
    std::string source = "Object.defineProperty(window, '__quorvelAutomationApiBase', {value: " +
                         Json(std::string(base)).dump() + "});";
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
}

void allow_automation(WebKitWebContext* context, WebKitWebView* const* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The cast only satisfies the untyped signal data; the handlers just read through it. The
    // pointer variable must outlive the sessions.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     const_cast<WebKitWebView**>(view));
}

}  // namespace quorvel::platform
