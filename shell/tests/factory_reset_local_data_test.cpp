/*
 * Runs factory_reset_local_data on a temporary folder and an in-memory secret store, then checks
 * what is gone, what stays and how far a stopped run got. Together the tests pin the order: the
 * open-database check, the database files, the session file and its key, the credentials one by
 * one, and the web view's storage last. A step that fails ends the run with an exception that
 * names it, and the data of later steps stays in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "secrets/credentials.hpp"
#include "secrets/factory_reset.hpp"
#include "secrets/memory_secret_store.hpp"
#include "secrets/session_file.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::secrets {
namespace {

namespace fs = std::filesystem;

// Every file of ours that holds lead data: the database, its companions, and what an
// interrupted restore leaves (its staging file, its private copy of the chosen backup,
// their journals).
constexpr const char* kDatabaseFiles[] = {
    "tradewisp.db",
    "tradewisp.db-wal",
    "tradewisp.db-shm",
    "tradewisp.db-journal",
    "tradewisp.db.restore",
    "tradewisp.db.restore-journal",
    "tradewisp.db.restore-source-a1B2c3",
    "tradewisp.db.restore-source-a1B2c3-wal",
    "tradewisp.db.restore-check-3",
};

class FactoryResetTest : public ::testing::Test {
  protected:
    // Sets the path but does not create the folder, so a test that skips fill() starts like a
    // machine on which the program has never run.
    void SetUp() override { data_dir_ = root_.path / "share" / "com.tradewisp.desktop"; }

    // A used installation: database with companions, a session and all credentials.
    void fill() {
        fs::create_directories(data_dir_);
        for (auto name : kDatabaseFiles) std::ofstream(data_dir_ / name) << "data";
        // The session's key lives in the store too. That key and one entry per credential account
        // make up the 5 entries that the stopped resets below expect to find untouched.
        write_session(data_dir_, store_, R"({"token":"t"})");
        for (auto account : kCredentialAccounts)
            store_.set(account, "secret-" + std::string(account));
        // A file the reset does not know. It shares the folder with the database, so its survival
        // shows that the reset deletes by name and does not empty the folder.
        std::ofstream(data_dir_ / "other.txt") << "kept";
        fs::create_directories(data_dir_ / "webview" / "localstorage");
        std::ofstream(data_dir_ / "webview" / "localstorage" / "origin.sqlite3") << "data";
        fs::create_directories(data_dir_ / "webview-cache" / "WebKitCache");
        fs::create_directories(data_dir_ / "backups");
        for (auto name : {"quorvel-auto-2026-01-02.db", "quorvel-before-restore-2026-01-02.db"})
            std::ofstream(data_dir_ / "backups" / name) << "data";
        // Filling the store logs calls of its own. They are dropped here so that calls() later
        // holds the reset's calls alone.
        store_.clear_calls();
    }
    // Both hooks default to empty functions: without a check the reset goes ahead unasked, and
    // without a clear hook it falls back to deleting the web view's folders.
    void reset(DatabaseOpenCheck check = {}, WebStorageClear clear = {}) {
        factory_reset_local_data(data_dir_, store_, check, clear);
    }
    // Returns the exception's message, or a fixed text when nothing was thrown, so a reset that
    // wrongly succeeds shows up as a plain text mismatch.
    std::string failure_of(DatabaseOpenCheck check = {}) {
        try {
            reset(std::move(check));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no failure)";
    }

    // The session key comes first, then the accounts in the order of kCredentialAccounts. The list
    // is the same for an empty store, because the reset asks for each erase without looking
    // whether the entry exists.
    static std::vector<std::string> erase_calls_in_order() {
        std::vector<std::string> calls{"erase:session_file_key"};
        for (auto account : kCredentialAccounts) calls.push_back("erase:" + std::string(account));
        return calls;
    }

    quorvel::testing::TempDir root_{"quorvel-reset"};
    fs::path data_dir_;
    MemorySecretStore store_;
};

TEST_F(FactoryResetTest, FreshInstallationSucceedsWithoutCreatingTheFolder) {
    EXPECT_NO_THROW(reset());
    EXPECT_FALSE(fs::exists(data_dir_));
    EXPECT_EQ(store_.calls(), erase_calls_in_order());
}

TEST_F(FactoryResetTest, DeletesDatabaseSessionKeyAndCredentialsInOrder) {
    fill();
    // Keeps the path the check was called with. The check answers false, meaning the database is
    // not open, so the reset continues.
    fs::path asked;
    reset([&](const fs::path& database) {
        asked = database;
        return false;
    });
    EXPECT_EQ(asked, data_dir_ / "tradewisp.db");
    for (auto name : kDatabaseFiles) EXPECT_FALSE(fs::exists(data_dir_ / name)) << name;
    EXPECT_FALSE(fs::exists(data_dir_ / "premium_session_v1.json"));
    // The automatic backups are copies of the leads too.
    EXPECT_FALSE(fs::exists(data_dir_ / "backups"));
    EXPECT_TRUE(fs::exists(data_dir_ / "other.txt"));
    EXPECT_TRUE(store_.entries().empty());
    EXPECT_EQ(store_.calls(), erase_calls_in_order());
    // Without a running web view the reset deletes its folders itself.
    EXPECT_FALSE(fs::exists(data_dir_ / "webview"));
    EXPECT_FALSE(fs::exists(data_dir_ / "webview-cache"));
}

TEST_F(FactoryResetTest, RunningWebViewIsClearedLastThroughItsHook) {
    fill();
    // The state is recorded while the hook runs, because looking after reset() would not reveal
    // the order. Exactly two entries also mean that the hook ran once.
    std::vector<std::string> seen_at_clear;
    reset({}, [&] {
        // Everything else is gone by the time the web view is cleared.
        seen_at_clear.push_back(fs::exists(data_dir_ / "tradewisp.db") ? "db" : "no db");
        seen_at_clear.push_back(store_.entries().empty() ? "no credentials" : "credentials");
    });
    EXPECT_EQ(seen_at_clear, (std::vector<std::string>{"no db", "no credentials"}));
    // The hook owns the web view's data; its folders are not touched behind its back.
    EXPECT_TRUE(fs::exists(data_dir_ / "webview" / "localstorage" / "origin.sqlite3"));
}

TEST_F(FactoryResetTest, WebStorageFailureNamesTheStep) {
    fill();
    std::string failure;
    try {
        reset({}, [] { throw std::runtime_error("the web view is gone"); });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // The hook's own message follows the name of the step. Nothing is rolled back: the earlier
    // steps have already removed the database and the credentials.
    EXPECT_EQ(failure, "Clearing the web view's storage: the web view is gone");
    EXPECT_FALSE(fs::exists(data_dir_ / "tradewisp.db"));
    EXPECT_TRUE(store_.entries().empty());
}

TEST_F(FactoryResetTest, OpenDatabaseStopsBeforeAnythingIsDeleted) {
    fill();
    EXPECT_EQ(failure_of([](const fs::path&) { return true; }),
              "The database file is still open: close it before the reset (" +
                  (data_dir_ / "tradewisp.db").string() + ")");
    for (auto name :
         {"tradewisp.db", "tradewisp.db-wal", "tradewisp.db-shm", "premium_session_v1.json"})
        EXPECT_TRUE(fs::exists(data_dir_ / name)) << name;
    EXPECT_EQ(store_.entries().size(), 5u);
    // Has to come before read_session below, which uses the store itself and could add to the log.
    EXPECT_TRUE(store_.calls().empty());
    // Reading the session back shows that the file and its key both survived and still belong
    // together.
    EXPECT_EQ(read_session(data_dir_, store_), R"({"token":"t"})");
    EXPECT_TRUE(fs::exists(data_dir_ / "webview" / "localstorage" / "origin.sqlite3"));
}

TEST_F(FactoryResetTest, FileThatCannotBeDeletedStopsTheReset) {
    fill();
    // "-shm" as a folder with content: unlink fails, so the steps after it must not run.
    fs::remove(data_dir_ / "tradewisp.db-shm");
    fs::create_directories(data_dir_ / "tradewisp.db-shm" / "inner");
    auto failure = failure_of();
    EXPECT_TRUE(
        failure.starts_with("Failed to delete " + (data_dir_ / "tradewisp.db-shm").string() + ": "))
        << failure;
    EXPECT_NE(failure.find("(os error"), std::string::npos) << failure;
    // The files go in order: the database and "-wal" are deleted, "-shm" fails, and the session
    // file and all 5 store entries are never reached.
    EXPECT_FALSE(fs::exists(data_dir_ / "tradewisp.db"));
    EXPECT_FALSE(fs::exists(data_dir_ / "tradewisp.db-wal"));
    EXPECT_TRUE(fs::exists(data_dir_ / "premium_session_v1.json"));
    EXPECT_EQ(store_.entries().size(), 5u);
    EXPECT_TRUE(fs::exists(data_dir_ / "webview" / "localstorage" / "origin.sqlite3"));
}

TEST_F(FactoryResetTest, CredentialFailureStopsAtThatAccount) {
    fill();
    store_.fail_with(SecretStoreError::failure("item is busy"), "grok_api_key");
    EXPECT_EQ(failure_of(),
              "Removing the credential grok_api_key from the credential store: "
              "Platform secure storage failure: item is busy");
    // The accounts ahead of grok_api_key are already erased, the failing one is kept, and hf_token
    // after it was not tried.
    auto left = store_.entries();
    EXPECT_FALSE(left.contains("openai_api_key"));
    EXPECT_FALSE(left.contains("claude_api_key"));
    EXPECT_TRUE(left.contains("grok_api_key"));
    EXPECT_TRUE(left.contains("hf_token"));
    EXPECT_FALSE(fs::exists(data_dir_ / "premium_session_v1.json"));
}

}  // namespace
}  // namespace quorvel::secrets
