// The page's alert() and confirm() answered by native dialogs: a real window and web view
// (needs a display; ctest runs under Xvfb), the user's answer given to the dialog as GTK
// would, and what the page received read back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/webview_dialogs.hpp"

namespace {

// Drives the GTK main loop by hand until done() holds or the time is up. The iteration does not
// block and is followed by a sleep of 1 ms, so the condition and the deadline are looked at again
// even when no event arrives. The clock counts microseconds, hence the factor 1000. With a
// condition that is never true it serves as a plain delay.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Returns a borrowed pointer, or null when no message dialog is visible. Freeing the list releases
// the list alone, not the windows in it; if several dialogs are open, the last in the list wins.
GtkMessageDialog* open_message_dialog() {
    GtkMessageDialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_MESSAGE_DIALOG(item->data);
    }
    g_list_free(toplevels);
    return found;
}

std::string dialog_text(GtkMessageDialog* dialog) {
    gchar* text = nullptr;
    // g_object_get hands out a copy of the string, which the caller has to free.
    g_object_get(dialog, "text", &text, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

class ScriptDialogs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The final 0 means that a value already set in the environment wins. The variables are
        // set before the first web view is created.
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        setenv("NO_AT_BRIDGE", "1", 0);
    }

    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Quorvel");
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Installed before the page loads, so the native dialogs are in place for the first
        // script.
        quorvel::platform::install_script_dialogs(view_, GTK_WINDOW(window_));
        gtk_widget_show_all(window_);
        bool loaded = false;
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                         }),
                         &loaded);
        webkit_web_view_load_html(view_, "<!doctype html><title>t</title><body></body>",
                                  "about:blank");
        ASSERT_TRUE(spin_until([&] { return loaded; }));
        // The handler writes through the address of the local flag, so it is removed once the page
        // has loaded, before the flag goes out of scope.
        g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             &loaded);
    }

    void TearDown() override {
        // window_ is null when SetUp skipped for want of a display or when the test destroyed the
        // window itself; TearDown runs in both cases. The 50 ms after it let the main loop finish
        // pending work.
        if (window_) gtk_widget_destroy(window_);
        spin_until([] { return false; }, 50);
    }

    // Starts `script` in the page; the result arrives once the page's dialog was answered.
    void start(const char* script) {
        // Clears the answer of the previous script, which wait_for_result() would otherwise return
        // at once.
        result_.reset();
        // Returns immediately; the callback runs later, inside spin_until's main loop. A script
        // error is stored as text too, so the failed comparison shows its reason.
        webkit_web_view_evaluate_javascript(
            view_, script, -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* res, gpointer self) {
                auto* test = static_cast<ScriptDialogs*>(self);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    test->result_ = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    test->result_ = std::string("error: ") + (error ? error->message : "");
                    g_clear_error(&error);
                }
            },
            this);
    }

    // Null after the timeout, so callers have to check it before using the dialog.
    GtkMessageDialog* wait_for_dialog() {
        GtkMessageDialog* dialog = nullptr;
        spin_until([&] { return (dialog = open_message_dialog()) != nullptr; });
        return dialog;
    }

    std::string wait_for_result() {
        spin_until([&] { return result_.has_value(); });
        return result_.value_or("no answer");
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<std::string> result_;
};

TEST_F(ScriptDialogs, ConfirmShowsThePageTextModalToTheWindowAndReturnsTheAnswer) {
    struct Case {
        int response;
        const char* expected;
    };
    // Closing the dialog without pressing a button counts as a refusal, just like Cancel. The
    // cases share one page, so each dialog must be gone before the next script starts.
    for (const Case& c : {Case{GTK_RESPONSE_OK, "true"}, Case{GTK_RESPONSE_CANCEL, "false"},
                          Case{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
        start("String(confirm('Diesen Lead löschen? Das kann nicht rückgängig gemacht werden.'))");
        GtkMessageDialog* dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog_text(dialog),
                  "Diesen Lead löschen? Das kann nicht rückgängig gemacht werden.");
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
        // The page waits for the answer.
        spin_until([] { return false; }, 100);
        // Still no result after 100 ms of running the main loop: confirm() is holding the script.
        EXPECT_FALSE(result_.has_value());
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        EXPECT_EQ(wait_for_result(), c.expected) << "response " << c.response;
        EXPECT_EQ(open_message_dialog(), nullptr);
    }
}

TEST_F(ScriptDialogs, AlertWaitsForOk) {
    // The script's value is its last expression, which is evaluated only after alert() returns, so
    // receiving "after" shows that the page went on once OK was given.
    start("alert('Saved'); 'after'");
    GtkMessageDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog_text(dialog), "Saved");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_EQ(wait_for_result(), "after");
}

TEST_F(ScriptDialogs, ClosingTheWindowAnswersAnOpenDialog) {
    start("String(confirm('Still there?'))");
    ASSERT_NE(wait_for_dialog(), nullptr);
    gtk_widget_destroy(window_);
    // Keeps TearDown from destroying the same window a second time.
    window_ = nullptr;
    // The dialog goes with its window; nothing is left referenced or open.
    EXPECT_TRUE(spin_until([] { return open_message_dialog() == nullptr; }));
}

}  // namespace
