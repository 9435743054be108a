#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvel::platform {

// Answers the page's alert() and confirm() with native message dialogs, modal to `window`,
// showing the page's own (already localised) text. The page waits until the user answers;
// the main loop keeps running meanwhile. Other kinds of script dialog keep WebKit's default.
// A view controlled by WebDriver keeps WebKit's handling, so the driver's alert commands
// can read and answer the dialog.
void install_script_dialogs(WebKitWebView* view, GtkWindow* window);

}  // namespace quorvel::platform
