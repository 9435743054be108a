/*
 * Gives handlers checked access to the arguments of their call and numbers the messages they
 * stream back. Typed accessors look a member up through one private lookup, check its JSON type
 * and throw a CommandError that names the command and the member. The required string, text and
 * integer forms build on the optional ones and add only the missing-member error. A channel is
 * opened from a reference string among the arguments and delivers its envelopes to the sink given
 * to the context.
 */
#include "core/command.hpp"

#include <charconv>
#include <cmath>

namespace quorvel {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// One shared array, so that optional_array can return a reference that stays valid after the call.
const Json& empty_array() {
    static const Json empty = Json::array();
    return empty;
}
}  // namespace

// Signed and unsigned integers share one name, as the difference means nothing to the page; binary
// and discarded values reach the default.
const char* json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number";
        default:
            return "an unsupported value";
    }
}

Channel::Channel(std::uint64_t id, std::shared_ptr<ChannelSink> sink)
    : id_(id), sink_(std::move(sink)) {}

// A message after the end or without a sink is dropped and uses up no index.
void Channel::send(const Json& message) {
    if (ended_ || !sink_) return;
    Json envelope = {{"index", next_index_++}, {"message", message}};
    sink_->deliver(id_, envelope.dump());
}

// The end marker takes the next index: after messages 0 and 1 it carries 2, so a receiver can tell
// how many came before it. A second call does nothing.
void Channel::end() {
    if (ended_ || !sink_) return;
    ended_ = true;
    Json envelope = {{"index", next_index_++}, {"end", true}};
    sink_->deliver(id_, envelope.dump());
}

// The whole rest must be a decimal id: "__CHANNEL__:12" gives 12, while "__CHANNEL__:12x" stops
// before the x and is refused. A sign or a number beyond 64 bits makes from_chars report an error.
std::optional<std::uint64_t> parse_channel_reference(std::string_view text) {
    if (!text.starts_with(kChannelPrefix)) return std::nullopt;
    auto digits = text.substr(kChannelPrefix.size());
    std::uint64_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return id;
}

// The arguments are held by reference, so they must outlive this context and any array reference
// taken from it.
CommandContext::CommandContext(std::string command, const Json& args,
                               std::shared_ptr<ChannelSink> sink, ResourceTable& resources)
    : command_(std::move(command)), args_(args), sink_(std::move(sink)), resources_(resources) {}

void CommandContext::fail_argument(std::string_view member, std::string_view reason) const {
    throw CommandError("invalid args `" + std::string(member) + "` for command `" + command_ +
                       "`: " + std::string(reason));
}

// A missing member, a null member and arguments that are not an object all count as absent. An
// optional member may therefore be sent as null, and a required one sent as null is reported as
// missing.
const Json* CommandContext::find(std::string_view member) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(member);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string CommandContext::require_string(std::string_view member) const {
    auto value = optional_string(member);
    if (!value)
        fail_argument(member,
                      "command " + command_ + " missing required key " + std::string(member));
    return *value;
}

std::optional<std::string> CommandContext::optional_string(std::string_view member) const {
    const Json* value = find(member);
    if (!value) return std::nullopt;
    if (!value->is_string())
        fail_argument(
            member, std::string("invalid type: ") + json_type_name(*value) + ", expected a string");
    return value->get<std::string>();
}

std::int64_t CommandContext::require_int(std::string_view member) const {
    auto value = optional_int(member);
    if (!value)
        fail_argument(member,
                      "command " + command_ + " missing required key " + std::string(member));
    return *value;
}

std::optional<std::int64_t> CommandContext::optional_int(std::string_view member) const {
    const Json* value = find(member);
    if (!value) return std::nullopt;
    // is_number_integer() holds for unsigned numbers as well: look at those first.
    if (value->is_number_unsigned()) {
        // 9223372036854775807 still fits; one more is refused, because the cast would turn it
        // negative.
        auto unsigned_value = value->get<std::uint64_t>();
        if (unsigned_value <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(unsigned_value);
        fail_argument(member, "integer " + value->dump() + " is out of range");
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Only whole numbers inside the range [-2^63, 2^63) convert without loss.
        double number = value->get<double>();
        // The range is tested before the cast, since converting a double outside it is undefined
        // behaviour. The upper bound is exclusive: 2^63 is exact as a double but one more than the
        // largest int64_t.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0 &&
            number == static_cast<double>(static_cast<std::int64_t>(number)))
            return static_cast<std::int64_t>(number);
        // 3.0 has already returned 3. 1e300 is whole and is reported as out of range, while 3.5
        // falls through to the type error.
        if (number == std::trunc(number))
            fail_argument(member, "integer " + value->dump() + " is out of range");
    }
    fail_argument(member,
                  std::string("invalid type: ") + json_type_name(*value) + ", expected an integer");
}

std::string CommandContext::require_text(std::string_view member) const {
    auto value = optional_text(member);
    if (!value)
        fail_argument(member,
                      "command " + command_ + " missing required key " + std::string(member));
    return *value;
}

std::optional<std::string> CommandContext::optional_text(std::string_view member) const {
    auto value = optional_string(member);
    if (value && value->find('\0') != std::string::npos)
        fail_argument(member, "text contains a NUL character");
    return value;
}

std::optional<bool> CommandContext::optional_bool(std::string_view member) const {
    const Json* value = find(member);
    if (!value) return std::nullopt;
    // Only true and false pass; 0, 1 and "true" are type errors.
    if (!value->is_boolean())
        fail_argument(member, std::string("invalid type: ") + json_type_name(*value) +
                                  ", expected a boolean");
    return value->get<bool>();
}

// The result refers into the call's arguments and is not a copy.
const Json& CommandContext::require_array(std::string_view member) const {
    const Json* value = find(member);
    if (!value)
        fail_argument(member,
                      "command " + command_ + " missing required key " + std::string(member));
    if (!value->is_array())
        fail_argument(member, std::string("invalid type: ") + json_type_name(*value) +
                                  ", expected a sequence");
    return *value;
}

const Json& CommandContext::optional_array(std::string_view member) const {
    const Json* value = find(member);
    if (!value) return empty_array();
    if (!value->is_array())
        fail_argument(member, std::string("invalid type: ") + json_type_name(*value) +
                                  ", expected a sequence");
    return *value;
}

// Each call builds a new Channel counting from 0, so a handler should fetch a member once and keep
// the object; a second one would repeat the indexes.
Channel CommandContext::require_channel(std::string_view member) const {
    auto text = require_string(member);
    auto id = parse_channel_reference(text);
    if (!id) fail_argument(member, "invalid channel reference: " + text);
    return Channel(*id, sink_);
}

}  // namespace quorvel
