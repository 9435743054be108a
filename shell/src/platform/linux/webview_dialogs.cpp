/*
 * Shows the page's alert and confirm calls as native GTK dialogs and passes the user's choice back
 * to the page. The script-dialog handler makes the native dialog and a heap record that two signal
 * handlers share: the response handler stores the choice and destroys the dialog, then the destroy
 * handler closes the page's dialog and frees the record. An answer and the loss of the parent
 * window therefore end in the same clean-up.
 */
#include "platform/linux/webview_dialogs.hpp"

namespace quorvel::platform {

namespace {

// The page's dialog stays referenced until the native dialog is gone; closing it then
// answers the page (with "cancel" for a confirm the user never answered).
struct PendingDialog {
    WebKitScriptDialog* dialog;
    bool confirm;
};

void on_response(GtkDialog* native, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    if (pending->confirm) {
        // Must come before the destroy below, which runs on_native_destroyed at once and frees the
        // record. Any response but OK, such as Escape, counts as false.
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, response == GTK_RESPONSE_OK);
    }
    gtk_widget_destroy(GTK_WIDGET(native));
}

void on_native_destroyed(GtkWidget*, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    delete pending;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window) {
    if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;

    // The page's text goes in through "%s", so a message like "50% done" is not read as a format
    // string.
    GtkWidget* native = gtk_message_dialog_new(
        GTK_WINDOW(window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
        webkit_script_dialog_get_message(dialog));
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    if (title) gtk_window_set_title(GTK_WINDOW(native), title);
    // Enter answers "OK"; Escape or closing the dialog answers "Cancel".
    gtk_dialog_set_default_response(GTK_DIALOG(native), GTK_RESPONSE_OK);

    // Holding a reference lets the handler return while the page keeps waiting;
    // on_native_destroyed gives it back.
    auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog), confirm};
    g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(native, "destroy", G_CALLBACK(on_native_destroyed), pending);
    gtk_widget_show(native);
    return TRUE;
}

}  // namespace

void install_script_dialogs(WebKitWebView* view, GtkWindow* window) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace quorvel::platform
