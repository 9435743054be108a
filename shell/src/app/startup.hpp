#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvel {

inline constexpr int kStartupFailureStatus = 101;

// A failure before the window exists: the report goes to stderr and the process ends 101.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs `build` on a thread with an 8 MiB stack and waits for it; rethrows its failure.
void run_on_large_stack(const std::function<void()>& build);

}  // namespace quorvel
