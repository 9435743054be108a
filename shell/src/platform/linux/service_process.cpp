// Opening links and ending or restarting the process, without a window.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/command.hpp"
#include "core/platform.hpp"
#include "files/files_plugin.hpp"
#include "log/log.hpp"
#include "platform/linux/service_process.hpp"

namespace quorvel::platform {

void open_url_with_default_handler(const std::string& url, const std::optional<std::string>& with) {
    GError* error = nullptr;
    if (with && !with->empty()) {
        // A named program: started directly with the URL as its only argument (no shell).
        gchar* argv[] = {const_cast<gchar*>(with->c_str()), const_cast<gchar*>(url.c_str()),
                         nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                           &error)) {
            std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw CommandError("Failed to open " + url + " with " + *with + ": " + message);
        }
        return;
    }
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw CommandError("Failed to open " + url + ": " + message);
    }
}

std::vector<std::string> current_command_line() {
    std::vector<std::string> arguments;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(cmdline, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

[[noreturn]] void restart_current_process() {
    auto arguments = current_command_line();
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // Close everything but the standard streams so the new image starts clean.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv("/proc/self/exe", argv.data());
    std::_Exit(1);
}

PlatformHooks headless_hooks() {
    PlatformHooks hooks;
    hooks.open_url = open_url_with_default_handler;
    hooks.exit_process = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    hooks.restart_process = [] { restart_current_process(); };
    // Without a window there is no chooser; tests answer it through the test hook.
    hooks.choose_path = [](const FileDialogRequest&) -> std::optional<std::filesystem::path> {
        if (auto answer = files::automation_chooser_answer()) return *answer;
        throw CommandError("no file chooser without a window");
    };
    return hooks;
}

}  // namespace quorvel::platform
