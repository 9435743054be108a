#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quorvel {

// One granted command: its full name, the window allowed to call it and, for
// commands with a URL scope, the argument member and the patterns it must match.
struct PermissionEntry {
    std::string_view command;
    std::string_view window = "main";
    std::string_view scope_member = {};
    std::span<const std::string_view> scope_patterns = {};
};

// The permission set of the main window, as data.
std::span<const PermissionEntry> main_window_permissions();

// Glob match where "*" matches any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

class AccessControl {
  public:
    explicit AccessControl(std::span<const PermissionEntry> entries);

    const PermissionEntry* find(std::string_view command, std::string_view window) const;
    // Checks the scope of an allowed entry against the call's arguments;
    // returns the refusal text when the scope is not met.
    std::optional<std::string> check_scope(const PermissionEntry& entry, const Json& args) const;

  private:
    std::span<const PermissionEntry> entries_;
};

}  // namespace quorvel
