// The window's bridge and the headless host answer the same request with the same reply:
// each transport runs a table of requests against the standard plugins of a fresh data
// folder, and the host's answer is the window's reply with the request's id in front.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/app_identity.hpp"
#include "core/bridge_message.hpp"
#include "core/router.hpp"
#include "log/log.hpp"
#include "plugins/standard_plugins.hpp"
#include "secrets/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

struct Request {
    std::string label;
    std::string cmd;
    std::string args;         // JSON text; empty: no `args` member
    std::string reply_start;  // what the window's reply begins with
};

const std::string kDeep = std::string(1000, '[') + std::string(1000, ']');

const std::vector<Request>& requests() {
    static const std::vector<Request> table = {
        {"version", "plugin:app|version", "",
         R"({"ok":true,"result":")" + std::string(identity::kVersion) + R"("})"},
        {"load", "plugin:sql|load", R"({"db":"sqlite:tradewisp.db"})",
         R"({"ok":true,"result":"sqlite:tradewisp.db"})"},
        {"execute", "plugin:sql|execute",
         R"j({"db":"sqlite:tradewisp.db","query":"CREATE TABLE t (id INTEGER PRIMARY KEY, v)","values":[]})j",
         R"({"ok":true,"result":[0,)"},
        {"insert", "plugin:sql|execute",
         R"j({"db":"sqlite:tradewisp.db","query":"INSERT INTO t (v) VALUES ($1), ($2)","values":["ä \"q\"", {"j":[1,2.5,null]}]})j",
         R"({"ok":true,"result":[2,2]})"},
        {"select", "plugin:sql|select",
         R"({"db":"sqlite:tradewisp.db","query":"SELECT id, v, NULL AS z, 1.5 AS f FROM t ORDER BY id","values":[]})",
         R"({"ok":true,"result":[{)"},
        {"sql error", "plugin:sql|select",
         R"({"db":"sqlite:tradewisp.db","query":"SELEC nonsense","values":[]})",
         R"({"ok":false,"error":"error returned from database)"},
        {"database not loaded", "plugin:sql|select",
         R"({"db":"sqlite:other.db","query":"SELECT 1","values":[]})", R"({"ok":false,"error":)"},
        {"args not an object", "plugin:sql|select", R"("x")", R"({"ok":false,"error":)"},
        {"missing member", "plugin:sql|execute", R"({"db":"sqlite:tradewisp.db"})",
         R"({"ok":false,"error":)"},
        {"not allowed", "plugin:log|log", R"({"level":1,"message":"x"})",
         R"({"ok":false,"error":"Command plugin:log|log not allowed by ACL"})"},
        {"unknown plugin", "plugin:nope|x", "{}",
         R"({"ok":false,"error":"plugin nope not found"})"},
        {"own command", "ai_secret_get", R"({"key":"openai_api_key"})",
         "{\"ok\":true,\"result\":\"sk-\xc3\xa9\"}"},
        {"own command refused", "ai_secret_get", R"({"key":"hf"})",
         R"({"ok":false,"error":"invalid secret key"})"},
        {"url outside the scope", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
         R"({"ok":false,"error":)"},
    };
    return table;
}

std::string message_text(const Request& request) {
    std::string text = R"({"cmd":)" + Json(request.cmd).dump();
    if (!request.args.empty()) text += R"(,"args":)" + request.args;
    return text + "}";
}

class RecordingSink : public ChannelSink {
  public:
    void deliver(std::uint64_t, std::string) override {}
};

// Runs every request of the table, one after the other, through one transport of a fresh
// shell: `send(router, index, text, done)` answers through `done`.
template <typename Send>
std::vector<std::string> run_table(Send send) {
    testing::TempDir root("quorvel-replies");
    AppPaths paths{root.path / "data", root.path / "logs"};
    auto store = std::make_shared<secrets::MemorySecretStore>();
    store->set("openai_api_key", "sk-\xc3\xa9");
    secrets::install_platform_store(store);
    std::vector<std::string> replies;
    {
        ThreadPool workers(2);
        CommandRouter router(AccessControl(main_window_permissions()), workers);
        PluginSet plugins;
        add_standard_plugins(plugins, PlatformHooks{});
        PluginContext context{router, paths};
        plugins.setup_all(context);
        for (std::size_t i = 0; i < requests().size(); ++i) {
            std::promise<std::string> answered;
            send(router, i, message_text(requests()[i]),
                 [&answered](std::string reply) { answered.set_value(std::move(reply)); });
            replies.push_back(answered.get_future().get());
        }
        router.run("plugin:sql|close", Json::object(), nullptr);
        workers.shutdown();
    }
    secrets::install_platform_store(nullptr);
    log::uninstall();
    return replies;
}

TEST(BridgeReplies, WindowAndHostAnswerEveryRequestWithTheSameBytes) {
    const Caller caller{std::string(kMainWindowLabel), true};
    auto window = run_table([&](CommandRouter& router, std::size_t, const std::string& text,
                                std::function<void(std::string)> done) {
        dispatch_bridge_message(router, caller, text, std::make_shared<RecordingSink>(),
                                std::move(done));
    });
    auto host = run_table([&](CommandRouter& router, std::size_t index, const std::string& text,
                              std::function<void(std::string)> done) {
        // Numbers and texts as ids: {"id": ..., "cmd": ..., "args": ...}.
        Json id = index % 2 == 0 ? Json(index) : Json("r" + std::to_string(index));
        std::string line = R"({"id":)" + id.dump() + "," + text.substr(1);
        dispatch_host_line(
            router, caller, line, [](const Json&) { return std::make_shared<RecordingSink>(); },
            std::move(done));
    });
    ASSERT_EQ(window.size(), requests().size());
    ASSERT_EQ(host.size(), requests().size());
    for (std::size_t i = 0; i < requests().size(); ++i) {
        const auto& request = requests()[i];
        EXPECT_TRUE(window[i].starts_with(request.reply_start))
            << request.label << ": " << window[i];
        Json id = i % 2 == 0 ? Json(i) : Json("r" + std::to_string(i));
        EXPECT_EQ(host[i], R"({"id":)" + id.dump() + "," + window[i].substr(1)) << request.label;
    }
}

// A request refused while it is read, before it reaches the router: both answer it as any
// other reply, the host with the request's id in front.
TEST(BridgeReplies, ARequestRefusedWhileReadIsAnsweredAlikeInBoth) {
    ThreadPool workers(1);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    const Caller caller{std::string(kMainWindowLabel), true};
    const std::string args =
        R"({"db":"sqlite:tradewisp.db","query":"SELECT $1","values":)" + kDeep + "}";
    std::string window, host;
    dispatch_bridge_message(router, caller, R"({"cmd":"plugin:sql|select","args":)" + args + "}",
                            nullptr, [&](std::string reply) { window = std::move(reply); });
    dispatch_host_line(
        router, caller, R"({"id":3,"cmd":"plugin:sql|select","args":)" + args + "}",
        [](const Json&) { return nullptr; }, [&](std::string answer) { host = std::move(answer); });
    const std::string error =
        "invalid args `values` for command `plugin:sql|select`: nested deeper than 256 levels";
    EXPECT_EQ(window, R"({"ok":false,"error":")" + error + R"("})");
    EXPECT_EQ(host, R"({"id":3,)" + window.substr(1));
    workers.shutdown();
}

}  // namespace
}  // namespace quorvel
