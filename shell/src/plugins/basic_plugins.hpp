#pragma once

#include "core/platform.hpp"
#include "core/plugin.hpp"
#include "log/log.hpp"

namespace quorvel {

// "plugin:opener|open_url": hands allowed URLs to the operating system.
class OpenerPlugin : public Plugin {
  public:
    explicit OpenerPlugin(PlatformHooks hooks) : hooks_(std::move(hooks)) {}
    std::string_view name() const override { return "opener"; }
    void setup(PluginContext& context) override;

  private:
    PlatformHooks hooks_;
};

// "plugin:process|exit" and "plugin:process|restart".
class ProcessPlugin : public Plugin {
  public:
    explicit ProcessPlugin(PlatformHooks hooks) : hooks_(std::move(hooks)) {}
    std::string_view name() const override { return "process"; }
    void setup(PluginContext& context) override;

  private:
    PlatformHooks hooks_;
};

// Opens the log file and installs the process-wide logger. Its command exists but is
// not granted to the page.
class LogPlugin : public Plugin {
  public:
    std::string_view name() const override { return "log"; }
    void setup(PluginContext& context) override;
};

// Read-only application facts of the framework's "app" facility.
class AppInfoPlugin : public Plugin {
  public:
    std::string_view name() const override { return "app"; }
    void setup(PluginContext& context) override;
};

}  // namespace quorvel
