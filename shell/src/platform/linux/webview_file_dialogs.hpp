#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "core/platform.hpp"

namespace quorvel::platform {

// Shows the native file chooser for `request` on the GTK main thread, modal to `parent`,
// and blocks the calling worker thread until the user answers. Must not be called on the
// main thread. nullopt when the user cancelled.
std::optional<std::filesystem::path> choose_path_from_worker(GtkWindow* parent,
                                                             const FileDialogRequest& request);

}  // namespace quorvel::platform
