#pragma once

#include <filesystem>
#include <system_error>

// Folders and files that hold the user's data are for the user alone.
namespace quorvel::private_files {

// Creates the folder and every missing parent with mode 0700; an existing folder loses
// the access of group and others. Sets `error` when the folder cannot be created.
void create_folder(const std::filesystem::path& folder, std::error_code& error);

// Creates the file empty with mode 0600 when it is missing; an existing file loses the
// access of group and others (the owner's bits stay, a read-only file stays read-only).
void create_file(const std::filesystem::path& file, std::error_code& error);

}  // namespace quorvel::private_files
