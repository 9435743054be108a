// Decoding of bridge messages and host request lines: shapes, and nesting bounded so that
// every input gets an answer.
#include "core/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

std::string nested_array(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BoundedJson, NestingUpToTheLimitIsKept) {
    struct Case {
        std::size_t levels;
        bool too_deep;
    } cases[] = {{1, false}, {kMaxJsonDepth, false}, {kMaxJsonDepth + 1, true}, {200000, true}};
    for (const auto& c : cases) {
        auto parsed = parse_bounded_json(nested_array(c.levels));
        EXPECT_EQ(parsed.too_deep, c.too_deep) << c.levels;
        if (!c.too_deep) {
            EXPECT_EQ(parsed.value.dump(), nested_array(c.levels)) << c.levels;
        }
    }
    auto objects = parse_bounded_json([] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += R"({"a":)";
        return text + "1" + std::string(100000, '}');
    }());
    EXPECT_TRUE(objects.too_deep);
    EXPECT_EQ(objects.member, "a");
    EXPECT_EQ(objects.inner_member, "a");
}

TEST(BridgeMessage, DecodesCallsAndAnswersEveryOtherInput) {
    const std::string deep = nested_array(100000);
    struct Case {
        std::string label;
        std::string text;
        std::string command;  // empty when an error is expected
        std::string args_or_error;
    } cases[] = {
        {"call", R"({"cmd":"plugin:sql|load","args":{"db":"sqlite:a.db"}})", "plugin:sql|load",
         R"({"db":"sqlite:a.db"})"},
        {"no args", R"({"cmd":"plugin:app|version"})", "plugin:app|version", "{}"},
        {"args of another type go to the router", R"({"cmd":"c","args":"x"})", "c", R"("x")"},
        {"not json", "not json", "", "malformed command: expected {\"cmd\", \"args\"}"},
        {"empty", "", "", "malformed command: expected {\"cmd\", \"args\"}"},
        {"cmd not text", R"({"cmd":1})", "", "malformed command: expected {\"cmd\", \"args\"}"},
        {"deep value",
         R"({"cmd":"plugin:sql|select","args":{"db":"sqlite:a.db","values":)" + deep + "}}", "",
         "invalid args `values` for command `plugin:sql|select`: nested deeper than 256 levels"},
        {"deep args", R"({"cmd":"plugin:sql|close","args":)" + deep + "}", "",
         "invalid args `args` for command `plugin:sql|close`: nested deeper than 256 levels"},
        {"deep elsewhere", R"({"cmd":"c","headers":)" + deep + "}", "",
         "malformed command: expected {\"cmd\", \"args\"} (nested deeper than 256 levels)"},
        {"deep message", deep, "",
         "malformed command: expected {\"cmd\", \"args\"} (nested deeper than 256 levels)"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_bridge_message(c.text);
        if (c.command.empty()) {
            EXPECT_FALSE(decoded.call) << c.label;
            EXPECT_EQ(decoded.error, c.args_or_error) << c.label;
        } else {
            ASSERT_TRUE(decoded.call) << c.label << ": " << decoded.error;
            EXPECT_EQ(decoded.call->command, c.command) << c.label;
            EXPECT_EQ(decoded.call->args.dump(), c.args_or_error) << c.label;
        }
    }
}

TEST(HostLine, IdsComeBackUnlessTheyAreCutShort) {
    const std::string deep = nested_array(100000);
    struct Case {
        std::string label;
        std::string line;
        std::string id;
        bool call;
    } cases[] = {
        {"request", R"({"id":7,"cmd":"c","args":{}})", "7", true},
        {"structured id", R"({"id":{"n":[1,2]},"cmd":"c"})", R"({"n":[1,2]})", true},
        {"no cmd", R"({"id":"x"})", R"("x")", false},
        {"array", "[1,2]", "null", false},
        {"deep id", R"({"id":)" + deep + R"(,"cmd":"c"})", "null", false},
        {"deep values", R"({"id":3,"cmd":"c","args":{"values":)" + deep + "}}", "3", false},
    };
    for (const auto& c : cases) {
        auto decoded = decode_host_line(c.line);
        EXPECT_EQ(decoded.id.dump(), c.id) << c.label;
        EXPECT_EQ(decoded.message.call.has_value(), c.call)
            << c.label << ": " << decoded.message.error;
    }
}

}  // namespace
}  // namespace quorvel
