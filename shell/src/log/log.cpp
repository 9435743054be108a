/*
 * Formats log records with UTC time stamps and appends them to one size-limited file shared by the
 * process. A record passes the level check, picks up the installed file under the install lock and
 * is then written under the file's own lock. Before the first install, lines can be held in memory
 * and are written out when a file arrives. When a line would take the file past its limit, the
 * file is deleted and started afresh, with no older copy kept.
 */
#include "log/log.hpp"

#include <ctime>
#include <system_error>
#include <vector>

#include "core/private_files.hpp"

namespace quorvel::log {

namespace {
std::mutex g_install_mutex;
std::shared_ptr<RotatingFile> g_file;
// Lines of records written before the first install, while they are being kept.
bool g_keep_early = false;
std::vector<std::string> g_early;

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    return "ERROR";
}
}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &utc);
    std::string line;
    // With a four-digit year the fixed parts take at most 33 characters (22 for the stamp, 5 for
    // the level, 6 for brackets, space and newline), so 40 leaves no need to grow the string.
    line.reserve(40 + target.size() + message.size());
    line.append(stamp).append("[").append(target).append("][").append(level_name(level));
    line.append("] ").append(message).append("\n");
    return line;
}

RotatingFile::RotatingFile(std::filesystem::path folder, std::string_view file_name,
                           std::uintmax_t limit)
    : path_(folder / file_name), limit_(limit) {
    std::error_code error;
    private_files::create_folder(folder, error);
    if (error)
        throw std::runtime_error("cannot create log folder " + folder.string() + ": " +
                                 error.message());
    auto existing = std::filesystem::file_size(path_, error);
    if (!error && existing >= limit_) std::filesystem::remove(path_, error);
    private_files::create_file(path_, error);
    if (!error) stream_.open(path_, std::ios::binary | std::ios::app);
    if (error || !stream_)
        throw std::runtime_error(
            "cannot open log file " + path_.string() + ": " +
            (error ? error.message() : std::generic_category().message(errno)));
    // The file is appended to, so what an earlier run left counts towards the limit.
    size_ = std::filesystem::file_size(path_, error);
    if (error) size_ = 0;
}

// Called with mutex_ held. Each early return leaves the stream closed, which makes write() drop
// the line and try again at the next one.
void RotatingFile::start_new_file() {
    stream_.close();
    stream_.clear();
    size_ = 0;
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error) return;
    private_files::create_file(path_, error);
    if (error) return;
    stream_.open(path_, std::ios::binary | std::ios::trunc);
}

// With a limit of 100 and 90 bytes written, a line of 20 starts a new file. A line longer than the
// limit still goes whole into an empty file, because size_ is 0 then.
void RotatingFile::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    // A file that could not be started again after a rotation is tried again at each write.
    if (!stream_.is_open() || (size_ > 0 && size_ + line.size() > limit_)) start_new_file();
    if (!stream_.is_open()) return;
    stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_.flush();
    if (stream_)
        size_ += line.size();
    else
        stream_.clear();
}

void keep_early_records() {
    std::lock_guard lock(g_install_mutex);
    g_keep_early = !g_file;
}

void install(std::shared_ptr<RotatingFile> file) {
    std::lock_guard lock(g_install_mutex);
    g_file = std::move(file);
    if (!g_file) return;
    // Written under the lock, so that they come before any record written meanwhile.
    for (const auto& line : g_early) g_file->write(line);
    g_early.clear();
    g_early.shrink_to_fit();
    g_keep_early = false;
}

void uninstall() {
    install(nullptr);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level < kMinimumLevel) return;
    std::shared_ptr<RotatingFile> file;
    {
        std::lock_guard lock(g_install_mutex);
        // The copied pointer keeps the file alive if uninstall() runs meanwhile, so the disk write
        // can happen outside this lock.
        file = g_file;
        if (!file && g_keep_early && g_early.size() < kMaxEarlyRecords)
            g_early.push_back(
                format_line(std::chrono::system_clock::now(), target, level, message));
    }
    if (!file) return;
    file->write(format_line(std::chrono::system_clock::now(), target, level, message));
}

}  // namespace quorvel::log
