#pragma once

#include "updater/updater.hpp"

namespace quorvel::platform {

// The updater's Linux part: a Debian package is handed to the package installer behind the
// system's privilege prompt, and the app starts again once it is installed.
//
// Test hooks, honoured only when the process is driven by WebDriver (`automation`) or built
// for development: QUORVEL_UPDATE_INSTALL_CAPTURE=<file> writes the installer command as JSON
// to the file instead of running it (the process still ends with status 0);
// QUORVEL_UPDATE_ENDPOINT and QUORVEL_UPDATE_PUBKEY replace the built-in endpoint and key,
// and a plain http endpoint on this machine is accepted.
updater::UpdaterPlatform linux_updater_platform(bool automation);

}  // namespace quorvel::platform
