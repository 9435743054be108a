#include "plugins/standard_plugins.hpp"

#include "plugins/basic_plugins.hpp"

namespace quorvel {

void add_standard_plugins(PluginSet& plugins, const PlatformHooks& hooks) {
    plugins.add(std::make_unique<AppInfoPlugin>());
    plugins.add(std::make_unique<OpenerPlugin>(hooks));
    plugins.add(std::make_unique<ProcessPlugin>(hooks));
    plugins.add(std::make_unique<LogPlugin>());
}

}  // namespace quorvel
