// The command bridge in the web view: carries messages between the page and the router.
#include "platform/linux/webview_bridge.hpp"

#include <string>
#include <utility>

#include "app/startup.hpp"
#include "core/bridge_message.hpp"
#include "core/command.hpp"
#include "platform/linux/webview_main_thread.hpp"
#include "platform/linux/webview_scheme.hpp"

namespace quorvel::platform {

namespace {
constexpr const char* kMessageHandler = "quorvel";
}  // namespace

// Channel messages go to the page through a function call with named arguments,
// so no JSON is ever spliced into script text.
class WebViewBridge::ChannelSinkToView : public ChannelSink {
  public:
    explicit ChannelSinkToView(WebKitWebView* view) { g_set_weak_pointer(&view_, view); }
    ~ChannelSinkToView() override { g_clear_weak_pointer(&view_); }

    void deliver(std::uint64_t channel_id, std::string message_json) override {
        on_main_thread([this, channel_id, message = std::move(message_json)] {
            if (!view_) return;
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            g_variant_dict_insert(&arguments, "id", "d", static_cast<double>(channel_id));
            g_variant_dict_insert(&arguments, "message", "s", message.c_str());
            webkit_web_view_call_async_javascript_function(
                view_,
                "if (window.__QUORVEL_BRIDGE__) window.__QUORVEL_BRIDGE__.deliverChannel(id, "
                "message);",
                -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

  private:
    // The sink lives as long as the app; the view may go first when the window closes.
    WebKitWebView* view_ = nullptr;
};

WebViewBridge::WebViewBridge(CommandRouter& router) : router_(router) {}

WebViewBridge::~WebViewBridge() {
    for (auto [value, reply] : std::exchange(early_messages_, {})) {
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
    }
}

void WebViewBridge::attach(WebKitUserContentManager* manager) {
    g_signal_connect(manager, "script-message-with-reply-received::quorvel", G_CALLBACK(on_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, kMessageHandler, nullptr))
        throw StartupError("cannot register the command bridge handler");
}

void WebViewBridge::bind_view(WebKitWebView* view) {
    view_ = view;
    channels_ = std::make_shared<ChannelSinkToView>(view);
}

void WebViewBridge::open() {
    open_ = true;
    for (auto [value, reply] : std::exchange(early_messages_, {})) {
        dispatch(value, reply);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
    }
}

gboolean WebViewBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    auto* bridge = static_cast<WebViewBridge*>(self);
    if (!bridge->open_) {
        bridge->early_messages_.emplace_back(JSC_VALUE(g_object_ref(value)),
                                             webkit_script_message_reply_ref(reply));
        return TRUE;
    }
    bridge->dispatch(value, reply);
    return TRUE;
}

void WebViewBridge::dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);

    // The reply's value must be created in the message's context.
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto finish = [reply, context](std::string text) {
        on_main_thread([reply, context, text = std::move(text)] {
            JSCValue* result = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };

    // Only our own page, in the main window, may use the bridge. Frames cannot exist
    // (frame-src 'none', navigation policy), and the view must show an embedded page.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    Caller caller{std::string(kMainWindowLabel), is_embedded_uri(uri)};

    if (!jsc_value_is_string(value)) {
        finish(encode_failure("malformed command: expected a JSON text"));
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    dispatch_bridge_message(router_, caller, text, channels_, std::move(finish));
}

}  // namespace quorvel::platform
