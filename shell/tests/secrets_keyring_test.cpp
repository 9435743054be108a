// Secret Service tests against a real keyring. They need libsecret and a session bus, so
// they are built only into quorvel_keyring_tests (which defines QUORVEL_KEYRING_TESTS);
// CTest runs that binary on a private bus with a fresh gnome-keyring and sets
// QUORVEL_KEYRING_REQUIRED, so a keyring that does not answer fails the run. Run by hand
// without a reachable Secret Service, every test here skips.
#ifdef QUORVEL_KEYRING_TESTS

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/router.hpp"
#include "platform/linux/service_secret_store.hpp"
#include "plugins/basic_plugins.hpp"
#include "secrets/credentials.hpp"
#include "secrets/session_file.hpp"
#include "secrets/user_data_plugin.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using secrets::SecretStoreError;

// What the keyring holds for one item, read with libsecret's generic search.
struct Item {
    // Shown to the user by keyring tools, so the tests fix its exact form.
    std::string label;
    std::map<std::string, std::string> attributes;
    // Stays empty when the search could not load the secret.
    std::string secret;
};

// Searches by account alone, without the service, so a stray duplicate stored under other
// attributes would also be found. A failed search is recorded as a test failure and returns an
// empty list.
std::vector<Item> items_for_account(const std::string& account) {
    // This table has no destroy functions, so it only borrows its key and value. The account text
    // has to live until the search returns, which it does as the caller's argument.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only one match would come back and a duplicate would go unnoticed.
    // SECRET_SEARCH_LOAD_SECRETS is needed for secret_item_get_secret() below to return anything.
    // No schema is passed, so items are not filtered by one.
    GList* found = secret_service_search_sync(
        nullptr, nullptr, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_hash_table_unref(query);
    if (error) {
        ADD_FAILURE() << "search failed: " << error->message;
        g_error_free(error);
        return {};
    }
    std::vector<Item> items;
    // No match is a null list, for which the loop does not run and the result is empty.
    for (GList* node = found; node; node = node->next) {
        auto* secret_item = static_cast<SecretItem*>(node->data);
        Item item;
        gchar* label = secret_item_get_label(secret_item);
        item.label = label ? label : "";
        g_free(label);
        // The caller owns this reference. The map copies the strings, so releasing the table
        // afterwards is fine.
        GHashTable* attributes = secret_item_get_attributes(secret_item);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            item.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        g_hash_table_unref(attributes);
        // Null when no secret was loaded; the item is still added, so counts stay right for locked
        // entries.
        if (SecretValue* secret = secret_item_get_secret(secret_item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Uses the reported length instead of stopping at a NUL byte.
            item.secret.assign(bytes, length);
            secret_value_unref(secret);
        }
        items.push_back(std::move(item));
    }
    // Frees the list and drops the reference held on each item.
    g_list_free_full(found, g_object_unref);
    return items;
}

// The same item as the command-line tool shows it.
std::string secret_tool_search(const std::string& account) {
    // Error output is merged in, so whatever the tool prints is in the returned text and shows up
    // in a failure message.
    std::string command =
        "secret-tool search --all service com.tradewisp.desktop account " + account + " 2>&1";
    std::string output;
    // If the tool cannot be started the result is empty or holds only the shell's message, and the
    // caller's searches fail. Lines longer than the buffer arrive in pieces and are joined again
    // by the appending.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        pclose(pipe);
    }
    return output;
}

// The accounts cleared before and after the fixture's tests. A test that stores under another name
// has to add it here, or its entry stays in the keyring.
const char* const kAccounts[] = {"openai_api_key", "claude_api_key", "grok_api_key", "hf_token",
                                 "session_file_key"};

// Gives each test a working keyring without leftover entries, or skips it. SetUp proves that the
// keyring can be written to and clears the known accounts; TearDown clears them again.
class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            // A service can answer lookups yet have no collection to write to.
            store_.set("quorvel_keyring_probe", "probe");
            store_.erase("quorvel_keyring_probe");
            // Leftovers from an aborted run would break tests that expect an account to be empty
            // at first.
            for (auto account : kAccounts) store_.erase(account);
        } catch (const SecretStoreError& error) {
            // Only an unreachable service is a reason to skip. Other errors are thrown on and make
            // the test fail.
            if (error.kind() != SecretStoreError::Kind::unreachable) throw;
            // The CTests that start a keyring of their own require it to answer.
            if (std::getenv("QUORVEL_KEYRING_REQUIRED"))
                GTEST_FAIL() << "the keyring started for this run does not answer: "
                             << error.what();
            GTEST_SKIP() << "no Secret Service reachable: " << error.what();
        }
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp; with no service to talk to, the
        // deletes would only fail again.
        if (IsSkipped()) return;
        for (auto account : kAccounts) {
            // The try is inside the loop so that one entry that cannot be deleted does not keep
            // the others.
            try {
                store_.erase(account);
            } catch (const SecretStoreError&) {
                // A locked keyring keeps its entries; the run's keyring is thrown away.
            }
        }
    }

    SecretServiceStore store_;
};

TEST_F(SecretServiceTest, RoundTripReplaceAndDelete) {
    // Mixes a two-byte and a four-byte character with a trailing space, so a changed encoding or a
    // trimmed end would show.
    const std::string value = "sk-test \xC3\xBC\xF0\x9F\x98\x80 with spaces ";
    EXPECT_EQ(store_.get("openai_api_key"), std::nullopt);
    store_.set("openai_api_key", value);
    EXPECT_EQ(store_.get("openai_api_key"), value);

    store_.set("openai_api_key", "second");
    auto items = items_for_account("openai_api_key");
    ASSERT_EQ(items.size(), 1u) << "replacing must not add a second item";
    EXPECT_EQ(items[0].secret, "second");

    // The return value tells whether something was deleted: true for the first call, false for the
    // second, which finds nothing and is still no error.
    EXPECT_TRUE(store_.erase("openai_api_key"));
    EXPECT_EQ(store_.get("openai_api_key"), std::nullopt);
    EXPECT_FALSE(store_.erase("openai_api_key"));
    EXPECT_TRUE(items_for_account("openai_api_key").empty());
}

TEST_F(SecretServiceTest, EntryHasTheTargetNameAsLabelAndOnlyServiceAndAccount) {
    store_.set("hf_token", "hf-secret-value");
    auto items = items_for_account("hf_token");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "hf_token.com.tradewisp.desktop");
    EXPECT_EQ(items[0].secret, "hf-secret-value");
    // A copy, so the schema name can be removed for the exact comparison while the loop further
    // down still checks the full set.
    auto attributes = items[0].attributes;
    // libsecret adds the schema name; nothing else besides service and account.
    if (attributes.contains("xdg:schema")) {
        EXPECT_EQ(attributes["xdg:schema"], "com.tradewisp.desktop");
        attributes.erase("xdg:schema");
    }
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"service", "com.tradewisp.desktop"},
                                                              {"account", "hf_token"}}));
    // Attributes are lookup data that the Secret Service does not protect like the secret, so the
    // value must not appear in any of them.
    for (const auto& [name, value] : items[0].attributes)
        EXPECT_EQ(value.find("hf-secret-value"), std::string::npos) << name;

    // Reads the entry through an independent program, which confirms the label and attributes
    // without using the store's own code.
    auto shown = secret_tool_search("hf_token");
    EXPECT_NE(shown.find("label = hf_token.com.tradewisp.desktop"), std::string::npos) << shown;
    EXPECT_NE(shown.find("attribute.service = com.tradewisp.desktop"), std::string::npos) << shown;
    EXPECT_NE(shown.find("attribute.account = hf_token"), std::string::npos) << shown;
}

// 640 characters of two units each reach exactly the 1280 units that write_credential accepts, and
// take 2560 bytes in UTF-8. The keyring has to hold the longest value the check lets through.
TEST_F(SecretServiceTest, LongestAcceptedCredentialSurvivesTheRoundTrip) {
    std::string value;
    for (int i = 0; i < 640; ++i) value += "\xF0\x9F\x98\x80";  // 1280 UTF-16 units
    secrets::write_credential(store_, "claude_api_key", value);
    EXPECT_EQ(secrets::read_credential(store_, "claude_api_key"), value);
}

TEST_F(SecretServiceTest, UserDataWithTheRealStore) {
    // mkdtemp() replaces the X characters in place, so it needs a writable string and not the
    // temporary path.
    std::string pattern = (fs::temp_directory_path() / "quorvel-keyring-XXXXXX").string();
    fs::path root = mkdtemp(pattern.data());
    AppPaths paths{root / "data", root / "logs"};
    ThreadPool workers(1);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    PluginSet plugins;
    // The function itself is passed as the store callback, so the plugin asks for the platform
    // store when it needs it. The database check is left empty, and the reset below goes through
    // without one.
    plugins.add(std::make_unique<secrets::UserDataPlugin>(secret_service_store,
                                                          secrets::DatabaseOpenCheck{}));
    PluginContext context{router, paths};
    plugins.setup_all(context);
    auto run = [&](const std::string& command, Json args) {
        return router.run(command, args, nullptr);
    };

    EXPECT_EQ(run("ai_secret_set", {{"key", "grok_api_key"}, {"value", "xai-1"}}).payload, "null");
    EXPECT_EQ(run("ai_secret_get", {{"key", "grok_api_key"}}).payload, "\"xai-1\"");
    const std::string session = R"({"token":"keyring-session-token"})";
    EXPECT_EQ(run("premium_session_set", {{"payload", session}}).payload, "null");
    // The payload is the session text as a JSON string, with its inner quotes escaped; dumping a
    // Json made from the text builds the same form.
    EXPECT_EQ(run("premium_session_get", Json::object()).payload, Json(session).dump());

    // Reads the raw bytes, because the token must not be readable in the file. The key belonging
    // to the file is in the keyring, as the item count below shows.
    std::ifstream file(paths.data_dir / "premium_session_v1.json", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(bytes.find("keyring-session-token"), std::string::npos);
    // SetUp deleted this account, so the one item found was created by storing the session.
    auto key_items = items_for_account("session_file_key");
    ASSERT_EQ(key_items.size(), 1u);
    EXPECT_EQ(key_items[0].label, "session_file_key.com.tradewisp.desktop");

    // The reset has to clear the session, the page's credential and the session file's key; the
    // three checks that follow take them in turn.
    auto reset = run("factory_reset_local_data", Json::object());
    EXPECT_TRUE(reset.ok) << reset.payload;
    EXPECT_EQ(run("premium_session_get", Json::object()).payload, "null");
    EXPECT_EQ(run("ai_secret_get", {{"key", "grok_api_key"}}).payload, "null");
    EXPECT_TRUE(items_for_account("session_file_key").empty());
    // Stops the workers before the directory is deleted, so no command can still be using it.
    workers.shutdown();
    fs::remove_all(root);
}

// Run by CTest on a keyring of its own: it locks the default collection, which cannot be
// unlocked again without a prompt.
TEST_F(SecretServiceTest, LockedEntryIsAStorageErrorNotNothingStored) {
    // This comes before anything is stored or locked, so a run by hand leaves the user's keyring
    // open.
    if (!std::getenv("QUORVEL_KEYRING_MAY_LOCK"))
        GTEST_SKIP() << "set QUORVEL_KEYRING_MAY_LOCK on a throw-away keyring";
    // Stored while the collection is still unlocked; the rest of the test depends on the entry
    // existing.
    store_.set("openai_api_key", "sk-locked");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    // A missing default collection gives null without an error, so the message below handles both
    // cases.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    // The list only borrows the collection: g_list_free() frees the node, and the reference is
    // dropped separately.
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    // Checked after the references are released, so a failed lock does not leak them.
    ASSERT_EQ(error, nullptr) << error->message;

    try {
        // Returning no value here would make the page believe that no credential was ever saved,
        // so an exception is the only accepted outcome.
        auto value = store_.get("openai_api_key");
        FAIL() << "a locked entry read as " << (value ? *value : "nothing stored");
    } catch (const SecretStoreError& failure) {
        EXPECT_EQ(failure.kind(), SecretStoreError::Kind::unreachable) << failure.what();
        EXPECT_TRUE(
            std::string(failure.what()).starts_with("Couldn't access platform secure storage: "))
            << failure.what();
    }
    // Nor may deleting it count as done: the entry is still there.
    try {
        store_.erase("openai_api_key");
        FAIL() << "a locked entry was reported as deleted";
    } catch (const SecretStoreError& failure) {
        EXPECT_EQ(failure.kind(), SecretStoreError::Kind::unreachable) << failure.what();
        EXPECT_TRUE(
            std::string(failure.what()).starts_with("Couldn't access platform secure storage: "))
            << failure.what();
    }
    // Only the count matters: the search still finds a locked entry, even if its secret cannot be
    // loaded.
    EXPECT_EQ(items_for_account("openai_api_key").size(), 1u);
    // An account without any entry still reads as nothing stored, and deleting it is done.
    EXPECT_EQ(store_.get("grok_api_key"), std::nullopt);
    // The contrast to the locked entry: with nothing stored, erase() returns false and does not
    // throw, although the collection is locked.
    EXPECT_FALSE(store_.erase("grok_api_key"));
}

// Run by CTest with the session bus pointing nowhere.
TEST(SecretServiceUnreachable, NoBusGivesTheUnreachableText) {
    // Uses no fixture, because SecretServiceTest would skip or fail in SetUp when the service is
    // unreachable.
    if (!std::getenv("QUORVEL_EXPECT_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "set QUORVEL_EXPECT_NO_SECRET_SERVICE with an unusable session bus";
    // Built outside the try block, so the error is expected from get() and not from the
    // constructor.
    SecretServiceStore store;
    try {
        store.get("openai_api_key");
        FAIL() << "the store answered without a bus";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.kind(), SecretStoreError::Kind::unreachable);
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Couldn't access platform secure storage: "))
            << error.what();
    }
}

// A stand-in Secret Service that takes the service's name on the session bus and never
// answers a call (as a hung keyring daemon does).
class SilentSecretService {
  public:
    // Connects to the session bus, installs a filter that drops calls, and only then takes the
    // service name. In that order no caller can reach the name before the filter is active. Throws
    // when a step fails or the name already has an owner.
    SilentSecretService() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) throw std::runtime_error(error ? error->message : "no session bus");
        // Opens a connection of its own. The shared one from g_bus_get_sync() may also carry the
        // store's traffic, and the filter must not sit there.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection_) throw std::runtime_error(error ? error->message : "no connection");
        // Every call that reaches this connection is dropped without an answer.
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer) -> GDBusMessage* {
                // Only incoming calls are dropped. Replies have to pass, or the RequestName call
                // below would never see its answer. Without the filter GDBus would answer unknown
                // calls with an error, and the service would not be silent.
                if (incoming &&
                    g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    // The filter owns the message it is given, so a dropped one must be released
                    // here; returning null then ends its handling.
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) throw std::runtime_error(error ? error->message : "RequestName failed");
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // In the D-Bus protocol 1 means that this connection is now the primary owner. As queueing
        // is turned off, any other reply means the name was not obtained.
        if (result != 1) throw std::runtime_error("org.freedesktop.secrets is taken");
    }
    ~SilentSecretService() {
        // Closing the connection makes the bus give the name up.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

  private:
    GDBusConnection* connection_ = nullptr;
};

// Run by CTest on a private session bus whose Secret Service never answers: the credential
// commands give up with the storage error in bounded time, and no other command waits for
// them, however many of them are pending.
TEST(SecretServiceSilent, CredentialReadsNeitherHangNorHoldOtherCommands) {
    if (!std::getenv("QUORVEL_SILENT_SECRET_SERVICE"))
        GTEST_SKIP() << "set QUORVEL_SILENT_SECRET_SERVICE on a private session bus";
    // Declared first and so destroyed last: the name stays taken while the store and the router
    // exist.
    SilentSecretService silent;
    // The two seconds also appear in the expected error text at the end, so both must change
    // together.
    auto store = std::make_shared<SecretServiceStore>(std::chrono::seconds(2));
    std::string pattern = (fs::temp_directory_path() / "quorvel-silent-XXXXXX").string();
    fs::path root = mkdtemp(pattern.data());
    AppPaths paths{root / "data", root / "logs"};
    ThreadPool workers(2);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    PluginSet plugins;
    plugins.add(std::make_unique<AppInfoPlugin>());
    // The callback holds its own shared pointer, and all credential commands use this one store
    // with its short limit.
    plugins.add(std::make_unique<secrets::UserDataPlugin>([store] { return store; },
                                                          secrets::DatabaseOpenCheck{}));
    PluginContext context{router, paths};
    plugins.setup_all(context);
    // Calls go through invoke(), which checks the caller, so this page carries the main window's
    // label.
    const Caller page{std::string(kMainWindowLabel), true};

    // Guards the three results below, which the callbacks write from other threads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommandResult> secrets_done;
    bool version_done = false;
    std::size_t secrets_done_before_version = 0;
    // More credential reads than there are shared workers, as a page load sends them.
    for (auto account : secrets::kCredentialAccounts) {
        router.invoke(page, "ai_secret_get", {{"key", std::string(account)}}, nullptr,
                      [&](CommandResult result) {
                          std::lock_guard lock(mutex);
                          secrets_done.push_back(std::move(result));
                          changed.notify_all();
                      });
    }
    // Sent after all the reads, so it would be stuck behind them if they occupied the shared
    // workers.
    router.invoke(page, "plugin:app|version", Json::object(), nullptr, [&](CommandResult result) {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(result.ok) << result.payload;
        version_done = true;
        // Records how many reads had finished when the version arrived. Zero proves it overtook
        // them; a version that waited for a worker would see at least one read already timed out.
        secrets_done_before_version = secrets_done.size();
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    const std::size_t reads = std::size(secrets::kCredentialAccounts);
    // D-Bus itself would give up after 25 seconds; the store must have given up long before.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return version_done && secrets_done.size() == reads; }))
        << "version answered: " << version_done << ", reads answered: " << secrets_done.size();
    EXPECT_EQ(secrets_done_before_version, 0u) << "the version waited for the keyring";
    for (const auto& result : secrets_done) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.payload,
                  "Couldn't access platform secure storage: the Secret Service did not answer "
                  "within 2 seconds");
    }
    // The callbacks need this mutex, so it is released before the pool is shut down; holding it
    // could leave a worker and the test waiting for each other.
    lock.unlock();
    workers.shutdown();
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvel::platform

#endif  // QUORVEL_KEYRING_TESTS
