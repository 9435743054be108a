// The floor the app is measured against: what the same toolkit, window, web view and
// custom scheme cost with nothing of ours in them.
//
//   quorvel_floor_page                 a page with one heading; with QUORVEL_STARTUP_TRACE
//                                      set it prints the same "startup-trace" lines as the
//                                      app, ending with "first-frame"
//   quorvel_floor_page --bridge ROWS   a bare script-message round trip: the page times
//                                      500 tiny round trips and five transfers of the JSON
//                                      text in the file ROWS, prints one JSON line on
//                                      stdout and the program ends
//
// Folders follow the app's layout (web view data under $XDG_DATA_HOME), so a fresh or an
// existing profile means the same for both programs.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/webview_startup_trace.hpp"
#include "platform/linux/webview_workarounds.hpp"

namespace {

// Opens one GTK window with a WebKit view whose page is a string built into the program. main
// fills a Floor that both callbacks receive as user data: serve reads it to pick the page,
// on_message to answer the page's script and to set the exit status. The script bridge exists only
// in --bridge mode, where the page drives the run and its final "done" message stops the main
// loop. Otherwise the loop runs until the window is closed. Floor lives on main's stack, which
// holds because main stays in gtk_main while the callbacks run.
constexpr const char* kPage = R"(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Floor</title></head>
  <body><div id="app"><main data-testid="main"><h1>Floor page</h1></main></div></body>
</html>)";

// The same rounds as the bridge benchmark in the app's page: JSON text in, JSON.parse out.
constexpr const char* kBridgePage = R"(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Floor bridge</title></head>
  <body><div id="app"><main data-testid="main"><h1>Floor bridge</h1></main></div>
  <script>
    const handler = window.webkit.messageHandlers.floor;
    const call = async (cmd) => {
      const answer = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args: {} })));
      if (!answer.ok) throw new Error(answer.error);
      return answer.result;
    };
    (async () => {
      const tiny = [];
      for (let round = 0; round < 5; round++) {
        const start = performance.now();
        for (let i = 0; i < 500; i++) await call('ping');
        tiny.push((performance.now() - start) / 500);
      }
      const rows = [];
      let count = 0;
      for (let round = 0; round < 5; round++) {
        const start = performance.now();
        const answer = await call('rows');
        rows.push(performance.now() - start);
        count = answer.length;
      }
      handler.postMessage(JSON.stringify({ cmd: 'done', args: { tiny, rows, count } }));
    })().catch((error) => handler.postMessage(JSON.stringify({ cmd: 'done', args: { error: String(error) } })));
  </script>
  </body>
</html>)";

struct Floor {
    bool bridge = false;
    // Wrapped once at the start, so a "rows" round trip measures the transfer and not the building
    // of the reply. on_message uses a pointer into this string, so it must not change while the
    // loop runs.
    std::string rows_reply;  // {"ok":true,"result":<rows>}
    // The process exit code; it becomes 1 when the page's "done" message carries an error.
    int status = 0;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    const char* page = floor->bridge ? kBridgePage : kPage;
    // The bytes are not copied, which works because both pages are string literals that live as
    // long as the program.
    GBytes* bytes = g_bytes_new_static(page, std::strlen(page));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(answer, "text/html");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/html");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes ownership of the headers, which is why they are missing from the unrefs
    // below.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // The response holds the stream and the stream holds the bytes, so dropping these references
    // leaves the body alive until WebKit has read it.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Tells commands apart by searching the raw text instead of parsing it. This works because
// JSON.stringify writes no spaces: call('rows') arrives as {"cmd":"rows","args":{}}, which
// contains "cmd":"rows" exactly.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    gchar* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    // Any other command is answered like the app's version query.
    const char* answer = "{\"ok\":true,\"result\":\"" QUORVEL_FLOOR_VERSION "\"}";
    if (text.find(R"("cmd":"rows")") != std::string::npos) {
        answer = floor->rows_reply.c_str();
    } else if (text.find(R"("cmd":"done")") != std::string::npos) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        // A good run sends the keys tiny, rows and count, so the quoted word "error" appears only
        // when the page's catch branch sent the message.
        if (text.find(R"("error")") != std::string::npos) floor->status = 1;
        // This only asks the loop to stop; the function still goes on to send its reply.
        gtk_main_quit();
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    // TRUE tells WebKit that the reply is handled here.
    return TRUE;
}

std::string data_folder(const char* leaf) {
    const char* base = std::getenv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset. With /tmp/x and the leaf "webview" the result is
    // /tmp/x/quorvel-floor/webview.
    std::string root = base && *base ? base : std::string(g_get_home_dir()) + "/.local/share";
    return root + "/quorvel-floor/" + leaf;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel::platform;
    Floor floor;
    if (argc == 3 && std::strcmp(argv[1], "--bridge") == 0) {
        std::ifstream file(argv[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
        std::string rows((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        floor.bridge = true;
        // The file's text is pasted in unparsed, so broken JSON shows up only when the page's
        // JSON.parse throws, which ends the run with status 1.
        floor.rows_reply = R"({"ok":true,"result":)" + rows + "}";
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--bridge ROWS_JSON_FILE]\n", argv[0]);
        return 2;
    }

    apply_webkit_workarounds();
    startup_trace("main");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }

    std::string data_dir = data_folder("webview");
    std::string cache_dir = data_folder("webview-cache");
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(context, "quorvel", serve, &floor, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorvel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvel");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (floor.bridge) {
        // Connected before the handler is registered, so no message can arrive without a receiver.
        // The name "floor" has to match messageHandlers.floor in kBridgePage.
        g_signal_connect(manager, "script-message-with-reply-received::floor",
                         G_CALLBACK(on_message), &floor);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor",
                                                                               nullptr);
    }
    // The web context and the content manager can be set only while the view is being constructed,
    // hence g_object_new with properties.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "quorvel://localhost/");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    startup_trace("window-created");
    trace_first_frame(view);
    gtk_main();
    // _Exit skips the flushing that a normal exit does, so buffered output has to be written out
    // first.
    std::fflush(nullptr);
    std::_Exit(floor.status);  // as the app: nothing to tear down
}
