#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// Throws CommandError when no handler takes the URL.
void open_url_with_default_handler(const std::string& url, const std::optional<std::string>& with);
std::vector<std::string> current_command_line();
[[noreturn]] void restart_current_process();

}  // namespace quorvel::platform
