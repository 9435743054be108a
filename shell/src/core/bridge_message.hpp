#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/router.hpp"

namespace quorvel {

// Deepest nesting of arrays and objects accepted from outside. Serialising or binding a
// value recurses over it, so deeper input is refused while it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 256;

// JSON text parsed with bounded nesting.
struct BoundedJson {
    Json value;  // discarded when the text is not JSON
    bool too_deep = false;
    // Where the first part nested too deeply was found: the member of the top-level
    // object, and the member of that member's object (each empty when there is none).
    std::string member;
    std::string inner_member;
};

// Parses the text without recursion; arrays and objects nested deeper than kMaxJsonDepth
// are left out of the value and reported through `too_deep`.
BoundedJson parse_bounded_json(std::string_view text);

// One call decoded from a message: the command name and its argument object.
struct DecodedCall {
    std::string command;
    Json args;
};

// Either a call or the error text to answer with.
struct DecodedMessage {
    std::optional<DecodedCall> call;
    std::string error;
};

// A message of the page's bridge: {"cmd": text, "args": value, ...}. A missing `args`
// counts as an empty object; any other value is passed on for the router to check.
DecodedMessage decode_bridge_message(std::string_view text);

// A request line of the headless host: {"id": value, "cmd": text, "args": value}. The id
// is null when the line has none or is not a request.
struct DecodedHostLine {
    Json id;
    DecodedMessage message;
};
DecodedHostLine decode_host_line(std::string_view line);

// The reply to one call: {"ok":true,"result":<result>} or {"ok":false,"error":"<text>"}.
// Both transports send exactly these bytes; the host puts the request's id in front.
std::string encode_reply(const CommandResult& result);
std::string encode_failure(std::string_view error);

// An answer line of the headless host: the reply with {"id": <id>} in front.
std::string encode_host_answer(const Json& id, const CommandResult& result);
// The answer to a host line that is not a request (members in name order).
std::string encode_host_refusal(const Json& id, std::string_view error);

// Answers one message of the page's bridge: decodes it, runs the call and hands the reply
// to `reply` exactly once (on a worker thread, or on this thread when refused).
void dispatch_bridge_message(CommandRouter& router, const Caller& caller, std::string_view text,
                             std::shared_ptr<ChannelSink> channels,
                             std::function<void(std::string)> reply);

// Answers one request line of the headless host the same way; channel messages of the call
// go to the sink `channels_for` makes for the request's id.
void dispatch_host_line(
    CommandRouter& router, const Caller& caller, std::string_view line,
    const std::function<std::shared_ptr<ChannelSink>(const Json& id)>& channels_for,
    std::function<void(std::string)> answer);

}  // namespace quorvel
