#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace quorvel::platform {

// Runs `job` on the GTK main thread (later, when called from it).
inline void on_main_thread(std::function<void()> job) {
    auto* heap = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvel::platform
