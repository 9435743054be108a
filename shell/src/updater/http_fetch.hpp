#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::updater {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<long> timeout_ms;
    std::optional<std::string> proxy;
    // Redirects are followed only to https URLs (plain http is refused).
    bool https_redirects_only = true;
    // Bodies larger than this fail the request (announced or received).
    std::uint64_t max_body_bytes = 1 << 20;
};

struct HttpResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::vector<std::uint8_t> body;
};

// Callbacks of a streaming request: the headers are in (status, length), then each piece.
struct HttpStream {
    std::function<void(long status, std::optional<std::uint64_t> content_length)> on_headers;
    std::function<void(std::span<const std::uint8_t> piece)> on_piece;
    // When set, the body goes here piece by piece instead of into the response; an answer
    // other than nothing stops the transfer with that text.
    std::function<std::optional<std::string>(std::span<const std::uint8_t> piece)> sink;
};

// Thrown for a transport failure; the text is the underlying error.
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A blocking GET (run it on a worker thread). Certificates are checked against the system
// trust store. A body shorter or longer than its Content-Length fails. `stream` callbacks,
// when given, see the headers and every piece as it arrives (the body is still collected,
// unless a sink takes it).
HttpResponse http_get(const HttpRequest& request, const HttpStream& stream = {});

}  // namespace quorvel::updater
