#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "updater/semver.hpp"

namespace quorvel::updater {

// Where one platform's package is and its minisign signature (Base64 of the .sig file).
struct PlatformEntry {
    std::string url;
    std::string signature;
};

// A release manifest as the endpoint answers it, validated.
struct Manifest {
    SemVer version;
    std::string version_text;  // as written, leading "v"s removed
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // normalised RFC 3339
    std::map<std::string, PlatformEntry> platforms;
    std::optional<PlatformEntry> flat;  // the form without `platforms`
    Json raw;
};

// Thrown for a manifest that does not validate; the text is the reason.
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Validates a parsed JSON body as a manifest; throws ManifestError.
Manifest parse_manifest(const Json& body);

// An RFC 3339 date-time re-formatted ("T" and "Z" in capitals); nothing when invalid.
std::optional<std::string> normalize_rfc3339(std::string_view text);

// The platform keys in the order they are tried: a caller's target alone; otherwise
// os-arch-kind (unless the kind is "unknown" or empty), then os-arch.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view package_kind,
                                       const std::optional<std::string>& target);

// The entry for the first key that matches (flat form: the top-level pair); throws
// ManifestError with the texts for a missing platform.
PlatformEntry choose_platform(const Manifest& manifest, const std::vector<std::string>& keys);

struct EndpointValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}" and their
// percent-encoded forms.
std::string expand_endpoint(std::string_view url, const EndpointValues& values);

// True for an https URL, and for a plain http URL to a loopback host when `allow_loopback`.
bool is_secure_url(std::string_view url, bool allow_loopback = false);

}  // namespace quorvel::updater
