/*
 * Checks the decisions the updater takes before it downloads anything: whether a version counts as
 * newer, whether a manifest is acceptable, which platform entry applies and which URLs may be
 * used. The tests are mostly tables of inputs with either the expected value or the expected
 * refusal. Platform tests chain the functions as an update check would, from candidate keys
 * through a parsed manifest to the chosen entry. Error texts are compared in full, so rewording a
 * message in the updater means changing the tables too.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"
#include "updater/semver.hpp"

namespace quorvel::updater {
namespace {

// On text that does not parse, the test is marked as failed but goes on with a default version, so
// the empty optional is never dereferenced.
SemVer v(const std::string& text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(UpdaterVersion, ParsesStrictSemanticVersions) {
    struct Case {
        std::string text;
        std::optional<std::string> normalised;  // nothing: refused
    } cases[] = {
        {"0.20.0", "0.20.0"},
        {"v0.20.0", "0.20.0"},
        {"vvv1.2.3-beta.1+build.7", "1.2.3-beta.1+build.7"},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.2.3-01", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3-be ta", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"", std::nullopt},
        {"1.2.x", std::nullopt},
    };
    // Any run of lower-case "v" in the tables is dropped, while a capital "V" is refused. Leading
    // zeros are refused both in the three main numbers and in a numeric pre-release part such as
    // "-01". A "-" or "+" with nothing after it is refused as well.
    for (const auto& c : cases) {
        auto parsed = parse_semver(c.text);
        // This has to stop the test on a mismatch, because `*c.normalised` below is valid only
        // when both sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.normalised.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->to_string(), *c.normalised) << c.text;
        }
    }
}

TEST(UpdaterVersion, PrecedenceOrder) {
    // Each version is lower than the next.
    const char* ascending[] = {
        "0.19.3",      "0.19.4-alpha",   "0.19.4-alpha.1", "0.19.4-alpha.beta",
        "0.19.4-beta", "0.19.4-beta.2",  "0.19.4-beta.11", "0.19.4-rc.1",
        "0.19.4",      "0.19.4+build.1", "0.19.4+build.2", "0.19.5",
        "0.20.0",      "1.0.0",
    };
    // The 14 versions give 13 neighbouring pairs. Each is compared in both directions, so a
    // comparison that returned the same sign either way would fail.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(compare_semver(v(ascending[i]), v(ascending[i + 1])), 0)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(v(ascending[i + 1]), v(ascending[i])), 0);
    }
    EXPECT_EQ(compare_semver(v("v1.2.3"), v("1.2.3")), 0);
}

TEST(UpdaterVersion, OfferRule) {
    struct Case {
        const char* candidate;
        bool allow_downgrades;
        bool offered;
    } cases[] = {
        {"v0.20.0", false, true},  {"0.19.4", false, false}, {"0.19.3", false, false},
        {"0.19.3", true, true},    {"0.19.4", true, false},  {"0.19.4-rc.1", false, false},
        {"0.19.4+1", false, true},
    };
    // The installed version is 0.19.4 throughout. The same version is not offered even when
    // downgrades are allowed, and the release candidate counts as older. "0.19.4+1" is offered
    // without that permission because its build metadata ranks it higher.
    for (const auto& c : cases)
        EXPECT_EQ(should_offer(v(c.candidate), v("0.19.4"), c.allow_downgrades), c.offered)
            << c.candidate << " downgrades=" << c.allow_downgrades;
}

TEST(UpdaterManifest, RefusesInvalidManifestsWithTheirReason) {
    struct Case {
        Json body;
        std::string reason;
    } cases[] = {
        {Json::array(), "expected a JSON object"},
        {Json{{"url", "u"}, {"signature", "s"}}, "missing field `version`"},
        {Json{{"version", 3}}, "invalid type for `version`: expected a string"},
        {Json{{"version", "1.2"}, {"url", "u"}, {"signature", "s"}},
         "unexpected version `1.2`: expected major.minor.patch"},
        {Json{{"version", "1.0.0"}, {"signature", "s"}},
         "the `url` field was not set on the updater response"},
        {Json{{"version", "1.0.0"}, {"url", "u"}},
         "the `signature` field was not set on the updater response"},
        {Json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}},
         "the `signature` field was not set on the updater response"},
        {Json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", "u"}}}},
         "invalid platform entry `linux-x86_64`: expected an object"},
        {Json{{"version", "1.0.0"}, {"platforms", Json::array()}},
         "invalid type for `platforms`: expected an object"},
        {Json{{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}, {"pub_date", "yesterday"}},
         "invalid `pub_date` `yesterday`"},
        {Json{{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}, {"notes", 1}},
         "invalid type for `notes`: expected a string"},
    };
    // Some rows have several defects and so fix the order of the checks. A manifest holding only a
    // numeric version reports the version's type, not the missing `url`. A platform entry without
    // a signature gives the same message as the flat form.
    for (const auto& c : cases) {
        try {
            parse_manifest(c.body);
            ADD_FAILURE() << "accepted " << c.body.dump();
        } catch (const ManifestError& error) {
            EXPECT_EQ(error.what(), c.reason) << c.body.dump();
        }
    }
}

TEST(UpdaterManifest, ReadsBothFormsAndKeepsTheRawObject) {
    Json flat = {{"version", "v0.20.0"},
                 {"notes", "Faster lists"},
                 {"pub_date", "2026-03-01t10:00:00.5z"},
                 {"url", "https://example.test/q.deb"},
                 {"signature", "c2ln"},
                 {"extra", {{"kept", true}}}};
    auto manifest = parse_manifest(flat);
    // The parsed fields are normalised: the leading "v" is gone, and the date's "t" and "z" become
    // upper case with the fraction kept. `raw` still equals the input, including the "v" and the
    // unknown `extra` member.
    EXPECT_EQ(manifest.version_text, "0.20.0");
    EXPECT_EQ(manifest.notes, "Faster lists");
    EXPECT_EQ(manifest.pub_date, "2026-03-01T10:00:00.5Z");
    ASSERT_TRUE(manifest.flat);
    EXPECT_EQ(manifest.flat->url, "https://example.test/q.deb");
    EXPECT_EQ(manifest.raw, flat);

    Json platforms = {{"version", "1.0.0"},
                      {"platforms",
                       {{"linux-x86_64", {{"url", "https://a"}, {"signature", "sa"}}},
                        {"windows-x86_64", {{"url", "https://b"}, {"signature", "sb"}}}}}};
    // The variable is reused, so the empty `flat` and `pub_date` also show that nothing from the
    // first manifest remains.
    manifest = parse_manifest(platforms);
    EXPECT_FALSE(manifest.flat);
    EXPECT_FALSE(manifest.pub_date);
    EXPECT_EQ(manifest.platforms.size(), 2u);
}

TEST(UpdaterManifest, Rfc3339Dates) {
    struct Case {
        const char* text;
        std::optional<std::string> normalised;
    } cases[] = {
        {"2026-02-28T23:59:59Z", "2026-02-28T23:59:59Z"},
        {"2024-02-29 08:00:00+01:00", "2024-02-29T08:00:00+01:00"},
        {"2026-02-29T08:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01", std::nullopt},
        {"2026-01-01T00:00:00+25:00", std::nullopt},
    };
    // Days are checked against the calendar, so 29 February passes in 2024 and fails in 2026. A
    // space between date and time becomes "T", and an offset such as +01:00 is kept instead of
    // being converted to UTC. Hour 24, an offset of 25 hours and a date without a time are
    // refused.
    for (const auto& c : cases) EXPECT_EQ(normalize_rfc3339(c.text), c.normalised) << c.text;
}

TEST(UpdaterPlatform, KeysAndChoice) {
    auto entry = [](const char* url) { return Json{{"url", url}, {"signature", "s"}}; };
    auto manifest_with = [&](std::vector<std::string> keys) {
        Json platforms = Json::object();
        // Each entry's URL is its own key, so the URL that is chosen shows which key matched.
        for (auto& key : keys) platforms[key] = entry(key.c_str());
        return parse_manifest(Json{{"version", "1.0.0"}, {"platforms", platforms}});
    };
    struct Case {
        std::string os, kind;
        std::optional<std::string> target;
        std::vector<std::string> offered;
        std::string expected;  // chosen URL, or the error text
    } cases[] = {
        {"linux", "deb", {}, {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64-deb"},
        {"linux", "deb", {}, {"linux-x86_64"}, "linux-x86_64"},
        {"linux", "unknown", {}, {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64"},
        {"windows", "msi", {}, {"windows-x86_64"}, "windows-x86_64"},
        {"windows",
         "msi",
         {},
         {"windows-x86_64-nsis"},
         "None of the fallback platforms `windows-x86_64-msi`, `windows-x86_64` were found in "
         "the response `platforms` object"},
        {"linux",
         "unknown",
         {},
         {"linux-x86_64-deb"},
         "the platform `linux-x86_64` was not found in the response `platforms` object"},
        {"linux",
         "deb",
         "linux-aarch64",
         {"linux-x86_64"},
         "the platform `linux-aarch64` was not found in the response `platforms` object"},
        {"linux", "deb", "linux-aarch64", {"linux-aarch64", "linux-x86_64-deb"}, "linux-aarch64"},
    };
    for (const auto& c : cases) {
        // Candidates run from specific to general: linux with "deb" tries linux-x86_64-deb and
        // then linux-x86_64. An unknown kind leaves only the general key, and an explicit target
        // replaces the list with itself, so linux-aarch64 does not fall back to linux-x86_64. An
        // msi installation likewise does not take the nsis entry.
        auto keys = platform_keys(c.os, "x86_64", c.kind, c.target);
        auto manifest = manifest_with(c.offered);
        // The same `expected` column serves both outcomes: a URL when a key matches, or the error
        // text, which names one platform or lists all the fallbacks tried.
        try {
            EXPECT_EQ(choose_platform(manifest, keys).url, c.expected);
        } catch (const ManifestError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
    }
    // The flat form applies to every platform.
    auto flat =
        parse_manifest(Json{{"version", "1.0.0"}, {"url", "https://f"}, {"signature", "s"}});
    EXPECT_EQ(choose_platform(flat, {"linux-aarch64"}).url, "https://f");
}

TEST(UpdaterEndpoint, PlaceholdersPlainAndPercentEncoded) {
    // The values are positional: current version, target, architecture and bundle type.
    EndpointValues values{"0.19.4", "linux", "x86_64", "deb"};
    EXPECT_EQ(expand_endpoint("https://quorvel.app/updates/stable.json", values),
              "https://quorvel.app/updates/stable.json");
    EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}",
                              values),
              "https://h/linux/x86_64/0.19.4?k=deb");
    // Percent-encoded braces are recognised with upper-case and lower-case hex digits, and a URL
    // without placeholders comes back unchanged.
    EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D/%7b%7bcurrent_version%7d%7d", values),
              "https://h/linux/0.19.4");
}

TEST(UpdaterEndpoint, SecureUrls) {
    struct Case {
        const char* url;
        bool allow_loopback;
        bool secure;
    } cases[] = {
        {"https://quorvel.app/updates/stable.json", false, true},
        {"HTTPS://quorvel.app/x", false, true},
        {"http://quorvel.app/updates/stable.json", false, false},
        {"http://127.0.0.1:8000/m.json", false, false},
        {"http://127.0.0.1:8000/m.json", true, true},
        {"http://localhost/m.json", true, true},
        {"http://[::1]:9/m.json", true, true},
        {"http://127.0.0.1.evil.test/m.json", true, false},
        {"http://user@127.0.0.1/m.json", true, false},
        {"http://evil.test/?127.0.0.1", true, false},
        {"ftp://quorvel.app/x", true, false},
        {"quorvel.app/x", true, false},
    };
    // The scheme is compared without regard to case. Plain http passes only when loopback is
    // allowed and the host as a whole is a loopback name or address: 127.0.0.1.evil.test, a host
    // preceded by user information, and an address that appears only in the query are refused. The
    // loopback option does not admit other schemes or a URL without one.
    for (const auto& c : cases)
        EXPECT_EQ(is_secure_url(c.url, c.allow_loopback), c.secure) << c.url;
}

}  // namespace
}  // namespace quorvel::updater
