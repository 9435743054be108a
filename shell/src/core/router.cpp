/*
 * Carries a page's call from the refusal checks to a handler on a worker thread. invoke asks check
 * first and answers a refusal at once; otherwise it picks the plugin's own pool or the shared one
 * and posts run, whose result goes to done. One shared mutex guards the plugin names, handlers and
 * pools: lookups share it, registrations take it alone, and handlers run without it.
 */
#include "core/router.hpp"

#include <exception>
#include <mutex>

namespace quorvel {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";

// "plugin:sql|load" -> "sql"; empty for a bare command name.
std::string_view plugin_of(std::string_view command) {
    if (!command.starts_with(kPluginPrefix)) return {};
    auto rest = command.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    // A plugin command without a bar keeps its whole rest: "plugin:sql" gives "sql".
    return bar == std::string_view::npos ? rest : rest.substr(0, bar);
}
}  // namespace

CommandRouter::CommandRouter(AccessControl acl, ThreadPool& workers)
    : acl_(acl), workers_(workers) {
    register_plugin("resources");
    register_command("plugin:resources|close", [](CommandContext& call) {
        auto rid = call.require_int("rid");
        if (!call.resources().close(rid))
            throw CommandError("resource id " + std::to_string(rid) + " is invalid");
        return CommandOutput::null();
    });
}

void CommandRouter::register_plugin(std::string name) {
    std::unique_lock lock(mutex_);
    plugins_.insert(std::move(name));
}

void CommandRouter::use_own_workers(std::string_view plugin, std::size_t threads) {
    // Built before the lock is taken, so starting threads holds up no lookup. If the plugin
    // already has a pool, that one stays and the new one is joined when it goes out of scope.
    auto pool = std::make_unique<ThreadPool>(threads);
    std::unique_lock lock(mutex_);
    auto& slot = own_workers_[std::string(plugin)];
    if (!slot) slot = std::move(pool);
}

void CommandRouter::register_command(std::string name, CommandHandler handler) {
    std::unique_lock lock(mutex_);
    handlers_[std::move(name)] = std::move(handler);
}

std::optional<std::string> CommandRouter::check(const Caller& caller, std::string_view command,
                                                const Json& args) const {
    std::string name(command);
    // Comes before the lookups, so that a caller from another window or page gets the same ACL
    // refusal whether or not the command exists.
    if (caller.window_label != kMainWindowLabel || !caller.trusted_page)
        return "Command " + name + " not allowed by ACL";

    std::shared_lock lock(mutex_);
    auto plugin = plugin_of(command);
    if (command.starts_with(kPluginPrefix) && !plugins_.contains(plugin))
        return "plugin " + std::string(plugin) + " not found";
    // A bare name is looked up before the permissions, a plugin command after them: an
    // unregistered command of a known plugin reads as "not allowed" unless the permission set has
    // an entry for it.
    if (!command.starts_with(kPluginPrefix) && !handlers_.contains(name))
        return "Command " + name + " not found";
    const PermissionEntry* entry = acl_.find(command, caller.window_label);
    if (!entry) return "Command " + name + " not allowed by ACL";
    if (auto refusal = acl_.check_scope(*entry, args)) return refusal;
    if (!handlers_.contains(name)) return "Command " + name + " not found";
    return std::nullopt;
}

void CommandRouter::invoke(const Caller& caller, std::string command, Json args,
                           std::shared_ptr<ChannelSink> channels,
                           std::function<void(CommandResult)> done) {
    if (auto refusal = check(caller, command, args)) {
        done(CommandResult::failure(std::move(*refusal)));
        return;
    }
    // The pointer stays good after the lock is released, because a pool once put in its slot is
    // neither replaced nor removed.
    ThreadPool* workers = &workers_;
    {
        std::shared_lock lock(mutex_);
        if (auto it = own_workers_.find(plugin_of(command)); it != own_workers_.end())
            workers = it->second.get();
    }
    workers->post(
        [this, command = std::move(command), args = std::move(args), channels = std::move(channels),
         done = std::move(done)]() mutable { done(run(command, args, std::move(channels))); });
}

CommandResult CommandRouter::run(const std::string& command, const Json& args,
                                 std::shared_ptr<ChannelSink> channels) {
    // Copied out so that the handler runs without the lock; a slow one would otherwise block
    // registrations.
    CommandHandler handler;
    {
        std::shared_lock lock(mutex_);
        auto it = handlers_.find(command);
        if (it == handlers_.end())
            return CommandResult::failure("Command " + command + " not found");
        handler = it->second;
    }
    // Every command takes one argument object; anything else would read as "no arguments".
    if (!args.is_object()) {
        return CommandResult::failure("invalid args for command `" + command + "`: invalid type: " +
                                      json_type_name(args) + ", expected an object");
    }
    try {
        CommandContext context(command, args, std::move(channels), resources_);
        return CommandResult::success(handler(context).json);
    } catch (const std::exception& error) {
        return CommandResult::failure(error.what());
    } catch (...) {
        return CommandResult::failure("Command " + command + " failed");
    }
}

}  // namespace quorvel
