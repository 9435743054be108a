/*
 * Connects small page commands to the platform hooks, the logger and the identity constants. Each
 * setup registers handlers on the context's router; a handler reads its arguments from the call,
 * acts, and returns a value or null.
 */
#include "plugins/basic_plugins.hpp"

#include "core/app_identity.hpp"

namespace quorvel {

void OpenerPlugin::setup(PluginContext& context) {
    // The handler holds its own copy of the hooks, so it doesn't refer back to the plugin object.
    context.router.register_command(
        "plugin:opener|open_url", [hooks = hooks_](CommandContext& call) {
            auto url = call.require_string("url");
            auto with = call.optional_string("with");
            // A platform may leave this hook empty; calling an empty std::function would throw
            // bad_function_call, so the page gets a readable error instead.
            if (!hooks.open_url) throw CommandError("opening links is not supported here");
            hooks.open_url(url, with);
            return CommandOutput::null();
        });
}

void ProcessPlugin::setup(PluginContext& context) {
    context.router.register_command("plugin:process|exit", [hooks = hooks_](CommandContext& call) {
        auto code = call.optional_int("code").value_or(0);
        hooks.exit_process(static_cast<int>(code));
        return CommandOutput::null();
    });
    context.router.register_command("plugin:process|restart", [hooks = hooks_](CommandContext&) {
        hooks.restart_process();
        return CommandOutput::null();
    });
}

void LogPlugin::setup(PluginContext& context) {
    // The logger is installed during setup, not on the first command, so plugins set up after this
    // one can already write to the file.
    log::install(
        std::make_shared<log::RotatingFile>(context.paths.log_dir, identity::kLogFileName));
    context.router.register_command("plugin:log|log", [](CommandContext& call) {
        auto message = call.require_string("message");
        auto level = call.optional_int("level").value_or(3);
        // Only two severities are kept: 5 and above is an error, everything lower a warning. A
        // call without a level counts as 3 and so becomes a warning.
        log::write(level >= 5 ? log::Level::error : log::Level::warn, "webview", message);
        return CommandOutput::null();
    });
}

void AppInfoPlugin::setup(PluginContext& context) {
    // These three handlers take no arguments and copy constants into new strings, so their answers
    // can't change while the process runs.
    context.router.register_command("plugin:app|version", [](CommandContext&) {
        return CommandOutput::value(std::string(identity::kVersion));
    });
    context.router.register_command("plugin:app|name", [](CommandContext&) {
        return CommandOutput::value(std::string(identity::kProductName));
    });
    context.router.register_command("plugin:app|identifier", [](CommandContext&) {
        return CommandOutput::value(std::string(identity::kIdentifier));
    });
}

}  // namespace quorvel
