// Per-user folders on Linux, following the XDG base directory rules.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app_identity.hpp"
#include "core/platform.hpp"

namespace quorvel::platform {

namespace {
std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return home_dir() / fallback_under_home;
}
}  // namespace

AppPaths resolve_app_paths() {
    AppPaths paths;
    paths.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / identity::kIdentifier;
    paths.log_dir = xdg_dir("XDG_STATE_HOME", ".local/state") / identity::kIdentifier / "logs";
    return paths;
}

}  // namespace quorvel::platform
