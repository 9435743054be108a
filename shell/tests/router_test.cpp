/*
 * Drives CommandRouter from the page's side: which calls it refuses and with what text, how it
 * checks arguments, and how answers, resources and channels behave. The fixture registers a few
 * small handlers, and its call() helper turns the callback-style invoke() into a blocking call, so
 * most tests read as request and answer. A successful payload is JSON text, while a refusal is
 * plain text, which is why only successful ones are parsed. The channel test builds its own
 * CommandContext with a recording sink, and the glob test needs no router.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "core/router.hpp"

namespace quorvel {
namespace {

// Keeps delivered texts in arrival order and drops the channel id. The lock covers deliver() only,
// so a test reads messages directly once its sends have returned.
struct RecordingSink : ChannelSink {
    std::mutex mutex;
    std::vector<std::string> messages;
    void deliver(std::uint64_t, std::string message) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
    }
};

class RouterTest : public ::testing::Test {
  protected:
    // Declared before the router, which is constructed with it. Four threads leave room for one
    // handler to block while another call is answered.
    ThreadPool workers{4};
    CommandRouter router{AccessControl(main_window_permissions()), workers};
    // The label and the flag must both be right for a call to be admitted;
    // UntrustedCallersAreRefused changes one at a time.
    Caller main_page{"main", true};

    void SetUp() override {
        router.register_plugin("sql");
        router.register_plugin("log");
        router.register_plugin("opener");
        router.register_command("plugin:sql|select", [](CommandContext& call) {
            return CommandOutput::value(Json{{"query", call.require_string("query")}});
        });
        router.register_command("plugin:log|log",
                                [](CommandContext&) { return CommandOutput::null(); });
        router.register_command("plugin:opener|open_url", [](CommandContext& call) {
            return CommandOutput::value(call.require_string("url"));
        });
    }

    // Sends one command through the full invoke() path and blocks until its answer arrives. The
    // callback captures the local promise by reference, which holds because the function does not
    // return before get() has the result. An answer that never comes would hang the test, and a
    // second one would make set_value() throw.
    CommandResult call(const std::string& command, Json args, const Caller* caller = nullptr) {
        std::promise<CommandResult> answer;
        router.invoke(caller ? *caller : main_page, command, std::move(args), nullptr,
                      [&](CommandResult result) { answer.set_value(std::move(result)); });
        return answer.get_future().get();
    }
};

TEST_F(RouterTest, PermissionSetHas115Entries) {
    // 104 of the base set, the eight file and backup commands and the two notification ones.
    EXPECT_EQ(main_window_permissions().size(), 115u);
}

// The rows separate stages of the lookup. An unregistered plugin is reported as not found, but an
// unknown command of a registered plugin gets the ACL text. plugin:log|log is refused although
// SetUp registered a handler for it, so registration alone grants nothing. The opener row has an
// allowed command and fails on the URL.
TEST_F(RouterTest, RefusalsUseTheFixedTexts) {
    struct Case {
        std::string command;
        Json args;
        std::string expected;
    } cases[] = {
        {"plugin:nope|x", Json::object(), "plugin nope not found"},
        {"plugin:log|log", Json::object(), "Command plugin:log|log not allowed by ACL"},
        {"plugin:sql|frobnicate", Json::object(),
         "Command plugin:sql|frobnicate not allowed by ACL"},
        {"plugin:resources|close", Json{{"rid", 999}}, "resource id 999 is invalid"},
        {"no_such_command", Json::object(), "Command no_such_command not found"},
        {"plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        EXPECT_FALSE(result.ok) << c.command;
        EXPECT_EQ(result.payload, c.expected) << c.command;
    }
}

TEST_F(RouterTest, OpenerScopeAdmitsTheFourSchemes) {
    for (const char* url :
         {"https://example.org/x", "http://a", "mailto:a@b.c", "tel:+4712345678"}) {
        auto result = call("plugin:opener|open_url", Json{{"url", url}});
        EXPECT_TRUE(result.ok) << url << ": " << result.payload;
    }
}

// The first caller has the wrong label and the second the wrong flag. The command is one that
// main_page may run, so the refusal can only come from the caller.
TEST_F(RouterTest, UntrustedCallersAreRefused) {
    Caller other_window{"settings", true};
    Caller foreign_page{"main", false};
    EXPECT_FALSE(call("plugin:sql|select", Json{{"query", "x"}}, &other_window).ok);
    EXPECT_FALSE(call("plugin:sql|select", Json{{"query", "x"}}, &foreign_page).ok);
}

TEST_F(RouterTest, ArgumentErrorsNameCommandAndMember) {
    auto missing = call("plugin:sql|select", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.payload.find("plugin:sql|select"), std::string::npos);
    EXPECT_NE(missing.payload.find("query"), std::string::npos);

    // The number 5 is not converted to the text "5"; a member of the wrong type is an error just
    // like a missing one.
    auto wrong_type = call("plugin:sql|select", Json{{"query", 5}});
    EXPECT_FALSE(wrong_type.ok);
    EXPECT_NE(wrong_type.payload.find("`query`"), std::string::npos);
}

TEST_F(RouterTest, LooseArgumentsAreRefusedNamingCommandAndMember) {
    // Reads one optional member, so an empty object is a valid call and the refusals below come
    // from the shape of the arguments or from the text itself.
    router.register_command("plugin:sql|close", [](CommandContext& call) {
        return CommandOutput::value(call.optional_text("db").value_or("every database"));
    });
    // A real resource, closed only after the refused calls, to show that a valid id still works
    // then.
    const auto rid = router.resources().add(std::make_shared<int>(7));
    struct Case {
        std::string label;
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"2^63 does not wrap", "plugin:resources|close",
         Json::parse(R"({"rid":9223372036854775808})"),
         "invalid args `rid` for command `plugin:resources|close`: integer 9223372036854775808 is "
         "out of range"},
        {"largest unsigned", "plugin:resources|close",
         Json::parse(R"({"rid":18446744073709551615})"),
         "invalid args `rid` for command `plugin:resources|close`: integer 18446744073709551615 "
         "is out of range"},
        {"whole float past the range", "plugin:resources|close", Json::parse(R"({"rid":1e19})"),
         "invalid args `rid` for command `plugin:resources|close`: integer 1e+19 is out of range"},
        {"2^63 as a float", "plugin:resources|close",
         Json::parse(R"({"rid":9223372036854775808.0})"),
         "invalid args `rid` for command `plugin:resources|close`: integer 9.223372036854776e+18 "
         "is out of range"},
        {"fraction", "plugin:resources|close", Json::parse(R"({"rid":1.5})"),
         "invalid args `rid` for command `plugin:resources|close`: invalid type: a number, "
         "expected an integer"},
        {"args as text", "plugin:sql|close", "x",
         "invalid args for command `plugin:sql|close`: invalid type: a string, expected an object"},
        {"args as array", "plugin:sql|close", Json::array(),
         "invalid args for command `plugin:sql|close`: invalid type: an array, expected an object"},
        {"args null", "plugin:sql|close", nullptr,
         "invalid args for command `plugin:sql|close`: invalid type: null, expected an object"},
        {"NUL in a text",
         "plugin:sql|close",
         {{"db", std::string("sqlite:a.db\0b", 13)}},
         "invalid args `db` for command `plugin:sql|close`: text contains a NUL character"},
    };
    // The texts are compared whole, so a change in wording, in the backticks or in how a number is
    // printed fails here. The integer limit is that of a signed 64-bit value: 9223372036854775807
    // is the largest, so 2^63 is the first one refused.
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        EXPECT_FALSE(result.ok) << c.label;
        EXPECT_EQ(result.payload, c.error) << c.label;
    }
    // The whole range still decodes.
    EXPECT_EQ(call("plugin:resources|close", Json{{"rid", INT64_MIN}}).payload,
              "resource id -9223372036854775808 is invalid");
    // A close without a result answers with JSON null, which arrives as the four characters null.
    EXPECT_EQ(call("plugin:resources|close", Json{{"rid", rid}}).payload, "null");
    EXPECT_EQ(call("plugin:sql|close", Json::object()).payload, "\"every database\"");
}

TEST_F(RouterTest, UnknownMembersAreIgnored) {
    auto result = call("plugin:sql|select", Json{{"query", "q"}, {"extra", {1, 2}}});
    ASSERT_TRUE(result.ok) << result.payload;
    EXPECT_EQ(Json::parse(result.payload)["query"], "q");
}

// Shows that a blocked handler does not hold back a later call. "slow" waits on the shared future
// while "fast" finishes, so the recorded order is the reverse of the sending order.
TEST_F(RouterTest, CallsCompleteOutOfOrder) {
    std::promise<void> release_slow;
    // A plain future cannot be copied into the handler's capture; a shared one can.
    auto released = release_slow.get_future().share();
    router.register_command("plugin:sql|execute", [released](CommandContext& call) {
        if (call.require_string("query") == "slow") released.wait();
        return CommandOutput::value(call.require_string("query"));
    });
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> both;
    std::atomic<int> remaining = 2;
    // Both answers may arrive on different threads, so the list is locked. Only the callback that
    // brings the counter from 2 to 0 fulfils the promise, since fulfilling it twice would throw.
    auto record = [&](CommandResult result) {
        {
            std::lock_guard lock(mutex);
            order.push_back(result.payload);
        }
        if (--remaining == 0) both.set_value();
    };
    router.invoke(main_page, "plugin:sql|execute", Json{{"query", "slow"}}, nullptr, record);
    router.invoke(main_page, "plugin:sql|execute", Json{{"query", "fast"}}, nullptr, record);
    // Waits up to 200 times 5 ms, about one second, for the first answer. If none comes, the slow
    // call is released anyway, so a router that runs calls one by one fails on the order instead
    // of hanging.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!order.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    release_slow.set_value();
    both.get_future().wait();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "\"fast\"");
    EXPECT_EQ(order[1], "\"slow\"");
}

TEST_F(RouterTest, ResourceClosedTwiceFailsTheSecondTime) {
    auto rid = router.resources().add(std::make_shared<int>(7));
    EXPECT_TRUE(call("plugin:resources|close", Json{{"rid", rid}}).ok);
    auto second = call("plugin:resources|close", Json{{"rid", rid}});
    EXPECT_FALSE(second.ok);
}

// The index counts up over messages and the end marker alike: two sends take 0 and 1, and end()
// takes 2. The send after end() is dropped, so the sink holds three texts. A channel reference
// needs digits and nothing else after its prefix, so both an empty number and 12x are refused.
TEST_F(RouterTest, ChannelNumbersMessagesAndEnds) {
    auto sink = std::make_shared<RecordingSink>();
    Json args = {{"onEvent", "__CHANNEL__:42"}};
    CommandContext context("plugin:updater|download", args, sink, router.resources());
    auto channel = context.require_channel("onEvent");
    EXPECT_EQ(channel.id(), 42u);
    channel.send(Json{{"event", "Started"}});
    channel.send(Json{{"event", "Progress"}});
    channel.end();
    channel.send(Json{{"event", "late"}});
    ASSERT_EQ(sink->messages.size(), 3u);
    EXPECT_EQ(Json::parse(sink->messages[0])["index"], 0);
    EXPECT_EQ(Json::parse(sink->messages[1])["message"]["event"], "Progress");
    EXPECT_EQ(Json::parse(sink->messages[2]), (Json{{"index", 2}, {"end", true}}));
    EXPECT_FALSE(parse_channel_reference("__CHANNEL__:").has_value());
    EXPECT_FALSE(parse_channel_reference("__CHANNEL__:12x").has_value());
}

TEST(GlobMatch, Patterns) {
    EXPECT_TRUE(glob_match("https://*", "https://a.b/c"));
    EXPECT_FALSE(glob_match("https://*", "http://a"));
    // A star also matches nothing, so the bare prefix is accepted.
    EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    // The pattern must cover the whole text: after "b" the remaining "yy" has no closing "c".
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
}

}  // namespace
}  // namespace quorvel
