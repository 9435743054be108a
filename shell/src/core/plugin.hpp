#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"

namespace quorvel {

// Per-user folders of the application.
struct AppPaths {
    std::filesystem::path data_dir;  // database, session file, web view data
    std::filesystem::path log_dir;   // quorvel.log
};

// What a plugin sees while it is set up.
struct PluginContext {
    CommandRouter& router;
    const AppPaths& paths;
};

// A unit of the shell: registers its commands, then sets itself up.
// Plugins are set up in registration order; a failing set-up throws and ends start-up.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual void setup(PluginContext& context) = 0;
};

// Keeps plugins in registration order and sets them up in that order.
class PluginSet {
  public:
    void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

    void setup_all(PluginContext& context) {
        for (auto& plugin : plugins_) {
            context.router.register_plugin(std::string(plugin->name()));
            plugin->setup(context);
        }
    }

    template <typename T>
    T* find() const {
        for (auto& plugin : plugins_) {
            if (auto* typed = dynamic_cast<T*>(plugin.get())) return typed;
        }
        return nullptr;
    }

    std::vector<std::string_view> names() const {
        std::vector<std::string_view> result;
        for (auto& plugin : plugins_) result.push_back(plugin->name());
        return result;
    }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace quorvel
