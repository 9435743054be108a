#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/router.hpp"

namespace quorvel::platform {

// The command bridge's transport in the web view: the page posts a JSON text to the
// "quorvel" message handler and gets the reply text back; channel messages go to the page
// through a function call. Message logic (decoding, replies) is the portable core's.
// Lives on the main thread, as long as the app.
class WebViewBridge {
  public:
    explicit WebViewBridge(CommandRouter& router);
    ~WebViewBridge();
    WebViewBridge(const WebViewBridge&) = delete;
    WebViewBridge& operator=(const WebViewBridge&) = delete;

    // Registers the message handler; before the view of `manager` is made.
    void attach(WebKitUserContentManager* manager);
    // The view whose page may call; its channels are delivered to it.
    void bind_view(WebKitWebView* view);
    // Answers the calls from now on, the ones that waited first. Until then calls wait:
    // the plugins are not set up yet.
    void open();

  private:
    class ChannelSinkToView;

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);

    CommandRouter& router_;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<ChannelSinkToView> channels_;
    bool open_ = false;
    std::vector<std::pair<JSCValue*, WebKitScriptMessageReply*>> early_messages_;
};

}  // namespace quorvel::platform
