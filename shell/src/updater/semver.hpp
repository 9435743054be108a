#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::updater {

// A semantic version: major.minor.patch with optional pre-release and build identifiers.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    std::string to_string() const;
};

// Parses a strict semantic version; any number of leading "v" characters is ignored.
// Nothing for anything else (the reason is in `error` when given).
std::optional<SemVer> parse_semver(std::string_view text, std::string* error = nullptr);

// Precedence: major, minor, patch, then the pre-release (a pre-release is lower than its
// release), then the build metadata (a version with build metadata is greater than the
// same version without). Negative, zero or positive like strcmp.
int compare_semver(const SemVer& left, const SemVer& right);

// Whether `candidate` is offered to a copy running `current`.
bool should_offer(const SemVer& candidate, const SemVer& current, bool allow_downgrades);

}  // namespace quorvel::updater
