#pragma once

#include <filesystem>
#include <functional>

#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// Answers whether the shell still holds the database file open. On Linux an open file
// can be unlinked, which would leave the pool writing to a deleted file while the page
// believes it has a fresh database, so the reset refuses instead.
using DatabaseOpenCheck = std::function<bool(const std::filesystem::path& database)>;

// factory_reset_local_data. In this order, stopping at the first failure (what was
// deleted before stays deleted): "tradewisp.db" (refused while open), "tradewisp.db-wal",
// "tradewisp.db-shm", the session file, the session file's key, then the credentials
// "openai_api_key", "claude_api_key", "grok_api_key", "hf_token". Missing files, a missing
// data folder and missing entries count as deleted; the folder is never created.
// Throws std::runtime_error / SecretStoreError with the text to answer.
void factory_reset_local_data(const std::filesystem::path& data_dir, SecretStore& store,
                              const DatabaseOpenCheck& database_is_open);

}  // namespace quorvel::secrets
