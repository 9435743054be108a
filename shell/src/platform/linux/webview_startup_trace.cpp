#include "platform/linux/webview_startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::platform {

namespace {
// Milliseconds since the kernel started this process (exec and loading included).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start_s) * 1000.0;
        }
    }
    return 0;
}

void poll_mounted(WebKitWebView* view);

void on_frame_answer(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
    bool mounted = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (mounted) {
        startup_trace("first-frame");
    } else {
        g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                poll_mounted(WEBKIT_WEB_VIEW(data));
                return G_SOURCE_REMOVE;
            },
            view);
    }
}

void poll_mounted(WebKitWebView* view) {
    static const char* kScript =
        "return document.querySelector('#app > *') === null ? false : "
        "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true))))";
    webkit_web_view_call_async_javascript_function(view, kScript, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_frame_answer, nullptr);
}
}  // namespace

bool startup_trace_enabled() {
    static const bool enabled = std::getenv("QUORVEL_STARTUP_TRACE") != nullptr;
    return enabled;
}

void startup_trace(const char* event) {
    if (!startup_trace_enabled()) return;
    std::fprintf(stderr, "startup-trace %.0f %s\n", ms_since_process_start(), event);
    std::fflush(stderr);
}

void trace_first_frame(WebKitWebView* view) {
    if (!startup_trace_enabled()) return;
    poll_mounted(view);
}

}  // namespace quorvel::platform
