#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quorvel {

class ResourceTable;

// Thrown by a handler; the text is what the page receives as the rejection reason.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A successful answer, already serialised as JSON text. Large answers (SQL rows)
// write their text directly instead of building a DOM first.
struct CommandOutput {
    std::string json;

    static CommandOutput value(const Json& value) { return {value.dump()}; }
    static CommandOutput raw(std::string json_text) { return {std::move(json_text)}; }
    static CommandOutput null() { return {"null"}; }
};

// The outcome of one call: ok with JSON text, or an error text.
struct CommandResult {
    bool ok = false;
    std::string payload;

    static CommandResult success(std::string json_text) { return {true, std::move(json_text)}; }
    static CommandResult failure(std::string message) { return {false, std::move(message)}; }
};

// Where channel messages go: the web view or the headless host's stdout.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    // `message_json` is {"index": n, "message": ...} or {"index": n, "end": true}.
    virtual void deliver(std::uint64_t channel_id, std::string message_json) = 0;
};

// One-way stream from a handler to the page, numbered from 0, closed by an end marker.
class Channel {
  public:
    Channel(std::uint64_t id, std::shared_ptr<ChannelSink> sink);
    std::uint64_t id() const { return id_; }
    void send(const Json& message);
    void end();

  private:
    std::uint64_t id_;
    std::shared_ptr<ChannelSink> sink_;
    std::uint64_t next_index_ = 0;
    bool ended_ = false;
};

// "a string", "an integer", ... for argument errors.
const char* json_type_name(const Json& value);

// Parses "__CHANNEL__:<id>"; nullopt for anything else.
std::optional<std::uint64_t> parse_channel_reference(std::string_view text);

// What a handler sees of its call: the command name, the argument object and
// typed accessors whose errors name the command and the member.
class CommandContext {
  public:
    CommandContext(std::string command, const Json& args, std::shared_ptr<ChannelSink> sink,
                   ResourceTable& resources);

    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    ResourceTable& resources() const { return resources_; }

    std::string require_string(std::string_view member) const;
    std::optional<std::string> optional_string(std::string_view member) const;
    // A string that holds no NUL character: for texts handed on to C interfaces (SQL,
    // file names), which would silently end them at the first NUL.
    std::string require_text(std::string_view member) const;
    std::optional<std::string> optional_text(std::string_view member) const;
    // An integer in the range of int64_t (a whole JSON number such as 3.0 counts).
    std::int64_t require_int(std::string_view member) const;
    std::optional<std::int64_t> optional_int(std::string_view member) const;
    std::optional<bool> optional_bool(std::string_view member) const;
    // The member must be a JSON array; a missing member is an error.
    const Json& require_array(std::string_view member) const;
    // A missing member gives an empty array.
    const Json& optional_array(std::string_view member) const;
    Channel require_channel(std::string_view member) const;

    [[noreturn]] void fail_argument(std::string_view member, std::string_view reason) const;

  private:
    const Json* find(std::string_view member) const;

    std::string command_;
    const Json& args_;
    std::shared_ptr<ChannelSink> sink_;
    ResourceTable& resources_;
};

using CommandHandler = std::function<CommandOutput(CommandContext&)>;

}  // namespace quorvel
