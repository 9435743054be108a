/*
 * Creates folders and files with access for their owner alone and reports failures through the
 * error code. New entries get the narrow mode as they are made; a target that already exists is
 * narrowed afterwards.
 */
#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvel::private_files {

namespace {
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

// Narrowing is best effort: a folder or file of another owner keeps its mode.
void narrow(const std::filesystem::path& path) {
    struct stat info {};
    // The mask keeps the owner and special bits: 0755 becomes 0700 and 02750 becomes 02700.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & kGroupAndOthers) != 0)
        ::chmod(path.c_str(), info.st_mode & 07700);
}
}  // namespace

void create_folder(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    // The missing part of the path, innermost first.
    std::vector<std::filesystem::path> missing;
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) break;
        missing.push_back(path);
        // The root is its own parent, so the walk would never end without this.
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the walk; the
        // checks below find out what is there.
        if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            error.assign(errno, std::generic_category());
            return;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        error.assign(errno, std::generic_category());
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return;
    }
    narrow(folder);
}

void create_file(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    // O_EXCL tells a new file, made with 0600 at once, from an existing one, whose content stays
    // untouched.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) {
        error.assign(errno, std::generic_category());
        return;
    }
    narrow(file);
}

}  // namespace quorvel::private_files
