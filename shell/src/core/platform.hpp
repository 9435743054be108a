#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/plugin.hpp"

namespace quorvel {

// Operating-system services the portable core asks for. Each platform layer fills them
// (shell/src/platform/<os>/); tests fill them with fakes.
struct PlatformHooks {
    // Hands a URL to the default handler of its scheme, or to the program `with`.
    std::function<void(const std::string& url, const std::optional<std::string>& with)> open_url;
    // Ends the process with the status after the event loop's clean-up.
    std::function<void(int code)> exit_process;
    // Ends the process and starts the same executable with the same arguments.
    std::function<void()> restart_process;
    // Deletes everything the running web view stored for the app (local storage, caches,
    // cookies); throws with the reason. Without it the factory reset deletes the web view's
    // folders itself, which is right only when no web view is running.
    std::function<void()> clear_web_storage;
};

namespace platform {
// Resolves the per-user folders without creating them.
AppPaths resolve_app_paths();
// Hooks for a process without a window (the headless host).
PlatformHooks headless_hooks();
}  // namespace platform

}  // namespace quorvel
