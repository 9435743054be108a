// The native file chooser (GtkFileChooserNative: the desktop portal where there is one,
// otherwise GTK's own dialog), opened from a command on a worker thread.
#include "platform/linux/webview_file_dialogs.hpp"

#include <future>
#include <memory>
#include <mutex>

namespace quorvel::platform {

namespace {

// Carries one request from the worker to the main thread. It holds its own copy of the request,
// and on_response deletes it once the user has answered.
struct PendingChoice {
    FileDialogRequest request;
    GtkWindow* parent = nullptr;
    std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A cancelled dialog, or an accepted one without a local file name, leaves the result
        // empty.
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // This wakes the worker waiting in choose_path_from_worker. The result lives in the state
    // shared with its future, so the record can be deleted straight afterwards.
    pending->answer.set_value(std::move(chosen));
    delete pending;
    // Drops the reference from gtk_file_chooser_native_new; a native chooser is not a widget that
    // its parent window would destroy.
    g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    const auto& request = pending->request;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    switch (request.mode) {
        case FileDialogRequest::Mode::open_file:
            break;
        case FileDialogRequest::Mode::save_file:
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            accept = "_Save";
            break;
        case FileDialogRequest::Mode::choose_folder:
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "_Select";
            break;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), pending->parent, action, accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Only local files can be turned into the path that on_response reads.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.mode == FileDialogRequest::Mode::save_file) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.suggested_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    // A folder that is empty or does not exist is skipped, and GTK picks where to start.
    if (!request.initial_folder.empty() && std::filesystem::is_directory(request.initial_folder))
        gtk_file_chooser_set_current_folder(chooser, request.initial_folder.c_str());
    if (!request.patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        for (const auto& pattern : request.patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        // With patterns given, a second filter keeps all other files reachable; without them no
        // filter is set at all.
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "*");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(chooser, all);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // The main context would call this function again, and show another dialog, if it asked to be
    // kept.
    return G_SOURCE_REMOVE;
}

}  // namespace

// Blocks until the user answers, so it must not run on the main thread: the wait would stop the
// very loop that has to show the dialog and deliver its response.
std::optional<std::filesystem::path> choose_path_from_worker(GtkWindow* parent,
                                                             const FileDialogRequest& request) {
    // One chooser at a time: a second request waits for the first answer.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    auto* pending = new PendingChoice{request, parent, {}};
    // The future is taken before the hand-over, because from then on the main thread owns the
    // record and may already have deleted it.
    auto answer = pending->answer.get_future();
    g_main_context_invoke(nullptr, show_dialog, pending);
    return answer.get();
}

}  // namespace quorvel::platform
