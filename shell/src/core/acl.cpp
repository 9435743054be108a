/*
 * Holds a fixed list of commands that a window may call and answers two questions about a call: is
 * there an entry for this command and window, and does its argument lie within that entry's scope.
 * A caller first looks up the entry with find, then passes that entry and the call's JSON
 * arguments to check_scope, which tests one named argument against glob patterns. The lookup is by
 * exact text, so a command without an entry yields null, and globbing applies to argument values
 * alone. Nothing here changes the list after it is built.
 */
#include "core/acl.hpp"

#include <array>
#include <vector>

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 4> kOpenUrlScope = {"mailto:*", "tel:*", "http://*",
                                                           "https://*"};

// Builds an entry from the command name alone; an entry that needs a scope is written out in full,
// as the one for opening URLs is.
constexpr PermissionEntry core(std::string_view command) {
    return {command};
}

// Own commands, the framework's default read-only facilities, then the plugins.
const std::vector<PermissionEntry>& permission_table() {
    // Built once, on the first call, and kept in static storage, so spans over it and pointers
    // into it stay usable after the function returns.
    static const std::vector<PermissionEntry> table = {
        // Own commands.
        core("ai_secret_get"),
        core("ai_secret_set"),
        core("factory_reset_local_data"),
        core("premium_session_get"),
        core("premium_session_set"),
        // app
        core("plugin:app|bundle_type"),
        core("plugin:app|identifier"),
        core("plugin:app|name"),
        core("plugin:app|register_listener"),
        core("plugin:app|remove_listener"),
        core("plugin:app|shell_version"),
        core("plugin:app|version"),
        // event
        core("plugin:event|emit"),
        core("plugin:event|emit_to"),
        core("plugin:event|listen"),
        core("plugin:event|unlisten"),
        // image
        core("plugin:image|from_bytes"),
        core("plugin:image|from_path"),
        core("plugin:image|new"),
        core("plugin:image|rgba"),
        core("plugin:image|size"),
        // menu
        core("plugin:menu|append"),
        core("plugin:menu|create_default"),
        core("plugin:menu|get"),
        core("plugin:menu|insert"),
        core("plugin:menu|is_checked"),
        core("plugin:menu|is_enabled"),
        core("plugin:menu|items"),
        core("plugin:menu|new"),
        core("plugin:menu|popup"),
        core("plugin:menu|prepend"),
        core("plugin:menu|remove"),
        core("plugin:menu|remove_at"),
        core("plugin:menu|set_accelerator"),
        core("plugin:menu|set_as_app_menu"),
        core("plugin:menu|set_as_help_menu_for_nsapp"),
        core("plugin:menu|set_as_window_menu"),
        core("plugin:menu|set_as_windows_menu_for_nsapp"),
        core("plugin:menu|set_checked"),
        core("plugin:menu|set_enabled"),
        core("plugin:menu|set_icon"),
        core("plugin:menu|set_text"),
        core("plugin:menu|text"),
        // path
        core("plugin:path|basename"),
        core("plugin:path|dirname"),
        core("plugin:path|extname"),
        core("plugin:path|is_absolute"),
        core("plugin:path|join"),
        core("plugin:path|normalize"),
        core("plugin:path|resolve"),
        core("plugin:path|resolve_directory"),
        // resources
        core("plugin:resources|close"),
        // tray
        core("plugin:tray|get_by_id"),
        core("plugin:tray|new"),
        core("plugin:tray|remove_by_id"),
        core("plugin:tray|set_icon"),
        core("plugin:tray|set_icon_as_template"),
        core("plugin:tray|set_menu"),
        core("plugin:tray|set_show_menu_on_left_click"),
        core("plugin:tray|set_temp_dir_path"),
        core("plugin:tray|set_title"),
        core("plugin:tray|set_tooltip"),
        core("plugin:tray|set_visible"),
        // webview
        core("plugin:webview|get_all_webviews"),
        core("plugin:webview|internal_toggle_devtools"),
        core("plugin:webview|webview_position"),
        core("plugin:webview|webview_size"),
        // window
        core("plugin:window|available_monitors"),
        core("plugin:window|current_monitor"),
        core("plugin:window|cursor_position"),
        core("plugin:window|get_all_windows"),
        core("plugin:window|inner_position"),
        core("plugin:window|inner_size"),
        core("plugin:window|internal_toggle_maximize"),
        core("plugin:window|is_always_on_top"),
        core("plugin:window|is_closable"),
        core("plugin:window|is_decorated"),
        core("plugin:window|is_enabled"),
        core("plugin:window|is_focused"),
        core("plugin:window|is_fullscreen"),
        core("plugin:window|is_maximizable"),
        core("plugin:window|is_maximized"),
        core("plugin:window|is_minimizable"),
        core("plugin:window|is_minimized"),
        core("plugin:window|is_resizable"),
        core("plugin:window|is_visible"),
        core("plugin:window|monitor_from_point"),
        core("plugin:window|outer_position"),
        core("plugin:window|outer_size"),
        core("plugin:window|primary_monitor"),
        core("plugin:window|scale_factor"),
        core("plugin:window|theme"),
        core("plugin:window|title"),
        // opener, with its URL scope
        PermissionEntry{"plugin:opener|open_url", "main", "url", kOpenUrlScope},
        // process
        core("plugin:process|exit"),
        core("plugin:process|restart"),
        // sql
        core("plugin:sql|load"),
        core("plugin:sql|execute"),
        core("plugin:sql|select"),
        core("plugin:sql|close"),
        // files chosen by the user, and backups of the database
        core("plugin:files|choose"),
        core("plugin:files|read_text"),
        core("plugin:files|write_text"),
        core("plugin:files|release"),
        core("plugin:export|csv_rows"),
        core("plugin:backup|create"),
        core("plugin:backup|auto"),
        core("plugin:backup|inspect"),
        core("plugin:backup|restore"),
        // desktop notifications (follow-up reminders)
        core("plugin:notifications|show"),
        core("plugin:notifications|listen"),
        // updater
        core("plugin:updater|check"),
        core("plugin:updater|download"),
        core("plugin:updater|install"),
        core("plugin:updater|download_and_install"),
    };
    return table;
}

}  // namespace

// The span is a view of the static table, not a copy.
std::span<const PermissionEntry> main_window_permissions() {
    return permission_table();
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, so a '*' in the pattern remains a
        // wildcard even where the text has a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            // The star first takes nothing; resume marks the text position from which it may later
            // be widened.
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star swallows one more character and matching restarts just
            // after it. With "*ab" and "aab", the first 'a' matches, the second fails against 'b',
            // so p returns to 1 and t to 1, and "ab" then matches. Going back to an earlier star
            // is unnecessary, since the latest one can absorb whatever that would have taken.
            p = star + 1;
            // resume grows on each retry, which guarantees that the loop ends.
            t = ++resume;
        } else {
            // With no star seen so far there is nothing to widen, so the first mismatch decides.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so what is left of the pattern may only be stars: "ab*" fits "ab",
    // while "abc" stops at p = 2 of 3 and fails.
    return p == pattern.size();
}

AccessControl::AccessControl(std::span<const PermissionEntry> entries) : entries_(entries) {}

// A linear search in which the first matching entry wins. The pointer refers to the stored entry
// and must not be freed by the caller.
const PermissionEntry* AccessControl::find(std::string_view command,
                                           std::string_view window) const {
    for (const auto& entry : entries_) {
        // Both names must be equal, so a command listed for one window is not found for another.
        if (entry.command == command && entry.window == window) return &entry;
    }
    // Null means that no entry covers this pair of command and window.
    return nullptr;
}

// An empty optional means the arguments are accepted; a string is the refusal text. It judges the
// scope alone and does not check that the entry belongs to the command being called.
std::optional<std::string> AccessControl::check_scope(const PermissionEntry& entry,
                                                      const Json& args) const {
    // An entry without a scope member puts no limit on the arguments, whatever they hold.
    if (entry.scope_member.empty()) return std::nullopt;
    std::string value;
    if (args.is_object()) {
        auto it = args.find(entry.scope_member);
        // A missing member, a non-string one, or arguments that are not an object leave value
        // empty. The empty text still goes through the patterns below, so for the URL scope it is
        // refused rather than skipped.
        if (it != args.end() && it->is_string()) value = it->get<std::string>();
    }
    for (auto pattern : entry.scope_patterns) {
        // One fitting pattern is enough; an entry that names a member but has no patterns refuses
        // every value.
        if (glob_match(pattern, value)) return std::nullopt;
    }
    return "Not allowed to open " + std::string(entry.scope_member) + " " + value;
}

}  // namespace quorvel
