#pragma once

namespace quorvel::platform {

// Sends GLib, GTK and WebKit warnings and errors to the shell's log file, with the log
// domain as the target. Messages below warning are dropped, as everywhere in the shell.
void route_glib_log_to_file();

}  // namespace quorvel::platform
