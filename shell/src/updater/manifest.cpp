/*
 * Turns an update endpoint's JSON answer into a checked Manifest and picks one platform's package
 * entry from it, with helpers that expand endpoint URLs and vet their scheme and host.
 * parse_manifest validates everything up front and fills either `platforms` or `flat`;
 * choose_platform then tries the candidates from platform_keys against that result. No state is
 * kept between calls. Bad manifest content ends in ManifestError, whereas normalize_rfc3339 and
 * is_secure_url report bad input through their return value.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::updater {

namespace {

// A null member counts as absent, so an endpoint may send "notes": null. A value of another type
// throws instead of being dropped.
std::optional<std::string> optional_text(const Json& object, const char* member) {
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw ManifestError("invalid type for `" + std::string(member) + "`: expected a string");
    return it->get<std::string>();
}

// Serves both manifest forms. The flat form passes an empty key, which appears only in the text
// for a non-object, a case parse_manifest has already ruled out for the body.
PlatformEntry parse_entry(const Json& value, const std::string& key) {
    if (!value.is_object())
        throw ManifestError("invalid platform entry `" + key + "`: expected an object");
    PlatformEntry entry;
    auto url = optional_text(value, "url");
    auto signature = optional_text(value, "signature");
    if (!url) throw ManifestError("the `url` field was not set on the updater response");
    if (!signature)
        throw ManifestError("the `signature` field was not set on the updater response");
    entry.url = *url;
    entry.signature = *signature;
    return entry;
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Searching resumes behind the inserted text, so a value that itself contains `from` is
        // not expanded again and cannot keep the loop going.
        at += to.size();
    }
}

}  // namespace

namespace {

// Reads `count` digits at `at` into `value`; false when any of them is not a digit.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    // `value` is overwritten even when a later character fails, so it means nothing after a false
    // result.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// "YYYY-MM-DD" + "T"/"t"/" " + "hh:mm:ss" + optional ".fraction" + "Z"/"z"/"+hh:mm"/"-hh:mm",
// with a real calendar day; written back with "T" and "Z".
std::optional<std::string> normalize_rfc3339(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The shortest accepted form, such as "2024-01-31T10:20:30Z", has 20 characters. Testing the
    // size first is what makes the fixed positions, up to text[19] below, readable.
    if (text.size() < 20 || !read_digits(text, 0, 4, year) || text[4] != '-' ||
        !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) ||
        text[16] != ':' || !read_digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    std::string_view fraction;
    if (text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at + 1) return std::nullopt;
        fraction = text.substr(at, end - at);
        at = end;
    }
    // Everything left must be the offset, so trailing text is rejected. A numeric offset is kept,
    // not converted to UTC: "2024-02-29 08:05:09.25+02:00" becomes "2024-02-29T08:05:09.25+02:00".
    std::string offset(text.substr(at));
    if (offset == "Z" || offset == "z") {
        offset = "Z";
    } else {
        int offset_hours = 0, offset_minutes = 0;
        if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') ||
            !read_digits(offset, 1, 2, offset_hours) || offset[3] != ':' ||
            !read_digits(offset, 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
            return std::nullopt;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 does
    // not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) return std::nullopt;
    int month_days = days[month - 1] + (month == 2 && leap ? 1 : 0);
    // Second 60 is let through because RFC 3339 allows leap seconds; the time of day is not
    // considered.
    if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 8)) +
           std::string(fraction) + offset;
}

Manifest parse_manifest(const Json& body) {
    if (!body.is_object()) throw ManifestError("expected a JSON object");
    Manifest manifest;
    manifest.raw = body;
    auto version = optional_text(body, "version");
    if (!version) throw ManifestError("missing field `version`");
    std::string reason;
    auto parsed = parse_semver(*version, &reason);
    if (!parsed) throw ManifestError(reason);
    manifest.version = *parsed;
    // Strips the prefix only after parse_semver has accepted the text; "v1.4.0" is kept as
    // "1.4.0".
    manifest.version_text = version->substr(version->find_first_not_of('v'));
    manifest.notes = optional_text(body, "notes");
    if (auto date = optional_text(body, "pub_date")) {
        manifest.pub_date = normalize_rfc3339(*date);
        // An absent date is fine, but one that is present and invalid rejects the whole manifest.
        if (!manifest.pub_date) throw ManifestError("invalid `pub_date` `" + *date + "`");
    }
    auto platforms = body.find("platforms");
    if (platforms != body.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            throw ManifestError("invalid type for `platforms`: expected an object");
        // Entries for other platforms are checked too, so a single one without url or signature
        // rejects the manifest. An empty object is accepted and leaves choose_platform nothing to
        // find.
        for (auto& [key, value] : platforms->items())
            manifest.platforms.emplace(key, parse_entry(value, key));
    } else {
        manifest.flat = parse_entry(body, "");
    }
    return manifest;
}

// The most specific key comes first, because choose_platform takes the first match: "linux",
// "x86_64" and "deb" give "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view package_kind,
                                       const std::optional<std::string>& target) {
    if (target) return {*target};
    std::string base = std::string(os) + "-" + std::string(arch);
    if (package_kind.empty() || package_kind == "unknown") return {base};
    return {base + "-" + std::string(package_kind), base};
}

PlatformEntry choose_platform(const Manifest& manifest, const std::vector<std::string>& keys) {
    // The flat form names no platform, so its entry is returned whatever the keys are.
    if (manifest.flat) return *manifest.flat;
    for (const auto& key : keys) {
        auto it = manifest.platforms.find(key);
        if (it != manifest.platforms.end()) return it->second;
    }
    if (keys.size() == 1)
        throw ManifestError("the platform `" + keys.front() +
                            "` was not found in the response `platforms` object");
    std::string listed;
    for (std::size_t i = 0; i < keys.size(); ++i) listed += (i == 0 ? "`" : ", `") + keys[i] + "`";
    throw ManifestError("None of the fallback platforms " + listed +
                        " were found in the response `platforms` object");
}

std::string expand_endpoint(std::string_view url, const EndpointValues& values) {
    std::string result(url);
    const std::pair<std::string_view, const std::string*> placeholders[] = {
        {"current_version", &values.current_version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    };
    for (auto& [name, value] : placeholders) {
        std::string plain = "{{" + std::string(name) + "}}";
        replace_all(result, plain, *value);
        // The hex digits of a percent-encoded brace may be in either case, so "%7B%7Barch%7d%7d"
        // is replaced as well. Values go in as they are, without percent-encoding.
        for (auto open : {"%7B%7B", "%7b%7b"})
            for (auto close : {"%7D%7D", "%7d%7d"})
                replace_all(result, std::string(open) + std::string(name) + close, *value);
    }
    return result;
}

// An https URL is accepted on its scheme alone; the host is examined only for http with
// allow_loopback set.
bool is_secure_url(std::string_view url, bool allow_loopback) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto scheme = lower(url.substr(0, scheme_end));
    if (scheme == "https") return true;
    if (scheme != "http" || !allow_loopback) return false;
    auto rest = url.substr(scheme_end + 3);
    auto host_end = rest.find_first_of("/?#");
    auto authority = lower(rest.substr(0, host_end));
    // Text before an "@" is user information and the real host follows it. Without this test
    // "localhost:80@other" would be cut at the colon and pass as "localhost".
    if (authority.find('@') != std::string::npos) return false;
    std::string host;
    if (authority.starts_with("[")) {
        // An IPv6 host contains colons itself, so it is cut behind the bracket: "[::1]:8080" gives
        // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the empty host matches
        // nothing.
        host = authority.substr(0, authority.find(']') + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    // The whole host is compared, so a longer name such as "localhost.example" does not match.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace quorvel::updater
