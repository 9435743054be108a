#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "files/text_file.hpp"

namespace quorvel::files {

// What a path chosen by the user in the file chooser may be used for.
enum class GrantPurpose { import_csv, export_csv, export_ics, backup_folder, restore_backup };

// Whether the purpose writes a file (the folder is what was chosen; the file may not exist yet).
bool writes_file(GrantPurpose purpose);

// Parses the page's purpose name ("import_csv", ...); throws CommandError for others.
GrantPurpose parse_purpose(std::string_view name);

// One choice of the user: the path, what it may be used for, and the identity (device and
// inode) of what was chosen: the file for reading, the target's folder for writing. A
// reading or writing in progress keeps its open file here between the page's calls.
struct Grant {
    GrantPurpose purpose;
    std::filesystem::path path;
    std::optional<FileIdentity> chosen;
    std::mutex use;  // one call at a time works on the open file
    std::unique_ptr<TextFileReader> reader;
    std::unique_ptr<AtomicFileWriter> writer;
};

// Paths the user chose in the native file chooser, each behind a random token. The page only
// ever holds tokens: it cannot name a path of its own, and a token works only for the
// purpose it was chosen for. Thread-safe.
class FileGrants {
  public:
    std::string add(GrantPurpose purpose, std::filesystem::path path);
    // The granted path; throws CommandError "unknown file token" for an unknown token or one
    // granted for another purpose.
    std::filesystem::path path_for(std::string_view token, GrantPurpose purpose) const;
    // The grant itself (same errors as path_for).
    std::shared_ptr<Grant> find(std::string_view token, GrantPurpose purpose) const;
    // The grant of a token chosen for writing a file, whichever kind of file.
    std::shared_ptr<Grant> find_writable(std::string_view token) const;
    // Ends a grant when its purpose is done (the file read or written, or given up): the
    // token is unknown from then on. Returns false when it was not there.
    bool end(std::string_view token);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Grant>, std::less<>> grants_;
};

}  // namespace quorvel::files
