// The "quorvel" scheme: every request for a page, script, style or font is answered from
// the asset table compiled into the executable.
#include "platform/linux/webview_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <exception>
#include <string_view>
#include <utility>

#include "core/app_identity.hpp"
#include "log/log.hpp"

namespace quorvel::platform {

namespace {

// WebKit calls this for each request on the scheme, with `data` being the server given at
// registration. Each path through it finishes the request exactly once, with an error or with a
// response.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* server = static_cast<const assets::AssetServer*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    assets::AssetResponse response;
    // An exception must not unwind into WebKit's C code, so a throw from the server becomes an
    // ordinary not-found answer carrying its text.
    try {
        response = server->serve(path ? path : "/");
    } catch (const std::exception& error) {
        response.found = false;
        response.error = error.what();
    }
    if (!response.found) {
        log::error("quorvel::assets", response.error);
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error.c_str());
        // WebKit copies the error, so the local one is still ours to free.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes point straight into this heap string instead of copying it. WebKit may read the
    // stream after this function has returned, so the string is deleted only when the last
    // reference to the bytes goes.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (response.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // These drop only the local references; the request keeps the response, and through it the
    // stream and bytes, alive for as long as it needs them.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::string embedded_origin_prefix() {
    return std::string(identity::kOrigin) + "/";
}

// The prefix ends in "/", so a longer host that merely begins with the origin's text doesn't
// match, and neither does the bare origin without a slash. Null gives false.
bool is_embedded_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with(embedded_origin_prefix());
}

void register_asset_scheme(WebKitWebContext* context, const assets::AssetServer& assets) {
    std::string scheme(identity::kScheme);
    // The cast only fits the untyped user-data parameter; serve_asset turns it back into a const
    // pointer. With no destroy callback, the server stays owned by the caller.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset,
                                           const_cast<assets::AssetServer*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvel::platform
