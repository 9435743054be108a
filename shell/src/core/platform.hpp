#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/plugin.hpp"

namespace quorvel {

// What the native file chooser is asked for.
struct FileDialogRequest {
    enum class Mode { open_file, save_file, choose_folder };
    Mode mode = Mode::open_file;
    std::string title;                  // in the interface language, from the page
    std::string suggested_name;         // save_file: the proposed file name
    std::string filter_name;            // label of the file filter ("CSV files"), may be empty
    std::vector<std::string> patterns;  // glob patterns of the filter ("*.csv")
    std::filesystem::path initial_folder;
};

// Operating-system services the portable core asks for. Each platform layer fills them
// (shell/src/platform/<os>/); tests fill them with fakes.
struct PlatformHooks {
    // Hands a URL to the default handler of its scheme, or to the program `with`.
    std::function<void(const std::string& url, const std::optional<std::string>& with)> open_url;
    // Ends the process with the status after the event loop's clean-up.
    std::function<void(int code)> exit_process;
    // Ends the process and starts the same executable with the same arguments.
    std::function<void()> restart_process;
    // Shows the native file chooser and waits for the user's answer: the chosen path, or
    // nullopt when the user cancelled. Called on a worker thread; throws CommandError when
    // no chooser can be shown.
    std::function<std::optional<std::filesystem::path>(const FileDialogRequest&)> choose_path;
    // Deletes everything the running web view stored for the app (local storage, caches,
    // cookies); throws with the reason. Without it the factory reset deletes the web view's
    // folders itself, which is right only when no web view is running.
    std::function<void()> clear_web_storage;
    // Raises the main window (a click on one of the app's desktop notifications); may be
    // called from any thread.
    std::function<void()> present_window;
};

namespace platform {
// Resolves the per-user folders without creating them.
AppPaths resolve_app_paths();
// Hooks for a process without a window (the headless host).
PlatformHooks headless_hooks();
}  // namespace platform

}  // namespace quorvel
