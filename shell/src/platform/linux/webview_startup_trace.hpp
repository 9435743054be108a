#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::platform {

// Start-up timing for benchmarks, on only when QUORVEL_STARTUP_TRACE is set: prints
// "startup-trace <ms since process start> <event>" lines on stderr, ending with
// "first-frame" two animation frames after the front end has mounted its frame.
bool startup_trace_enabled();
void startup_trace(const char* event);
void trace_first_frame(WebKitWebView* view);

}  // namespace quorvel::platform
