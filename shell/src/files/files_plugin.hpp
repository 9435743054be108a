#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_identity.hpp"
#include "core/platform.hpp"
#include "core/plugin.hpp"
#include "files/file_grants.hpp"

namespace quorvel::sql {
class SqlPlugin;
}

namespace quorvel::files {

// The answer of the chooser test hook: outer nullopt when the hook is not configured, inner
// nullopt for "cancelled". QUORVEL_AUTOMATION_CHOOSER_FILE names a file whose content
// (trimmed) is the path the chooser answers; an empty content means "cancelled". The desktop
// app consults it only while it runs under WebDriver automation.
std::optional<std::optional<std::filesystem::path>> automation_chooser_answer();

// "plugin:files|choose", "plugin:files|read_text", "plugin:files|write_text",
// "plugin:files|release": the native file chooser and the reading and writing of the files
// the user chose in it.
class FilesPlugin : public Plugin {
  public:
    FilesPlugin(PlatformHooks hooks, std::shared_ptr<FileGrants> grants);
    std::string_view name() const override { return "files"; }
    void setup(PluginContext& context) override;

  private:
    PlatformHooks hooks_;
    std::shared_ptr<FileGrants> grants_;
    std::filesystem::path data_dir_;
};

}  // namespace quorvel::files
