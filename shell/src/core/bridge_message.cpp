#include "core/bridge_message.hpp"

namespace quorvel {

namespace {

std::string too_deep_reason() {
    return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Checks the shape shared by both transports and moves the call out of `message`.
DecodedMessage decode_call(BoundedJson& parsed, std::string_view malformed_text) {
    Json& message = parsed.value;
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        std::string error(malformed_text);
        if (parsed.too_deep) error += " (" + too_deep_reason() + ")";
        return {std::nullopt, std::move(error)};
    }
    auto command = message["cmd"].get<std::string>();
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
                inner_member.clear();
            } else if (depth == 2) {
                inner_member = parsed.get<std::string>();
            }
            return true;
        }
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
        if (auto it = parsed.value.find("id"); it != parsed.value.end()) id = *it;
    }
    // An id that was cut short is not the caller's id: answer with null.
    if (parsed.too_deep && parsed.member == "id") id = nullptr;
    auto message = decode_call(parsed, "malformed request: expected {\"id\", \"cmd\", \"args\"}");
    return {std::move(id), std::move(message)};
}

}  // namespace quorvel
