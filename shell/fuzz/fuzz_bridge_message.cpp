// A message of the page's bridge, through decoding, the permission check and the argument
// accessors that handlers use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bridge_message.hpp"
#include "core/router.hpp"

namespace {

// Turns each input into a bridge message and, if it decodes, takes it through the permission check
// and into a small handler that reads its arguments and returns them as a result. The result is
// then written out as JSON, with invalid UTF-8 replaced instead of raising an exception. One
// router, filled with handlers on the first input, serves all later ones, so a handler that kept
// state would make a result depend on earlier inputs. Channel messages go to a sink that drops
// them.
struct DiscardingSink : quorvel::ChannelSink {
    void deliver(std::uint64_t, std::string) override {}
};

// Both objects are built on the first call. The pool comes before the router that is given it, so
// it is also destroyed after it.
quorvel::CommandRouter& router() {
    static quorvel::ThreadPool workers(1);
    static quorvel::CommandRouter instance(
        quorvel::AccessControl(quorvel::main_window_permissions()), workers);
    return instance;
}

// Handlers for the permitted commands that read their members the way the real ones do.
void register_handlers(quorvel::CommandRouter& target) {
    using quorvel::CommandContext;
    using quorvel::CommandOutput;
    for (auto plugin : {"sql", "opener", "process", "updater"}) target.register_plugin(plugin);
    auto sql = [](CommandContext& call) {
        auto db = call.optional_text("db");
        auto query = call.optional_text("query");
        const auto& values = call.optional_array("values");
        return CommandOutput::value(quorvel::Json::array(
            {db.value_or(""), query.value_or(""),
             values.dump(-1, ' ', false, quorvel::Json::error_handler_t::replace)}));
    };
    for (auto name :
         {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close"})
        target.register_command(name, sql);
    target.register_command("plugin:opener|open_url", [](CommandContext& call) {
        return CommandOutput::value(call.require_string("url") +
                                    call.optional_string("with").value_or(""));
    });
    target.register_command("plugin:process|exit", [](CommandContext& call) {
        return CommandOutput::value(call.require_int("code"));
    });
    // Sends one message and ends the channel before reading "rid", so the channel is used even
    // when that argument turns out to be missing.
    target.register_command("plugin:updater|download", [](CommandContext& call) {
        auto channel = call.require_channel("onEvent");
        channel.send(call.optional_int("timeout").value_or(0));
        channel.end();
        return CommandOutput::value(call.require_int("rid"));
    });
    target.register_command("plugin:updater|check", [](CommandContext& call) {
        auto flag = call.optional_bool("allowDowngrades");
        return CommandOutput::value(call.optional_array("headers").size() + (flag ? 1 : 0));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initializer runs once per process, so the handlers are not registered again for
    // each input.
    static bool ready = [] {
        register_handlers(router());
        return true;
    }();
    (void)ready;
    auto decoded =
        quorvel::decode_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded.call) return 0;
    const quorvel::Caller caller{"main", true};
    auto& call = *decoded.call;
    // A true result here means refusal, so a command that the permissions do not cover never
    // reaches run.
    if (router().check(caller, call.command, call.args)) return 0;
    auto result = router().run(call.command, call.args, std::make_shared<DiscardingSink>());
    // The answer the transport would send.
    (void)quorvel::Json(result.payload)
        .dump(-1, ' ', false, quorvel::Json::error_handler_t::replace);
    return 0;
}
