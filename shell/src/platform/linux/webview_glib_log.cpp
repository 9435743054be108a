/*
 * Installs a process-wide GLib log writer that pulls the domain and message out of each record's
 * fields and passes them to the shell's logger.
 */
#include "platform/linux/webview_glib_log.hpp"

#include <glib.h>

#include <string>

#include "log/log.hpp"

namespace quorvel::platform {

namespace {
GLogWriterOutput write_to_file(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer) {
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        // A negative length marks a NUL-terminated string; a field with a byte count may lack the
        // terminator, so it can't be read as a C string.
        if (fields[i].length >= 0 || !fields[i].value) continue;
        if (key == "GLIB_DOMAIN")
            domain = static_cast<const char*>(fields[i].value);
        else if (key == "MESSAGE")
            message = static_cast<const char*>(fields[i].value);
    }
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        log::error(domain, message);
    } else if (level & G_LOG_LEVEL_WARNING) {
        log::warn(domain, message);
    }
    // Returned for dropped levels too, so GLib doesn't treat them as a failed write.
    return G_LOG_WRITER_HANDLED;
}
}  // namespace

void route_glib_log_to_file() {
    g_log_set_writer_func(write_to_file, nullptr, nullptr);
}

}  // namespace quorvel::platform
