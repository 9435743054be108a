#pragma once

#include "core/platform.hpp"
#include "core/plugin.hpp"

namespace quorvel {

// Registers the shell's plugins in their start-up order: opener, process, updater, log,
// SQL (the log is open before the database is opened and migrated), then the own
// commands. Shared by the desktop app and the headless host.
void add_standard_plugins(PluginSet& plugins, const PlatformHooks& hooks);

}  // namespace quorvel
