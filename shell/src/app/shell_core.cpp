/*
 * Wires the shell core in two steps: building installs the platform services, makes the router and
 * registers the plugins; setup dereferences that router, so it must come second.
 */
#include "app/shell_core.hpp"

#include "core/acl.hpp"
#include "platform/linux/service_secret_store.hpp"
#include "platform/linux/service_update_installer.hpp"
#include "plugins/standard_plugins.hpp"
#include "secrets/secret_store.hpp"
#include "updater/updater.hpp"

namespace quorvel {

void build_shell_core(ShellCore& core, ThreadPool& workers, const PlatformHooks& hooks,
                      bool automation) {
    secrets::install_platform_store(platform::secret_service_store());
    updater::install_updater_platform(platform::linux_updater_platform(automation));
    core.router =
        std::make_unique<CommandRouter>(AccessControl(main_window_permissions()), workers);
    add_standard_plugins(core.plugins, hooks);
}

void setup_shell_plugins(ShellCore& core, const AppPaths& paths) {
    // The context is a local, gone once setup_all returns.
    PluginContext context{*core.router, paths};
    core.plugins.setup_all(context);
}

}  // namespace quorvel
