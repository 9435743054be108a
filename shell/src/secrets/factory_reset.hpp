#pragma once

#include <filesystem>
#include <functional>

#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// Answers whether the shell still holds the database file open. On Linux an open file
// can be unlinked, which would leave the pool writing to a deleted file while the page
// believes it has a fresh database, so the reset refuses instead.
using DatabaseOpenCheck = std::function<bool(const std::filesystem::path& database)>;

// Deletes what the running web view stored for the app; throws with the reason.
using WebStorageClear = std::function<void()>;

// factory_reset_local_data. In this order, stopping at the first failure (what was
// deleted before stays deleted, what comes after stays as it was): "tradewisp.db"
// (refused while open), "tradewisp.db-wal", "tradewisp.db-shm", "tradewisp.db-journal",
// every other file whose name is "tradewisp.db" followed by "." or "-" (the work files of
// a restore), the automatic backups folder, the session file, the
// session file's key, the credentials "openai_api_key", "claude_api_key", "grok_api_key",
// "hf_token", and last the web view's storage: through `clear_web_storage` when a web view
// runs, else by deleting its folders. Missing files, a missing data folder and missing
// entries count as deleted; the folder is never created. Throws std::runtime_error with a
// text that names the step and the reason.
void factory_reset_local_data(const std::filesystem::path& data_dir, SecretStore& store,
                              const DatabaseOpenCheck& database_is_open,
                              const WebStorageClear& clear_web_storage = {});

}  // namespace quorvel::secrets
