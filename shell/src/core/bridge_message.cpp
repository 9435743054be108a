/*
 * Turns JSON text from two transports into router calls, and their results back into text. A
 * message is parsed with bounded nesting and checked for its shape, which yields either a call or
 * an error text. An error is answered at once without reaching the router; a call is invoked with
 * a callback that encodes its result. Host lines take the same path and also carry the request's
 * id through to the answer.
 */
#include "core/bridge_message.hpp"

namespace quorvel {

namespace {

std::string too_deep_reason() {
    return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Checks the shape shared by both transports and moves the call out of `message`.
DecodedMessage decode_call(BoundedJson& parsed, std::string_view malformed_text) {
    Json& message = parsed.value;
    // Text that is not JSON arrives as a discarded value, which is no object, so it is refused
    // here and the reads below can rely on a string `cmd`.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        std::string error(malformed_text);
        if (parsed.too_deep) error += " (" + too_deep_reason() + ")";
        return {std::nullopt, std::move(error)};
    }
    auto command = message["cmd"].get<std::string>();
    // A readable command is still refused once a part was dropped, since its handler would see
    // incomplete arguments. If `rows` inside `args` is too deep the error names `rows`; if `args`
    // is an array there is no inner member and it names `args`.
    if (parsed.too_deep) {
        if (parsed.member == "args") {
            const std::string member = parsed.inner_member.empty() ? "args" : parsed.inner_member;
            return {std::nullopt, "invalid args `" + member + "` for command `" + command +
                                      "`: " + too_deep_reason()};
        }
        return {std::nullopt, std::string(malformed_text) + " (" + too_deep_reason() + ")"};
    }
    auto args = message.find("args");
    Json arguments = args == message.end() ? Json::object() : std::move(*args);
    return {DecodedCall{std::move(command), std::move(arguments)}, {}};
}

}  // namespace

BoundedJson parse_bounded_json(std::string_view text) {
    BoundedJson result;
    std::string member;
    std::string inner_member;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key) {
            if (depth == 1) {
                member = parsed.get<std::string>();
                // Cleared so that a deep part of this member is not reported under a key of the
                // previous one.
                inner_member.clear();
            } else if (depth == 2) {
                inner_member = parsed.get<std::string>();
            }
            return true;
        }
        // Depth counts the containers already open: the outermost starts at 0, so 256 levels fit
        // and the 257th, starting at depth 256, is skipped.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
            if (!result.too_deep) {
                result.too_deep = true;
                result.member = member;
                result.inner_member = inner_member;
            }
            return false;  // the parser skips the whole value without building it
        }
        return true;
    };
    // The final false turns exceptions off: bad syntax gives a discarded value instead of a throw.
    result.value = Json::parse(text.begin(), text.end(), callback, false);
    return result;
}

DecodedMessage decode_bridge_message(std::string_view text) {
    auto parsed = parse_bounded_json(text);
    return decode_call(parsed, "malformed command: expected {\"cmd\", \"args\"}");
}

DecodedHostLine decode_host_line(std::string_view line) {
    auto parsed = parse_bounded_json(line);
    Json id;
    if (parsed.value.is_object()) {
        // Copied before decode_call takes the value apart, so a malformed request that still has
        // an id is answered under it.
        if (auto it = parsed.value.find("id"); it != parsed.value.end()) id = *it;
    }
    // An id that was cut short is not the caller's id: answer with null.
    if (parsed.too_deep && parsed.member == "id") id = nullptr;
    auto message = decode_call(parsed, "malformed request: expected {\"id\", \"cmd\", \"args\"}");
    return {std::move(id), std::move(message)};
}

// An error text may hold bytes that are not UTF-8; the replace handler substitutes U+FFFD where
// dump would otherwise throw.
std::string encode_failure(std::string_view error) {
    return R"({"ok":false,"error":)" +
           Json(std::string(error)).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

// A success payload is already JSON and goes in unchanged; an error payload is plain text that
// still needs quoting.
std::string encode_reply(const CommandResult& result) {
    if (result.ok) return R"({"ok":true,"result":)" + result.payload + "}";
    return encode_failure(result.payload);
}

// With id 7 and the payload null the line is {"id":7,"ok":true,"result":null}.
std::string encode_host_answer(const Json& id, const CommandResult& result) {
    // "{" + id member + "," + the reply without its opening brace.
    return R"({"id":)" + id.dump() + "," + encode_reply(result).substr(1);
}

std::string encode_host_refusal(const Json& id, std::string_view error) {
    // The same members in the same order as any other answer.
    return R"({"id":)" + id.dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
           encode_failure(error).substr(1);
}

void dispatch_bridge_message(CommandRouter& router, const Caller& caller, std::string_view text,
                             std::shared_ptr<ChannelSink> channels,
                             std::function<void(std::string)> reply) {
    auto decoded = decode_bridge_message(text);
    if (!decoded.call) {
        reply(encode_failure(decoded.error));
        return;
    }
    router.invoke(caller, std::move(decoded.call->command), std::move(decoded.call->args),
                  std::move(channels), [reply = std::move(reply)](CommandResult result) {
                      reply(encode_reply(result));
                  });
}

void dispatch_host_line(
    CommandRouter& router, const Caller& caller, std::string_view line,
    const std::function<std::shared_ptr<ChannelSink>(const Json& id)>& channels_for,
    std::function<void(std::string)> answer) {
    auto decoded = decode_host_line(line);
    Json id = std::move(decoded.id);
    if (!decoded.message.call) {
        answer(encode_host_refusal(id, decoded.message.error));
        return;
    }
    auto& call = *decoded.message.call;
    // Made in its own statement because the id is moved into the callback below, and the arguments
    // of one call have no fixed evaluation order.
    auto channels = channels_for(id);
    router.invoke(caller, std::move(call.command), std::move(call.args), std::move(channels),
                  [id = std::move(id), answer = std::move(answer)](CommandResult result) {
                      answer(encode_host_answer(id, result));
                  });
}

}  // namespace quorvel
