#include "platform/linux/webview_startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The page counts as drawn when the main area holds a view and nothing in it is still
// loading (aria-busy); the frame after next is then on screen. Until the page's document
// exists the answer is false (asked again shortly); then one call watches the document
// until it is drawn. The answer lists the page's own milestones ("quorvel:" marks, when
// the document and each of its files arrived) as "<ms> page:<name>" lines, in milliseconds
// since `origin` (the process start, in ms since the epoch).
constexpr const char* kDrawnScript = R"(
if (!location.href.startsWith('quorvel:') || !document.getElementById('app')) return false;
const drawn = () => {
  const main = document.querySelector('#app [data-testid="main"]');
  return !!main && main.firstElementChild !== null && !main.querySelector('[aria-busy="true"]');
};
const milestones = () => {
  const at = (ms) => Math.round(performance.timeOrigin + ms - origin);
  const lines = [];
  const page = performance.getEntriesByType('navigation')[0];
  if (page) lines.push(`${at(page.responseEnd)} page:document`);
  for (const paint of performance.getEntriesByType('paint'))
    lines.push(`${at(paint.startTime)} page:${paint.name}`);
  for (const file of performance.getEntriesByType('resource'))
    lines.push(`${at(file.responseEnd)} page:file:${new URL(file.name).pathname}`);
  for (const mark of performance.getEntriesByType('mark'))
    if (mark.name.startsWith('quorvel:')) lines.push(`${at(mark.startTime)} page:${mark.name.slice(8)}`);
  return lines.sort((a, b) => parseInt(a) - parseInt(b)).join('\n');
};
return new Promise((done) => {
  const finish = () => requestAnimationFrame(() => requestAnimationFrame(() => done(milestones())));
  if (drawn()) return finish();
  const watcher = new MutationObserver(() => {
    if (!drawn()) return;
    watcher.disconnect();
    finish();
  });
  watcher.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
});
)";

double process_start_epoch_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6 - ms_since_process_start();
}

// After the first frame, the benchmarks may ask for views to be opened one after the other
// (QUORVEL_STARTUP_TRACE_VISIT, paths separated by commas), each through its sidebar link.
struct Trace {
    WebKitWebView* view;
    std::vector<std::string> visits;
    bool first_frame = false;
    std::size_t next = 0;
};

void poll_drawn(Trace* trace);

void poll_later(Trace* trace) {
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            poll_drawn(static_cast<Trace*>(data));
            return G_SOURCE_REMOVE;
        },
        trace);
}

// "<ms> <event>" lines -> "startup-trace <ms> <event>" lines.
std::string prefixed(const std::string& lines) {
    std::string out;
    std::istringstream text(lines);
    for (std::string line; std::getline(text, line);) {
        if (!out.empty()) out += '\n';
        out += "startup-trace " + line;
    }
    return out;
}

void open_next(Trace* trace) {
    if (trace->next >= trace->visits.size()) {
        if (!trace->visits.empty()) startup_trace("visits-done");
        delete trace;
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "path", "s", trace->visits[trace->next].c_str());
    webkit_web_view_call_async_javascript_function(
        trace->view,
        "const link = document.querySelector(`#app nav a[href=\"${path}\"]`);"
        "if (link) link.click();",
        -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    poll_later(trace);
}

// True when the view shows the path that was opened last.
bool at_path(WebKitWebView* view, const std::string& wanted) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string_view current = uri ? uri : "";
    auto scheme_end = current.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto slash = current.find('/', scheme_end + 3);
    if (slash == std::string_view::npos) return false;
    // The settings view names its active section in the fragment; only the path counts.
    std::string_view path = current.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    return path == wanted;
}

void on_drawn_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* trace = static_cast<Trace*>(data);
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    bool drawn = value && jsc_value_is_string(value);
    std::string page_marks;
    if (drawn) {
        gchar* text = jsc_value_to_string(value);
        page_marks = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    if (drawn && trace->first_frame) drawn = at_path(trace->view, trace->visits[trace->next]);
    if (!drawn) {
        poll_later(trace);
        return;
    }
    if (!trace->first_frame) {
        trace->first_frame = true;
        // The page's milestones carry their own times; they come before "first-frame".
        if (startup_trace_enabled() && !page_marks.empty())
            std::fprintf(stderr, "%s\n", prefixed(page_marks).c_str());
        startup_trace("first-frame");
    } else {
        startup_trace(("visited:" + trace->visits[trace->next]).c_str());
        ++trace->next;
    }
    open_next(trace);
}

void poll_drawn(Trace* trace) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "origin", "d", process_start_epoch_ms());
    webkit_web_view_call_async_javascript_function(trace->view, kDrawnScript, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, on_drawn_answer, trace);
}

std::vector<std::string> visit_paths() {
    std::vector<std::string> paths;
    const char* list = std::getenv("QUORVEL_STARTUP_TRACE_VISIT");
    std::istringstream text(list ? list : "");
    for (std::string path; std::getline(text, path, ',');) {
        if (!path.empty() && path.front() == '/') paths.push_back(path);
    }
    return paths;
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
    poll_drawn(new Trace{view, visit_paths()});
}

}  // namespace quorvel::platform
