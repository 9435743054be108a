#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel::log {

enum class Level { trace, debug, info, warn, error };

// Records below this level are dropped.
inline constexpr Level kMinimumLevel = Level::warn;
inline constexpr std::uintmax_t kMaxFileBytes = 40000;

// "[2025-01-31][14:03:07][target][ERROR] message\n" in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// One log file with the single-file rotation rule: a file of kMaxFileBytes or more at
// open, or a write that would take a non-empty file past the limit, starts a new file.
class RotatingFile {
  public:
    // Creates the folder with its parents and opens the file; throws std::runtime_error.
    RotatingFile(std::filesystem::path folder, std::string_view file_name,
                 std::uintmax_t limit = kMaxFileBytes);

    // Appends one formatted line; failures are dropped silently.
    void write(std::string_view line);
    const std::filesystem::path& path() const { return path_; }

  private:
    void start_new_file();

    std::filesystem::path path_;
    std::uintmax_t limit_;
    std::uintmax_t size_ = 0;
    std::ofstream stream_;
    std::mutex mutex_;
};

// The process-wide logger. Until a file is installed, records are dropped, unless the
// process asked to keep them: then up to kMaxEarlyRecords of them are written to the first
// file installed (warnings of the toolkit while the window starts beside the log's set-up).
inline constexpr std::size_t kMaxEarlyRecords = 100;
void keep_early_records();
void install(std::shared_ptr<RotatingFile> file);
void uninstall();
void write(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) {
    write(Level::warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    write(Level::error, target, message);
}
inline void info(std::string_view target, std::string_view message) {
    write(Level::info, target, message);
}

}  // namespace quorvel::log
