/*
 * Performs one blocking GET through libcurl's easy interface and turns the outcome into an
 * HttpResponse or a TransportError. While curl_easy_perform runs, libcurl hands header lines and
 * body pieces to two callbacks, which share one Transfer living in http_get. A callback that has
 * to stop stores its reason there and returns 0, and http_get reads that reason once the transfer
 * has ended. An HTTP error status is not a failure here: the response comes back with its status
 * for the caller to judge.
 */
#include "updater/http_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace quorvel::updater {

namespace {

// curl_global_init is not thread-safe in every libcurl build, so call_once makes simultaneous
// first requests wait for a single initialisation.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, reached by the callbacks through their user pointer. It only borrows the
// handle, request and stream, so all three have to outlive curl_easy_perform.
struct Transfer {
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    const HttpStream* stream = nullptr;
    HttpResponse response;
    std::uint64_t received = 0;
    bool headers_seen = false;
    std::string failure;   // set by a callback that stopped the transfer
    std::string location;  // the last redirect target seen

    // Does its work once per transfer, whoever calls first: the end of the headers, the first body
    // piece, or http_get afterwards. When the announced size is over the limit it returns false
    // and leaves the text in `failure`.
    bool announce_headers() {
        if (headers_seen) return true;
        headers_seen = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl reports -1 for an unknown length, as with a chunked answer; content_length then
        // stays empty and the checks built on it are skipped.
        if (length >= 0) response.content_length = static_cast<std::uint64_t>(length);
        // Only a 2xx answer is refused on its announced size. An error page passes here and is
        // bounded by the running count in on_body.
        if (response.content_length && *response.content_length > request->max_body_bytes &&
            response.status >= 200 && response.status < 300) {
            failure = "the response is too large (" + std::to_string(*response.content_length) +
                      " bytes, at most " + std::to_string(request->max_body_bytes) + " accepted)";
            return false;
        }
        if (stream && stream->on_headers)
            stream->on_headers(response.status, response.content_length);
        return true;
    }
};

// libcurl passes one header line at a time, with its line ending but no terminating null, hence
// the view built from the length. "Location: /next\r\n" leaves "/next" in `location`, which
// http_get needs for its redirect message.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size() &&
        std::equal(kLocation.begin(), kLocation.end(), line.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        auto value = line.substr(kLocation.size());
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r\n");
        transfer->location = first == std::string_view::npos
                                 ? ""
                                 : std::string(value.substr(first, last - first + 1));
    }
    // The empty line ends a header block; with redirects there is one block per hop, and
    // only a final (non-redirect) answer is announced.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        // 304 lies in the 3xx range but sends the client nowhere, so it counts as final. The test
        // for 200 and above keeps interim answers such as 100 from being announced.
        bool redirect = status >= 300 && status < 400 && status != 304;
        if (!redirect && status >= 200 && !transfer->announce_headers()) return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->announce_headers()) return 0;
    auto length = size * count;
    // Tested before the piece is stored or passed on, so `received` stays within the limit: with a
    // limit of 100 and 90 received, a piece of 10 passes and one of 11 stops the transfer.
    if (transfer->received + length > transfer->request->max_body_bytes) {
        transfer->failure = "the response is too large (more than " +
                            std::to_string(transfer->request->max_body_bytes) + " bytes)";
        return 0;
    }
    transfer->received += length;
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const std::span<const std::uint8_t> piece(bytes, length);
    if (transfer->stream && transfer->stream->sink) {
        if (auto failure = transfer->stream->sink(piece)) {
            transfer->failure = *failure;
            return 0;
        }
    } else {
        transfer->response.body.insert(transfer->response.body.end(), bytes, bytes + length);
    }
    if (transfer->stream && transfer->stream->on_piece) transfer->stream->on_piece(piece);
    return length;
}

bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

HttpResponse http_get(const HttpRequest& request, const HttpStream& stream) {
    ensure_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw TransportError("failed to create an HTTP client");
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.request = &request;
    transfer.stream = &stream;

    curl_slist* raw_headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A line break would start another header line, and a colon in the name would shift the
        // border between name and value.
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos)
            throw TransportError("invalid header `" + name + "`");
        raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
    }
    // libcurl keeps a pointer to this list instead of a copy, so it must stay alive until
    // curl_easy_perform has returned.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                        curl_slist_free_all);
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.https_redirects_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    if (request.timeout_ms) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, *request.timeout_ms);
    if (request.proxy) curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
    // A body that stops arriving ends the transfer instead of holding a worker forever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte per second over 60 seconds aborts. A slow download that keeps moving has no
    // total limit unless timeout_ms is set.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);

    CURLcode code = curl_easy_perform(h);
    // An unsupported scheme in the first URL gives the same code; a recorded Location is what
    // marks a refused redirect.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.location.empty())
        throw TransportError("refused to follow a redirect to `" + transfer.location +
                             "`: updates are fetched over https only");
    if (code != CURLE_OK) {
        // A callback that returns 0 surfaces as a generic write error, so its own text takes
        // precedence.
        if (!transfer.failure.empty()) throw TransportError(transfer.failure);
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        throw TransportError("error sending request for url (" + request.url + "): " + detail);
    }
    // Fills in the status when no callback did, as for a 3xx answer with neither Location nor
    // body, which on_header passes over.
    transfer.announce_headers();
    if (!transfer.failure.empty()) throw TransportError(transfer.failure);
    auto& response = transfer.response;
    if (response.content_length && response.status >= 200 && response.status < 300 &&
        transfer.received != *response.content_length)
        throw TransportError("the response body has " + std::to_string(transfer.received) +
                             " bytes but " + std::to_string(*response.content_length) +
                             " were announced");
    return std::move(transfer.response);
}

}  // namespace quorvel::updater
