/*
 * Probes the driver files, session variables and DRM nodes, and turns the findings into WebKit
 * environment variables. A separate check recognises a launch under WebDriver.
 */
#include "platform/linux/webview_workarounds.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace quorvel::platform {

namespace {
bool nvidia_driver_loaded() {
    // With an error code, a path that can't be examined counts as absent instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists("/proc/driver/nvidia/version", ignored) ||
           std::filesystem::exists("/sys/module/nvidia", ignored);
}

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (session && std::string_view(session) == "wayland");
}
}  // namespace

bool software_gl_only(const char* dri_folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dri_folder, error);
    // A missing or unreadable folder counts as having no render node. A folder with card0 and
    // renderD128 gives false, one with card0 alone gives true.
    if (error) return true;
    for (const auto& entry : entries) {
        if (entry.path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

void apply_webkit_workarounds() {
    if (nvidia_driver_loaded() || wayland_session()) {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
    if (software_gl_only()) {
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    }
}

// Both signs are required: a non-empty inspector address in the environment and the flag among the
// arguments after the program name.
bool started_by_webdriver(int argc, char** argv) {
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (!server || !*server) return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    }
    return false;
}

}  // namespace quorvel::platform
