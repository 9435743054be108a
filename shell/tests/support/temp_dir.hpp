/*
 * Ties a uniquely named folder to the lifetime of an object, which cannot be copied, so two
 * objects do not remove the same folder.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::testing {

// A new, empty folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "quorvel-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the real name.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~TempDir() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

}  // namespace quorvel::testing
