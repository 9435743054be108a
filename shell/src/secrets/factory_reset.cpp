#include "secrets/factory_reset.hpp"

#include <stdexcept>
#include <string>

#include "core/app_identity.hpp"
#include "secrets/credentials.hpp"
#include "secrets/file_ops.hpp"
#include "secrets/session_file.hpp"

namespace quorvel::secrets {

namespace {
// "sqlite:tradewisp.db" -> "tradewisp.db".
std::string database_file_name() {
    std::string_view url = identity::kDatabaseUrl;
    return std::string(url.substr(url.find(':') + 1));
}
}  // namespace

void factory_reset_local_data(const std::filesystem::path& data_dir, SecretStore& store,
                              const DatabaseOpenCheck& database_is_open) {
    const std::string database = database_file_name();
    const auto database_path = data_dir / database;
    if (database_is_open && database_is_open(database_path))
        throw std::runtime_error("The database file is still open: close it before the reset (" +
                                 database_path.string() + ")");
    files::remove_file(database_path);
    files::remove_file(data_dir / (database + "-wal"));
    files::remove_file(data_dir / (database + "-shm"));
    files::remove_file(session_file_path(data_dir));
    store.erase(kSessionKeyAccount);
    for (auto account : kCredentialAccounts) store.erase(account);
}

}  // namespace quorvel::secrets
