/*
 * Runs the credential, session and reset commands of UserDataPlugin through the router and
 * compares the JSON the page would get. The fixture hands the plugin two callbacks, one for the
 * secret store and one for the database state, so a test can change either between calls. Secrets
 * live in an in-memory store and files in a temporary directory. The last test uses the standard
 * plugin set instead, where the store is installed process-wide and the database file is real.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/router.hpp"
#include "log/log.hpp"
#include "plugins/standard_plugins.hpp"
#include "secrets/memory_secret_store.hpp"
#include "secrets/user_data_plugin.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::secrets {
namespace {

namespace fs = std::filesystem;

// The five commands as the page sees them: bare names, JSON in, JSON or a text out.
class UserDataPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        paths_.data_dir = root_.path / "data";
        // Both callbacks read fixture members when they are called, not when the plugin is built.
        // That lets a test drop the store or flip the database state after setup_all().
        plugins_.add(std::make_unique<UserDataPlugin>(
            [this] { return store_; }, [this](const fs::path&) { return database_open_; }));
        PluginContext context{router_, paths_};
        plugins_.setup_all(context);
    }

    // Checks first that the main page is allowed to use the command, where a truthy answer from
    // check() means refusal, then runs it directly and gets the result as a return value.
    CommandResult call(const std::string& command, Json args = Json::object()) {
        EXPECT_FALSE(router_.check(Caller{"main", true}, command, args)) << command;
        return router_.run(command, args, nullptr);
    }
    static void expect_ok(const CommandResult& result, const Json& expected) {
        // Stops the helper before the parse, because an error payload is plain text and
        // Json::parse would throw on it.
        ASSERT_TRUE(result.ok) << result.payload;
        EXPECT_EQ(Json::parse(result.payload), expected);
    }
    static void expect_error(const CommandResult& result, const std::string& expected) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.payload, expected);
    }

    ThreadPool workers_{1};
    CommandRouter router_{AccessControl(main_window_permissions()), workers_};
    quorvel::testing::TempDir root_{"quorvel-own"};
    AppPaths paths_;
    PluginSet plugins_;
    std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
    bool database_open_ = false;
};

// Reading an absent credential gives JSON null, not an error. Setting the empty text deletes, so
// the next read gives null and not "". An unknown member such as extra is ignored.
TEST_F(UserDataPluginTest, CredentialCommands) {
    expect_ok(call("ai_secret_get", {{"key", "openai_api_key"}}), nullptr);
    expect_ok(call("ai_secret_set", {{"key", "openai_api_key"}, {"value", "sk-1"}, {"extra", 1}}),
              nullptr);
    expect_ok(call("ai_secret_get", {{"key", "openai_api_key"}}), "sk-1");
    expect_ok(call("ai_secret_set", {{"key", "openai_api_key"}, {"value", ""}}), nullptr);
    expect_ok(call("ai_secret_get", {{"key", "openai_api_key"}}), nullptr);

    expect_error(call("ai_secret_get", {{"key", "openai"}}), "invalid secret key");
    expect_error(call("ai_secret_set", {{"key", "session_file_key"}, {"value", "x"}}),
                 "invalid secret key");
    // Leaving out value is an error, unlike sending it empty, which deletes.
    auto missing = call("ai_secret_set", {{"key", "hf_token"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.payload.find("`value`"), std::string::npos) << missing.payload;
    EXPECT_NE(missing.payload.find("ai_secret_set"), std::string::npos) << missing.payload;
}

TEST_F(UserDataPluginTest, SessionCommandsAndReset) {
    expect_ok(call("premium_session_get"), nullptr);
    expect_ok(call("premium_session_set", {{"payload", R"({"token":"x"})"}}), nullptr);
    // The session comes back as the same text in a JSON string, not as a parsed object.
    expect_ok(call("premium_session_get"), R"({"token":"x"})");
    expect_ok(call("ai_secret_set", {{"key", "hf_token"}, {"value", "hf-1"}}), nullptr);

    // The open database must stop the reset before anything is deleted, so the session is still
    // readable afterwards.
    database_open_ = true;
    auto refused = call("factory_reset_local_data");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.payload.starts_with("The database file is still open")) << refused.payload;
    expect_ok(call("premium_session_get"), R"({"token":"x"})");

    database_open_ = false;
    expect_ok(call("factory_reset_local_data"), nullptr);
    expect_ok(call("premium_session_get"), nullptr);
    expect_ok(call("ai_secret_get", {{"key", "hf_token"}}), nullptr);
    // Looks at the store itself, so entries the page cannot read, such as the key of the session
    // file, must be gone too.
    EXPECT_TRUE(store_->entries().empty());
}

TEST_F(UserDataPluginTest, WithoutAStoreOnlyStorageCommandsFail) {
    // From here the plugin's store callback returns a null pointer. The key name is checked before
    // the store is needed, so "hf" still gets its own error. Clearing or reading a session that
    // does not exist works without a store, and the failed write leaves no session file behind.
    store_.reset();
    const std::string unreachable =
        "Couldn't access platform secure storage: no credential store is available in this process";
    expect_error(call("ai_secret_get", {{"key", "hf_token"}}), unreachable);
    expect_error(call("ai_secret_get", {{"key", "hf"}}), "invalid secret key");
    expect_error(call("premium_session_set", {{"payload", "x"}}), unreachable);
    expect_ok(call("premium_session_set", {{"payload", ""}}), nullptr);
    expect_ok(call("premium_session_get"), nullptr);
    EXPECT_FALSE(fs::exists(paths_.data_dir / "premium_session_v1.json"));
}

// The standard plugin set: the reset asks the SQL plugin whether the database is open.
TEST(StandardUserData, ResetWaitsUntilTheSqlPluginClosedTheDatabase) {
    quorvel::testing::TempDir root("quorvel-standard");
    AppPaths paths{root.path / "data", root.path / "logs"};
    auto store = std::make_shared<MemorySecretStore>();
    store->set("openai_api_key", "sk-1");
    // The standard plugins take no store argument, so it is put in place before they are set up.
    install_platform_store(store);

    ThreadPool workers(1);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    PluginSet plugins;
    add_standard_plugins(plugins, PlatformHooks{});
    PluginContext context{router, paths};
    plugins.setup_all(context);
    ASSERT_TRUE(fs::exists(paths.data_dir / "tradewisp.db"));

    // A refused reset touches neither the database file nor the stored credential; the checks
    // below look at both.
    auto refused = router.run("factory_reset_local_data", Json::object(), nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "The database file is still open: close it before the reset (" +
                                   (paths.data_dir / "tradewisp.db").string() + ")");
    EXPECT_TRUE(fs::exists(paths.data_dir / "tradewisp.db"));
    EXPECT_EQ(store->entries().size(), 1u);

    // Closing without naming a database is enough to let the same reset succeed.
    ASSERT_TRUE(router.run("plugin:sql|close", Json::object(), nullptr).ok);
    auto reset = router.run("factory_reset_local_data", Json::object(), nullptr);
    EXPECT_TRUE(reset.ok) << reset.payload;
    EXPECT_FALSE(fs::exists(paths.data_dir / "tradewisp.db"));
    EXPECT_TRUE(store->entries().empty());

    // The installed store outlives this test's objects, so it is taken out again, along with the
    // log, before other tests run in the process.
    install_platform_store(nullptr);
    log::uninstall();
}

}  // namespace
}  // namespace quorvel::secrets
