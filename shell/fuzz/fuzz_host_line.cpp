// Input lines of quorvel-host, decoded and answered the way the host does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The host reads lines: every line of the input is one request.
    while (!input.empty()) {
        auto end = input.find('\n');
        auto line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.empty()) continue;
        auto decoded = quorvel::decode_host_line(line);
        using quorvel::Json;
        if (!decoded.message.call) {
            Json answer = {{"id", decoded.id}, {"ok", false}, {"error", decoded.message.error}};
            (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace);
            continue;
        }
        // The prefix of every answer and channel message for this request.
        std::string prefix = R"({"id":)" + decoded.id.dump();
        (void)decoded.message.call->args.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return 0;
}
