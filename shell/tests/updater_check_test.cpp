// Check and download against a loopback server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/http_fetch.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace quorvel::updater {
namespace {

using quorvel::testing::LoopbackServer;

// The public key setting and the manifest's signature field each carry a whole minisign text
// wrapped in Base64.
std::string b64(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return minisign::base64_encode(bytes);
}

// A test sets what /stable.json answers, lets check_for_update turn it into a record, and passes
// that record to download_update, which fetches one of the .deb routes. Handlers run on server
// threads, so the manifest and the recorded headers are guarded by the mutex.
class UpdaterCheck : public ::testing::Test {
  protected:
    // The routes are registered before the server starts. The default manifest comes last, since
    // it needs the port for its URL and the key for its signature.
    void SetUp() override {
        server.server.Get("/stable.json", [this](const httplib::Request&, httplib::Response& res) {
            // Atomic and counted outside the lock, so a test can reset and read it without taking
            // the mutex.
            ++manifest_requests;
            std::lock_guard lock(mutex);
            res.status = manifest_status;
            // A 204 answer has no body, so none is set.
            if (manifest_status != 204) res.set_content(manifest_body, "application/json");
        });
        server.server.Get("/q.deb", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // Kept for the test that checks which headers a download sends.
            last_accept = req.get_header_value("Accept");
            last_test_header = req.get_header_value("X-Test");
            res.set_content(package, "application/octet-stream");
        });
        // Chunked transfer carries no Content-Length, so the client cannot know the size
        // beforehand. The 1008 bytes go out as 144 pieces of 7.
        server.server.Get("/chunked.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < package.size()) {
                        auto piece = std::min<std::size_t>(7, package.size() - offset);
                        sink.write(package.data() + offset, piece);
                    } else {
                        // Ends the chunked body; without it the provider would be called again and
                        // again at the same offset.
                        sink.done();
                    }
                    return true;
                });
        });
        // Announces 1108 bytes but has only 1008 to send, like a connection lost shortly before
        // the end.
        server.server.Get("/short.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                package.size() + 100, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call has sent the whole package; returning false on the next one
                    // breaks off the response.
                    if (offset > 0) return false;
                    sink.write(package.data(), package.size());
                    return true;
                });
        });
        server.server.Get("/missing.deb", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
        });
        // Leads to the working manifest over plain http, so whether the check succeeds depends
        // only on the redirect rule.
        server.server.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(server.url("/stable.json"));
        });
        server.start();
        settings.endpoints = {server.url("/stable.json")};
        // The loopback server speaks plain http, which the updater would otherwise refuse before
        // sending a request.
        settings.require_https = false;
        settings.current_version = "0.19.4";
        settings.product = "quorvel_desktop";
        settings.package_kind = "deb";
        settings.pubkey = b64(minisign::public_key_file(key.public_key()));
        settings.download_dir = downloads.path;
        set_manifest(manifest_for("0.20.0", "/q.deb"));
    }

    // A signature of the package as the release tool makes it for `version`.
    std::string signed_for(const std::string& version) {
        return b64(minisign::sign(key, std::vector<std::uint8_t>(package.begin(), package.end()),
                                  "timestamp:1\tfile:q.deb\tversion:" + version));
    }

    // The files a download keeps in its folder, with their modes.
    std::vector<std::pair<std::string, unsigned>> kept_files() {
        std::vector<std::pair<std::string, unsigned>> files;
        for (const auto& entry : std::filesystem::directory_iterator(downloads.path)) {
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
            // The mask drops the file type bits and leaves the permissions, such as 0600.
            files.emplace_back(entry.path().filename().string(), info.st_mode & 0777);
        }
        return files;
    }

    // Without a signature argument, the entry gets a valid one for the same version with leading
    // "v" characters dropped: "v0.20.0" would be signed as "0.20.0". The default signature is
    // computed even when another one is passed in.
    Json manifest_for(const std::string& version, const std::string& path,
                      const std::optional<std::string>& signature = std::nullopt) {
        return {{"version", version},
                {"notes", "Notes"},
                {"pub_date", "2026-03-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", server.url(path)},
                    {"signature", signature.value_or(signed_for(
                                      version.substr(version.find_first_not_of('v'))))}}}}}};
    }

    // Json() is written as "null"; the tests use it with statuses whose body does not matter.
    void set_manifest(const Json& manifest, int status = 200) {
        std::lock_guard lock(mutex);
        manifest_body = manifest.dump();
        manifest_status = status;
    }

    // Returns the events received, also those from before a failure. With `error` given, the
    // failure text goes there and the caller checks it; without it, a failure fails the test. On
    // success `error` is left untouched, so text from an earlier call would remain.
    std::vector<Json> download(const UpdateRecord& record, std::string* error = nullptr,
                               const RequestOptions& extra = {}) {
        std::vector<Json> events;
        try {
            auto downloaded = download_update(settings, record, extra,
                                              [&](const Json& event) { events.push_back(event); });
            // Read back from disk in binary mode, so the comparison covers the bytes actually
            // stored and not those reported in events.
            std::ifstream in(downloaded->file(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            EXPECT_EQ(content.str(), package);
            EXPECT_EQ(downloaded->file().parent_path(), downloads.path);
        } catch (const std::exception& failure) {
            if (error) {
                *error = failure.what();
            } else {
                ADD_FAILURE() << failure.what();
            }
        }
        return events;
    }

    // Turns success into a text too, so an unexpected success appears in the comparison instead of
    // passing unnoticed.
    std::string check_error(const CheckOptions& options = {}) {
        try {
            check_for_update(settings, options);
            return "no error";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // Generated for each test; its public half goes into settings.pubkey, so a signature by any
    // other generated key must be refused.
    minisign::SecretKey key = minisign::generate_key();
    // 8 bytes of archive header and 1000 of filler make the 1008 that the expected lengths and
    // messages name. It is not changed after construction, so handlers can read it without the
    // lock.
    std::string package = "!<arch>\n" + std::string(1000, 'q');
    quorvel::testing::TempDir downloads{"quorvel-downloads"};
    LoopbackServer server;
    UpdaterSettings settings;
    std::mutex mutex;
    std::string manifest_body;
    int manifest_status = 200;
    std::atomic<int> manifest_requests = 0;
    std::string last_accept, last_test_header;
};

// The record renames manifest fields: "pub_date" becomes "date" and "notes" becomes "body". The
// manifest itself is kept under "rawJson".
TEST_F(UpdaterCheck, OffersANewerVersionAsARecord) {
    auto record = check_for_update(settings, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "0.20.0");
    EXPECT_EQ(record->json["currentVersion"], "0.19.4");
    EXPECT_EQ(record->json["version"], "0.20.0");
    EXPECT_EQ(record->json["date"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(record->json["body"], "Notes");
    EXPECT_EQ(record->json["rawJson"]["platforms"].size(), 1u);
    EXPECT_EQ(record->entry.url, server.url("/q.deb"));
}

// Only a version above 0.19.4 counts as an update: the equal and the older one give no record.
// With downgrades allowed, the same 0.19.3 manifest is offered.
TEST_F(UpdaterCheck, NoUpdateCases) {
    set_manifest(manifest_for("0.19.4", "/q.deb"));
    EXPECT_FALSE(check_for_update(settings, {}));
    set_manifest(manifest_for("0.19.3", "/q.deb"));
    EXPECT_FALSE(check_for_update(settings, {}));
    CheckOptions downgrade;
    downgrade.allow_downgrades = true;
    EXPECT_TRUE(check_for_update(settings, downgrade));

    // 204 answers null at once: the second endpoint is never asked.
    set_manifest(Json(), 204);
    // The same address again, so that asking a second endpoint would raise the request count to 2.
    settings.endpoints.push_back(server.url("/stable.json"));
    // The checks above have already raised the counter.
    manifest_requests = 0;
    EXPECT_FALSE(check_for_update(settings, {}));
    EXPECT_EQ(manifest_requests.load(), 1);
}

// The cases change shared settings one after another, so each limit or switch is put back before
// the next case relies on it.
TEST_F(UpdaterCheck, FailuresAndTheirTexts) {
    settings.endpoints.clear();
    EXPECT_EQ(check_error(), "Updater does not have any endpoints set.");

    settings.endpoints = {server.url("/stable.json")};
    set_manifest(Json(), 500);
    EXPECT_EQ(check_error(), "Could not fetch a valid release JSON from the remote");

    {
        // Set by hand because set_manifest takes a Json value and could only produce valid JSON.
        std::lock_guard lock(mutex);
        manifest_status = 200;
        manifest_body = "<html>not json</html>";
    }
    EXPECT_EQ(check_error(),
              "the update response is not valid JSON (" + server.url("/stable.json") + ")");

    // Without "platforms", the URL and signature are expected at the top level; here only the URL
    // is missing.
    set_manifest(Json{{"version", "0.20.0"}, {"signature", "s"}});
    EXPECT_EQ(check_error(), "the `url` field was not set on the updater response");

    // The key with the package kind, deb, is tried first and then the bare platform. An entry for
    // another kind, rpm, is not taken in their place.
    set_manifest(Json{{"version", "0.20.0"},
                      {"platforms", {{"linux-x86_64-rpm", {{"url", "u"}, {"signature", "s"}}}}}});
    EXPECT_EQ(check_error(),
              "None of the fallback platforms `linux-x86_64-deb`, `linux-x86_64` "
              "were found in the response `platforms` object");

    settings.max_manifest_bytes = 64;
    set_manifest(manifest_for("0.20.0", "/q.deb"));
    // Compares the 27 characters up to the bracket, because the size after it depends on the
    // manifest, whose URL contains the port.
    EXPECT_EQ(check_error().substr(0, 27), "the response is too large (");
    settings.max_manifest_bytes = 1 << 20;

    // The endpoint is still plain http, so this switch alone is enough for the refusal.
    settings.require_https = true;
    EXPECT_EQ(check_error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    settings.require_https = false;

    // Nothing listens there: the transport error comes back as the text.
    settings.endpoints = {"http://127.0.0.1:1/stable.json"};
    auto text = check_error();
    // Only the beginning is fixed; the reason that follows comes from the transport.
    EXPECT_TRUE(text.starts_with("error sending request for url (http://127.0.0.1:1/stable.json)"))
        << text;
}

// The first endpoint refuses the connection and the second answers 404, as no route has that path.
// Both kinds of failure must move on to the next endpoint, and the third one supplies the record.
TEST_F(UpdaterCheck, LaterEndpointsAreTriedAfterFailures) {
    set_manifest(manifest_for("0.20.0", "/q.deb"));
    settings.endpoints = {"http://127.0.0.1:1/down.json", server.url("/missing.json"),
                          server.url("/stable.json")};
    auto record = check_for_update(settings, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "0.20.0");
}

TEST_F(UpdaterCheck, RedirectToPlainHttpIsRefusedWhenHttpsIsRequired) {
    settings.endpoints = {server.url("/to-http")};
    // Development settings: redirects may use plain http.
    EXPECT_TRUE(check_for_update(settings, {}));
    // Release settings refuse a redirect that leaves https (this loopback endpoint itself is
    // plain http, so the request is made directly with the release redirect rule).
    auto request_text = [&] {
        HttpRequest request;
        request.url = server.url("/to-http");
        request.https_redirects_only = true;
        try {
            http_get(request);
            return std::string("no error");
        } catch (const TransportError& error) {
            return std::string(error.what());
        }
    }();
    // The text names the target of the redirect, not the address that was first requested.
    EXPECT_EQ(request_text, "refused to follow a redirect to `" + server.url("/stable.json") +
                                "`: updates are fetched over https only");
}

// The server sends a Content-Length for this route, so "Started" can announce 1008. "Finished"
// comes last, and everything between them must be "Progress".
TEST_F(UpdaterCheck, DownloadReportsProgressWithContentLength) {
    auto record = check_for_update(settings, {});
    ASSERT_TRUE(record);
    RequestOptions extra;
    extra.headers = {{"X-Test", "yes"}};
    auto events = download(*record, nullptr, extra);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", 1008}}}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    // Skips the first and last event. How many pieces arrive is up to the transport, so only their
    // sum is compared.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(last_accept, "application/octet-stream");
    EXPECT_EQ(last_test_header, "yes");
}

// With an unknown size, "Started" carries null for the length, but the pieces still add up to the
// package.
TEST_F(UpdaterCheck, DownloadWithoutContentLength) {
    set_manifest(manifest_for("0.20.0", "/chunked.deb"));
    auto record = check_for_update(settings, {});
    ASSERT_TRUE(record);
    auto events = download(*record);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
    std::uint64_t total = 0;
    for (auto& event : events)
        if (event["event"] == "Progress")
            total += event["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
}

// The check succeeds in each case because it reads the manifest only; signature and package are
// judged during the download. The folder must be empty after each failure.
TEST_F(UpdaterCheck, DownloadFailures) {
    struct Case {
        const char* name;
        std::string path;
        // Left empty, manifest_for adds a valid signature, so the failure can only come from the
        // transfer.
        std::optional<std::string> signature;
        std::string expected_prefix;
    } cases[] = {
        {"status", "/missing.deb", {}, "Download request failed with status: 404"},
        {"shorter than announced", "/short.deb", {}, "error sending request for url"},
        {"signature over other bytes", "/q.deb",
         b64(minisign::sign(key, std::vector<std::uint8_t>{'x'}, "t")),
         "The signature verification failed"},
        {"another key", "/q.deb",
         b64(minisign::sign(minisign::generate_key(),
                            std::vector<std::uint8_t>(package.begin(), package.end()), "t")),
         "The signature was created with a different key than the one provided"},
        {"broken Base64", "/q.deb", std::string("###"), "failed to decode base64 signature `###`"},
    };
    for (const auto& c : cases) {
        set_manifest(manifest_for("0.20.0", c.path, c.signature));
        auto record = check_for_update(settings, {});
        ASSERT_TRUE(record) << c.name;
        std::string error;
        download(*record, &error);
        EXPECT_TRUE(error.starts_with(c.expected_prefix)) << c.name << ": " << error;
        EXPECT_TRUE(kept_files().empty()) << c.name;
    }

    // The package itself is valid; its 1008 bytes against a limit of 100 are the only reason for
    // the refusal.
    settings.max_package_bytes = 100;
    set_manifest(manifest_for("0.20.0", "/q.deb"));
    auto record = check_for_update(settings, {});
    std::string error;
    download(*record, &error);
    EXPECT_EQ(error, "the response is too large (1008 bytes, at most 100 accepted)");

    // Raised again so that the missing key, and not the size, is what stops the next download. The
    // same record is used for both.
    settings.max_package_bytes = 1 << 20;
    settings.pubkey.clear();
    download(*record, &error);
    EXPECT_EQ(error, "no update-signing public key is configured in this build");
}

// Manifests and packages made by someone who controls the manifest (not the key), or by a
// damaged server: each is refused with its text, and nothing of the package is kept.
TEST_F(UpdaterCheck, CraftedManifestsAndPackagesAreRefused) {
    std::string nested = "{\"version\": \"0.20.0\", \"deep\": ";
    // 100000 opening and closing brackets: valid JSON, but far deeper than the 256 levels
    // accepted.
    nested += std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* name;
        // Run just before its own case, because all the cases write to the same manifest and the
        // last writer would win.
        std::function<void()> serve;
        std::string error;
    } cases[] = {
        // Parsed with the bridge's bounded decoder: no stack overflow on any check.
        {"deeply nested manifest",
         [&] {
             // The text is stored as it is, since building it as a Json value first would mean
             // parsing it here.
             std::lock_guard lock(mutex);
             manifest_status = 200;
             manifest_body = nested;
         },
         "the update response nests deeper than 256 levels"},
        // An older release's authentic package offered as a new version.
        {"package signed for another version",
         [&] { set_manifest(manifest_for("9.9.9", "/q.deb", signed_for("0.18.0"))); },
         std::string(kUnsignedVersionPrefix) + "9.9.9 (it was signed for 0.18.0)"},
        {"signature that names no version",
         [&] {
             set_manifest(manifest_for(
                 "0.20.0", "/q.deb",
                 b64(minisign::sign(key, std::vector<std::uint8_t>(package.begin(), package.end()),
                                    "timestamp:1\tfile:q.deb"))));
         },
         std::string(kUnsignedVersionPrefix) + "0.20.0"},
        {"junk body", [&] { set_manifest(manifest_for("0.20.0", "/junk.deb")); },
         "The signature verification failed"},
    };
    // Added before the loop sends its first request. The manifest's signature covers the real
    // package, so these 200000 bytes fail on their content and not on the version.
    server.server.Get("/junk.deb", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(200000, 'j'), "application/octet-stream");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        std::string error;
        // Stays empty when the check itself fails, as for the nested manifest; the download part
        // is then skipped and `error` already holds the text.
        std::optional<UpdateRecord> record;
        try {
            record = check_for_update(settings, {});
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        // One folder listing for each "Progress" event, collected first and judged after the
        // download has ended.
        std::vector<std::vector<std::pair<std::string, unsigned>>> seen;
        if (record) {
            try {
                download_update(settings, *record, {}, [&](const Json& event) {
                    // While it arrives, the package is in one private file, not in memory.
                    if (event["event"] == "Progress") seen.push_back(kept_files());
                });
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            // Without any listing, the loop below would pass without having checked anything.
            ASSERT_FALSE(seen.empty());
            for (const auto& files : seen) {
                ASSERT_EQ(files.size(), 1u);
                // Only the owner may read or write the file, already while it is still incomplete
                // and unverified.
                EXPECT_EQ(files[0].second, 0600u);
            }
        }
        // Holds the text of whichever step failed. It would be empty if a crafted case were
        // accepted, which fails here too.
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(kept_files().empty());
    }
}

}  // namespace
}  // namespace quorvel::updater
