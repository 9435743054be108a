/*
 * Parses version texts into SemVer values, prints them back and orders them to decide whether an
 * update is offered. parse_semver cuts the text into core, pre-release and build parts and checks
 * each one; a failure gives no value and, if the caller passed a string for it, a reason.
 * compare_semver relies on the forms that parsing lets through, and should_offer turns its sign
 * into the answer.
 */
#include "updater/semver.hpp"

#include <charconv>

namespace quorvel::updater {

namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_chars(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // A lone "0" is accepted but "01" is not; a number too large for 64 bits fails in from_chars
    // below.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto next = text.find(separator, start);
        // Without a further separator, next - start is larger than what is left and substr stops
        // at the end. Empty parts are kept, so "1..2" gives three parts and the callers can reject
        // the empty one.
        parts.push_back(text.substr(start, next - start));
        if (next == std::string_view::npos) return parts;
        start = next + 1;
    }
}

// Identifier lists compared the way pre-release identifiers are: numeric identifiers
// numerically and below alphanumeric ones, alphanumeric ones in ASCII order, and a
// shorter list that is a prefix of a longer one first.
int compare_identifiers(const std::vector<std::string>& left,
                        const std::vector<std::string>& right) {
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const auto& a = left[i];
        const auto& b = right[i];
        bool a_num = all_digits(a), b_num = all_digits(b);
        if (a_num && b_num) {
            // Numbers without leading zeros order by length first and then by digits, so "9" sorts
            // below "10" with no conversion that could overflow.
            if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
            if (int c = a.compare(b); c != 0) return c < 0 ? -1 : 1;
        } else if (a_num != b_num) {
            return a_num ? -1 : 1;
        } else if (int c = a.compare(b); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

// Returning false lets callers report and leave in one statement; a null error drops the reason.
bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

bool parse_identifiers(std::string_view text, bool numeric_rule, std::vector<std::string>& out,
                       std::string* error, std::string_view what) {
    for (auto part : split(text, '.')) {
        if (!identifier_chars(part))
            return fail(error,
                        "invalid " + std::string(what) + " identifier `" + std::string(part) + "`");
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0')
            return fail(error, "leading zero in " + std::string(what) + " identifier `" +
                                   std::string(part) + "`");
        // If a later part fails, those already added stay in out; parse_semver then discards the
        // whole version.
        out.emplace_back(part);
    }
    return true;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
    return text;
}

std::optional<SemVer> parse_semver(std::string_view text, std::string* error) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer version;
    std::string_view core = text;
    std::string_view pre, build;
    // Kept apart from the texts because "1.2.3-" has a pre-release part that is empty, which must
    // be rejected rather than ignored.
    bool has_pre = false, has_build = false;
    // The plus is looked for first because build metadata may contain dashes: "1.2.3-rc.1+b-7"
    // gives build "b-7", then pre-release "rc.1" and core "1.2.3".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) {
        fail(error, "unexpected version `" + std::string(text) + "`: expected major.minor.patch");
        return std::nullopt;
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = parse_number(numbers[i]);
        if (!value) {
            fail(error, "invalid version number `" + std::string(numbers[i]) + "` in `" +
                            std::string(text) + "`");
            return std::nullopt;
        }
        *fields[i] = *value;
    }
    if (has_pre && !parse_identifiers(pre, true, version.pre_release, error, "pre-release"))
        return std::nullopt;
    if (has_build && !parse_identifiers(build, false, version.build, error, "build metadata"))
        return std::nullopt;
    return version;
}

int compare_semver(const SemVer& left, const SemVer& right) {
    // Compares instead of subtracting, because an unsigned difference would wrap round.
    auto cmp = [](std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
    if (int c = cmp(left.major, right.major)) return c;
    if (int c = cmp(left.minor, right.minor)) return c;
    if (int c = cmp(left.patch, right.patch)) return c;
    // A pre-release is lower than its release.
    if (left.pre_release.empty() != right.pre_release.empty())
        return left.pre_release.empty() ? 1 : -1;
    if (int c = compare_identifiers(left.pre_release, right.pre_release)) return c;
    // Build metadata breaks the remaining tie, so 1.0.0 sorts below 1.0.0+1 and the two are not
    // equal.
    if (left.build.empty() != right.build.empty()) return left.build.empty() ? -1 : 1;
    return compare_identifiers(left.build, right.build);
}

bool should_offer(const SemVer& candidate, const SemVer& current, bool allow_downgrades) {
    int order = compare_semver(candidate, current);
    // With downgrades allowed, a version that differs in any way is offered, even if only in build
    // metadata; an equal one never is.
    return allow_downgrades ? order != 0 : order > 0;
}

}  // namespace quorvel::updater
