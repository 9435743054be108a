#pragma once

#include <memory>

#include "core/platform.hpp"
#include "core/plugin.hpp"
#include "core/router.hpp"
#include "core/thread_pool.hpp"

namespace quorvel {

// The command router and the plugins of a shell process: the same for the desktop app and
// the headless host, so a request gets the same answer from both.
struct ShellCore {
    std::unique_ptr<CommandRouter> router;
    PluginSet plugins;
};

// Installs the platform's services behind the plugins (the Secret Service store, the package
// installer), makes the router with the main window's permission set on `workers` and
// registers the plugins in their start-up order. `automation`: WebDriver drives the app.
void build_shell_core(ShellCore& core, ThreadPool& workers, const PlatformHooks& hooks,
                      bool automation);

// Sets the plugins up in registration order: the log is open before the database.
void setup_shell_plugins(ShellCore& core, const AppPaths& paths);

}  // namespace quorvel
