#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::secrets::files {

// "<action> <path>: <system text> (os error <n>)".
std::string os_error_text(std::string_view action, const std::filesystem::path& path, int error);

// Creates the folder with its parents (mode 0700, see core/private_files.hpp); throws
// std::runtime_error with the system's text.
void create_folder(const std::filesystem::path& folder);

// Deletes a file; a missing file or folder counts as deleted. Throws std::runtime_error.
void remove_file(const std::filesystem::path& path);

// The whole file, or nullopt when it does not exist. Throws std::runtime_error.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file in one step: a new file (mode 0600) in the same folder is written,
// flushed to disk and renamed over `path`. Readers see the old or the new content, never
// a part. Throws std::runtime_error; the temporary file is removed on failure.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvel::secrets::files
