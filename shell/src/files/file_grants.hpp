#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel::files {

// What a path chosen by the user in the file chooser may be used for.
enum class GrantPurpose { import_csv, export_csv, backup_folder, restore_backup };

// Parses the page's purpose name ("import_csv", ...); throws CommandError for others.
GrantPurpose parse_purpose(std::string_view name);

// Paths the user chose in the native file chooser, each behind a random token. The page only
// ever holds tokens: it cannot name a path of its own, and a token works only for the
// purpose it was chosen for. Thread-safe; grants last until the process ends.
class FileGrants {
  public:
    std::string add(GrantPurpose purpose, std::filesystem::path path);
    // The granted path; throws CommandError "unknown file token" for an unknown token or one
    // granted for another purpose.
    std::filesystem::path path_for(std::string_view token, GrantPurpose purpose) const;

  private:
    struct Grant {
        GrantPurpose purpose;
        std::filesystem::path path;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Grant, std::less<>> grants_;
};

}  // namespace quorvel::files
