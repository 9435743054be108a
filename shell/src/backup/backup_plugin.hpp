#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/app_identity.hpp"
#include "core/plugin.hpp"
#include "files/file_grants.hpp"

namespace quorvel::sql {
class SqlPlugin;
}

namespace quorvel::files {

// "plugin:backup|create", "plugin:backup|auto", "plugin:backup|inspect",
// "plugin:backup|restore": copies of the local database and their restoration.
class BackupPlugin : public Plugin {
  public:
    using SqlLookup = std::function<sql::SqlPlugin*()>;
    BackupPlugin(std::shared_ptr<FileGrants> grants, SqlLookup sql);
    std::string_view name() const override { return "backup"; }
    void setup(PluginContext& context) override;

    // The folder of the automatic backups and of the copies kept by a restore.
    std::filesystem::path automatic_folder() const { return data_dir_ / identity::kBackupFolder; }

  private:
    sql::SqlPlugin& sql() const;

    std::shared_ptr<FileGrants> grants_;
    SqlLookup sql_;
    std::filesystem::path data_dir_;
    std::mutex restore_mutex_;  // one restore at a time: they share the staging file
    std::atomic<std::uint64_t> scratch_counter_{0};
};

}  // namespace quorvel::files
