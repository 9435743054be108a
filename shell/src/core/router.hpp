#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/acl.hpp"
#include "core/command.hpp"
#include "core/resources.hpp"
#include "core/thread_pool.hpp"

namespace quorvel {

// Who sent a call. The transport fills it from what it can verify.
struct Caller {
    std::string window_label;
    bool trusted_page = false;  // main frame of a page served from the embedded assets
};

// Looks commands up, enforces the permission set and runs handlers on the worker pool.
class CommandRouter {
  public:
    CommandRouter(AccessControl acl, ThreadPool& workers);

    // A plugin must be registered before its commands ("sql" for "plugin:sql|load").
    void register_plugin(std::string name);
    // Runs the plugin's commands on `threads` workers of their own instead of the shared
    // pool: a plugin whose commands wait (on a locked database) then never holds up the
    // commands of other plugins.
    void use_own_workers(std::string_view plugin, std::size_t threads);
    void register_command(std::string name, CommandHandler handler);

    ResourceTable& resources() { return resources_; }

    // Checks the call and runs it on the worker pool; `done` is called exactly once,
    // on a worker thread, or on the calling thread when the call is refused.
    void invoke(const Caller& caller, std::string command, Json args,
                std::shared_ptr<ChannelSink> channels, std::function<void(CommandResult)> done);

    // The checks alone: the refusal text, or nothing when the call may run.
    std::optional<std::string> check(const Caller& caller, std::string_view command,
                                     const Json& args) const;

    // Runs the handler on the current thread (used by tests and benchmarks).
    CommandResult run(const std::string& command, const Json& args,
                      std::shared_ptr<ChannelSink> channels);

  private:
    AccessControl acl_;
    ThreadPool& workers_;
    ResourceTable resources_;
    mutable std::shared_mutex mutex_;
    std::set<std::string, std::less<>> plugins_;
    std::unordered_map<std::string, CommandHandler> handlers_;
    // Destroyed before the rest: their queued calls still run and may use the above.
    std::map<std::string, std::unique_ptr<ThreadPool>, std::less<>> own_workers_;
};

// The label and origin the shell trusts.
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace quorvel
