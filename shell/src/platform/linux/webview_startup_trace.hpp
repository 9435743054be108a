#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::platform {

// Start-up timing for benchmarks, on only when QUORVEL_STARTUP_TRACE is set: prints
// "startup-trace <ms since process start> <event>" lines on stderr. `trace_first_frame`
// adds "first-frame" two animation frames after the main area shows a view with nothing
// loading in it; with QUORVEL_STARTUP_TRACE_VISIT="/leads,/help" it then opens those views
// through their sidebar links, one after the other, adding "visited:<path>" after each
// one's frame and "visits-done" at the end.
bool startup_trace_enabled();
void startup_trace(const char* event);
void trace_first_frame(WebKitWebView* view);

}  // namespace quorvel::platform
