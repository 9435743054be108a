#include "plugins/standard_plugins.hpp"

#include "core/app_identity.hpp"
#include "plugins/basic_plugins.hpp"
#include "sql/sql_plugin.hpp"
#include "secrets/own_commands_plugin.hpp"

namespace quorvel {

void add_standard_plugins(PluginSet& plugins, const PlatformHooks& hooks) {
    plugins.add(std::make_unique<AppInfoPlugin>());
    plugins.add(std::make_unique<OpenerPlugin>(hooks));
    plugins.add(std::make_unique<ProcessPlugin>(hooks));
    plugins.add(std::make_unique<LogPlugin>());
    plugins.add(std::make_unique<sql::SqlPlugin>(std::vector<std::string>{std::string(identity::kDatabaseUrl)},
                                                 sql::standard_migration_registry()));
    // The own commands come last. Until the SQL plugin can say which database files it
    // holds open, the reset cannot check that.
    plugins.add(std::make_unique<secrets::OwnCommandsPlugin>(
        secrets::installed_platform_store, [](const std::filesystem::path&) { return false; }));
}

}  // namespace quorvel
