#include "plugins/standard_plugins.hpp"

#include "backup/backup_plugin.hpp"
#include "core/app_identity.hpp"
#include "export/csv_export_plugin.hpp"
#include "files/files_plugin.hpp"
#include "notifications/notifications_plugin.hpp"
#include "plugins/basic_plugins.hpp"
#include "secrets/user_data_plugin.hpp"
#include "sql/sql_plugin.hpp"
#include "updater/updater.hpp"

namespace quorvel {

void add_standard_plugins(PluginSet& plugins, const PlatformHooks& hooks) {
    plugins.add(std::make_unique<AppInfoPlugin>());
    plugins.add(std::make_unique<OpenerPlugin>(hooks));
    plugins.add(std::make_unique<ProcessPlugin>(hooks));
    plugins.add(std::make_unique<updater::UpdaterPlugin>());
    plugins.add(std::make_unique<LogPlugin>());
    plugins.add(std::make_unique<sql::SqlPlugin>(
        std::vector<std::string>{std::string(identity::kDatabaseUrl)},
        sql::standard_migration_registry()));
    // Files the user chooses (import, export) and backups of the database.
    auto grants = std::make_shared<files::FileGrants>();
    plugins.add(std::make_unique<files::FilesPlugin>(hooks, grants));
    plugins.add(std::make_unique<files::BackupPlugin>(
        grants, [&plugins] { return plugins.find<sql::SqlPlugin>(); }));
    plugins.add(std::make_unique<csv::CsvExportPlugin>(
        grants, [&plugins] { return plugins.find<sql::SqlPlugin>(); }));
    // Desktop notifications, through the service the platform installed (none: refused).
    plugins.add(std::make_unique<notifications::NotificationsPlugin>(
        notifications::installed_notification_service, hooks.present_window));
    // The own commands come last. The reset refuses to delete a database the SQL plugin
    // still holds open (the set owns both plugins, so it outlives every call).
    plugins.add(std::make_unique<secrets::UserDataPlugin>(
        secrets::installed_platform_store,
        [&plugins](const std::filesystem::path& database) {
            const auto* sql = plugins.find<sql::SqlPlugin>();
            return sql && sql->has_open_pool_for(database);
        },
        hooks.clear_web_storage));
}

}  // namespace quorvel
