#include "secrets/user_data_plugin.hpp"

#include <mutex>

#include "secrets/credentials.hpp"
#include "secrets/session_file.hpp"

namespace quorvel::secrets {

namespace {
// The page reads up to five credentials at once on start-up.
constexpr std::size_t kSecretStoreWorkers = 4;
std::mutex installed_mutex;
std::shared_ptr<SecretStore> installed_store;

CommandOutput text_or_null(const std::optional<std::string>& text) {
    return text ? CommandOutput::value(Json(*text)) : CommandOutput::null();
}

void require_account(const std::string& key) {
    if (!is_credential_account(key)) throw CommandError("invalid secret key");
}

// Asks the provider for the store at each use, so commands that don't need the store
// (an empty session, a plain session file) work without one.
class ProvidedStore : public SecretStore {
  public:
    explicit ProvidedStore(SecretStoreProvider provider) : provider_(std::move(provider)) {}

    std::optional<std::string> get(std::string_view account) override {
        return resolve()->get(account);
    }
    void set(std::string_view account, std::string_view value) override {
        resolve()->set(account, value);
    }
    bool erase(std::string_view account) override { return resolve()->erase(account); }

  private:
    std::shared_ptr<SecretStore> resolve() const {
        auto store = provider_ ? provider_() : nullptr;
        if (!store)
            throw SecretStoreError::unreachable("no credential store is available in this process");
        return store;
    }

    SecretStoreProvider provider_;
};
}  // namespace

void install_platform_store(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(installed_mutex);
    installed_store = std::move(store);
}

std::shared_ptr<SecretStore> installed_platform_store() {
    std::lock_guard lock(installed_mutex);
    return installed_store;
}

UserDataPlugin::UserDataPlugin(SecretStoreProvider store, DatabaseOpenCheck database_is_open,
                               WebStorageClear clear_web_storage)
    : store_(std::make_shared<ProvidedStore>(std::move(store))),
      database_is_open_(std::move(database_is_open)),
      clear_web_storage_(std::move(clear_web_storage)) {}

void UserDataPlugin::setup(PluginContext& context) {
    data_dir_ = context.paths.data_dir;
    auto& router = context.router;
    // Every one of these may wait on the credential store (the session file's key too): a
    // store that does not answer must never hold the workers other commands need. They are
    // the commands without a plugin prefix, which the router files under the name "".
    router.use_own_workers("", kSecretStoreWorkers);

    router.register_command("ai_secret_get", [this](CommandContext& call) {
        auto key = call.require_string("key");
        require_account(key);
        return text_or_null(read_credential(*store_, key));
    });
    router.register_command("ai_secret_set", [this](CommandContext& call) {
        auto key = call.require_string("key");
        auto value = call.require_string("value");
        require_account(key);
        write_credential(*store_, key, value);
        return CommandOutput::null();
    });
    router.register_command("premium_session_get", [this](CommandContext&) {
        return text_or_null(read_session(data_dir_, *store_));
    });
    router.register_command("premium_session_set", [this](CommandContext& call) {
        auto payload = call.require_string("payload");
        write_session(data_dir_, *store_, payload);
        return CommandOutput::null();
    });
    router.register_command("factory_reset_local_data", [this](CommandContext&) {
        factory_reset_local_data(data_dir_, *store_, database_is_open_, clear_web_storage_);
        return CommandOutput::null();
    });
}

}  // namespace quorvel::secrets
