#pragma once

#include <filesystem>

#include "core/plugin.hpp"
#include "secrets/factory_reset.hpp"
#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// The shell's own commands, registered under their bare names: "ai_secret_get",
// "ai_secret_set", "premium_session_get", "premium_session_set" and
// "factory_reset_local_data". They keep no state between calls; the store is asked for
// on every call, so one installed after set-up is still used.
class UserDataPlugin : public Plugin {
  public:
    UserDataPlugin(SecretStoreProvider store, DatabaseOpenCheck database_is_open,
                   WebStorageClear clear_web_storage = {});

    std::string_view name() const override { return "own"; }
    void setup(PluginContext& context) override;

  private:
    std::shared_ptr<SecretStore> store_;  // resolves the provider on every call
    DatabaseOpenCheck database_is_open_;
    WebStorageClear clear_web_storage_;
    std::filesystem::path data_dir_;
};

}  // namespace quorvel::secrets
