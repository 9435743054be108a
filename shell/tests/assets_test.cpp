/*
 * Tests how the asset server resolves paths, labels content and builds the content security
 * policy. The fixture compresses a handful of sources with zstd and builds the same kind of table
 * the server reads, so the body check also covers unpacking. The policy tests work on
 * SecurityPolicy directly, and the last test gives the server an empty table.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "assets/asset_server.hpp"

namespace quorvel::assets {
namespace {

// A tiny table built at test time: one page with one inline script, one script, a font.
class AssetFixture : public ::testing::Test {
  protected:
    struct Source {
        std::string path;
        std::string content;
        std::vector<std::string_view> hashes;
    };

    // The table points into `sources_` and `compressed_`, so both must stay unchanged once it is
    // built.
    void SetUp() override {
        sources_ = {
            {"/index.html", "<html><script>boot()</script></html>", {"sha256-PAGE"}},
            {"/assets/app-1a2b.js", "console.log(1)", {}},
            {"/assets/app-1a2b.css", "body{}", {}},
            {"/open-source-notices.json", "[]", {}},
            {"/favicon.svg", "<svg/>", {}},
            {"/assets/InterVariable-x.woff2", std::string("wOF2") + std::string(40, '\1'), {}},
            {"/assets/blob.bin", "????", {}},
            {"/docs/index.html", "<p>docs</p>", {}},
        };
        for (const auto& source : sources_) {
            // ZSTD_compressBound gives the worst-case size, which can exceed the content for tiny
            // inputs; the resize then cuts the buffer to the bytes really written.
            std::string packed(ZSTD_compressBound(source.content.size()), '\0');
            packed.resize(ZSTD_compress(packed.data(), packed.size(), source.content.data(),
                                        source.content.size(), 3));
            compressed_.push_back(std::move(packed));
        }
        // A second loop on purpose: `compressed_` moves its strings when it grows, and short
        // strings may keep their characters inside the object, so pointers taken during the first
        // loop could dangle.
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            assets_.push_back({sources_[i].path,
                               reinterpret_cast<const unsigned char*>(compressed_[i].data()),
                               compressed_[i].size(),
                               sources_[i].content.size(),
                               {sources_[i].hashes.data(), sources_[i].hashes.size()}});
        }
        table_ = AssetTable{assets_, injected_hashes_, {}};
    }

    AssetServer server() {
        return AssetServer(table_, SecurityPolicy::production("api.example.test", "example.test"));
    }

    std::vector<Source> sources_;
    std::vector<std::string> compressed_;
    std::vector<EmbeddedAsset> assets_;
    std::vector<std::string_view> injected_hashes_ = {"sha256-BRIDGE", "sha256-LINKS"};
    AssetTable table_;
};

// Unknown paths get the page with `found` set, while "/docs" gets its own index. For
// "app-1a2b.js%00.png" the page is expected, not the script, which shows that the name is not cut
// at the NUL.
TEST_F(AssetFixture, ResolvesPathsAndFallsBackToThePage) {
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/leads", "/index.html"},
        {"/settings/", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/../../etc/passwd", "/index.html"},
        {"/assets/%00", "/index.html"},
        {"/assets/app-1a2b.js%00.png", "/index.html"},
        {"favicon.svg", "/favicon.svg"},
    };
    auto assets = server();
    for (const auto& c : cases) {
        auto response = assets.serve(c.request);
        ASSERT_TRUE(response.found) << c.request;
        EXPECT_EQ(response.path, c.served) << c.request;
    }
}

// "blob.bin" stands for an extension without a type of its own and gets the generic one. Types are
// compared whole, so an added charset would fail here.
TEST_F(AssetFixture, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/app-1a2b.js", "text/javascript"},
        {"/assets/app-1a2b.css", "text/css"},
        {"/open-source-notices.json", "application/json"},
        {"/favicon.svg", "image/svg+xml"},
        {"/assets/InterVariable-x.woff2", "font/woff2"},
        {"/assets/blob.bin", "application/octet-stream"},
    };
    auto assets = server();
    for (const auto& c : cases) EXPECT_EQ(assets.serve(c.path).content_type, c.type) << c.path;
    EXPECT_EQ(assets.serve("/assets/app-1a2b.js").body, "console.log(1)");
}

// "/leads" is not in the table and is answered with the page, so the header has to follow the
// served file, not the requested path. The page's own hash comes before the two injected ones.
TEST_F(AssetFixture, PolicyHeaderOnlyOnHtmlWithSelfThenHashes) {
    auto assets = server();
    auto page = assets.serve("/leads");
    ASSERT_TRUE(page.content_security_policy.has_value());
    const std::string& policy = *page.content_security_policy;
    EXPECT_NE(policy.find("script-src 'self' 'sha256-PAGE' 'sha256-BRIDGE' 'sha256-LINKS'"),
              std::string::npos)
        << policy;
    // The closing "; " is part of the match, so an extra source at the end of this directive would
    // fail the test.
    EXPECT_NE(policy.find("default-src 'self' customprotocol: asset:; "), std::string::npos);
    // The last two sources are the hosts that server() hands to the policy, in the same order and
    // with https added.
    EXPECT_NE(
        policy.find(
            "connect-src 'self' http://localhost:8787 http://127.0.0.1:8787 https://localhost:8787 "
            "https://127.0.0.1:8787 https://api.example.test https://example.test"),
        std::string::npos)
        << policy;
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_FALSE(assets.serve("/assets/app-1a2b.js").content_security_policy.has_value());
}

// The existing 'self' moves to the front instead of appearing twice, other sources keep their
// place behind it, and hashes come last with quotes added. An empty policy still gains a
// script-src with 'self'.
TEST(SecurityPolicy, ScriptSrcKeepsExistingSourcesAndPutsSelfFirst) {
    SecurityPolicy policy;
    policy.directives = {{"script-src", {"https://cdn.test", "'self'"}}};
    EXPECT_EQ(policy.with_script_hashes({"sha256-A"}).header_value(),
              "script-src 'self' https://cdn.test 'sha256-A'");
    EXPECT_EQ(SecurityPolicy{}.with_script_hashes({}).header_value(), "script-src 'self'");
}

// The page needs both schemes on port 5173, as Vite sends its hot reload messages over a
// WebSocket. The second check keeps that port out of the production policy.
TEST(SecurityPolicy, DevelopmentAddsTheViteServer) {
    auto value = SecurityPolicy::development("a.test", "b.test").header_value();
    EXPECT_NE(value.find("http://localhost:5173 ws://localhost:5173 https:"), std::string::npos);
    EXPECT_EQ(SecurityPolicy::production("a.test", "b.test").header_value().find("5173"),
              std::string::npos);
}

// With no entries even the fallback page is absent, so "/" must come back as not found with an
// error text.
TEST(AssetTableMissingPage, ServesAnErrorInsteadOfCrashing) {
    AssetTable empty{};
    AssetServer assets(empty, SecurityPolicy::production("a", "b"));
    auto response = assets.serve("/");
    EXPECT_FALSE(response.found);
    EXPECT_NE(response.error.find("not found"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::assets
