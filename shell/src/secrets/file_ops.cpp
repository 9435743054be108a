/*
 * Wraps POSIX file calls so that a failure becomes an exception naming the action, the path and
 * the system's reason, while a missing file is a normal answer when reading or deleting. An owner
 * struct holds each descriptor and closes it on every exit, throws included. Replacing a file
 * writes, syncs and closes a temporary sibling before renaming it, and that order keeps unfinished
 * content away from the final name.
 */
#include "secrets/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/private_files.hpp"

namespace quorvel::secrets::files {

namespace {
[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
    throw std::runtime_error(os_error_text(action, path, error));
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Gives up ownership before the caller closes the descriptor, so the destructor can't close
    // the same number again after another thread has been given it.
    int release() {
        int value = fd;
        fd = -1;
        return value;
    }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the view shrinks to the
        // remaining 6 for the next round.
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Failed to write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}
}  // namespace

std::string os_error_text(std::string_view action, const std::filesystem::path& path, int error) {
    return std::string(action) + " " + path.string() + ": " +
           std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

void create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    private_files::create_folder(folder, error);
    if (error) fail("Failed to create folder", folder, error.value());
}

void remove_file(const std::filesystem::path& path) {
    // ENOTDIR means that a parent in the path is not a folder, so the file can't exist either.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    fail("Failed to delete", path, errno);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("Failed to open", path, errno);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(file.fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("Failed to read", path, errno);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // For "/d/a.json" the pattern is "/d/.a.json.XXXXXX". Staying in the same folder matters
    // because rename can't cross file systems.
    std::string pattern =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp overwrites the six X in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file with mode 0600, exclusively.
    Descriptor file{::mkostemp(name.data(), O_CLOEXEC)};
    if (file.fd < 0) fail("Failed to create", pattern, errno);
    std::filesystem::path temporary(name.data());
    try {
        if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0) fail("Failed to protect", temporary, errno);
        write_all(file.fd, bytes, temporary);
        if (::fsync(file.fd) != 0) fail("Failed to flush", temporary, errno);
        // Closed by hand because the destructor would drop an error that close reports, and the
        // rename must not follow one.
        if (::close(file.release()) != 0) fail("Failed to write", temporary, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Failed to replace", path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    Descriptor folder{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) ::fsync(folder.fd);
}

}  // namespace quorvel::secrets::files
