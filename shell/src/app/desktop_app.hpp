#pragma once

namespace quorvel {

// Builds the shell in its start-up order and runs the event loop until exit.
// Returns the process exit status (101 when start-up fails).
int run_desktop(int argc, char** argv);

}  // namespace quorvel
