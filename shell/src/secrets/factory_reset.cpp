#include "secrets/factory_reset.hpp"

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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

// Runs one step; a failure names the step in front of its own text.
template <typename Action>
void step(std::string_view what, Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(what) + ": " + error.what());
    }
}

std::vector<std::filesystem::path> database_work_files(const std::filesystem::path& data_dir,
                                                       const std::string& database) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(data_dir, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.size() > database.size() && name.starts_with(database) &&
            (name[database.size()] == '.' || name[database.size()] == '-') &&
            !it->is_directory(error))
            found.push_back(it->path());
    }
    return found;
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::runtime_error("Failed to delete " + folder.string() + ": " + error.message());
}
}  // namespace

void factory_reset_local_data(const std::filesystem::path& data_dir, SecretStore& store,
                              const DatabaseOpenCheck& database_is_open,
                              const WebStorageClear& clear_web_storage) {
    const std::string database = database_file_name();
    const auto database_path = data_dir / database;
    if (database_is_open && database_is_open(database_path))
        throw std::runtime_error("The database file is still open: close it before the reset (" +
                                 database_path.string() + ")");
    // The file helpers' texts already name the file they could not delete.
    files::remove_file(database_path);
    files::remove_file(data_dir / (database + "-wal"));
    files::remove_file(data_dir / (database + "-shm"));
    files::remove_file(data_dir / (database + "-journal"));
    // Every other file named after the database holds its rows too: the staging file of an
    // interrupted restore ("tradewisp.db.restore"), its private copy of the chosen backup,
    // and their journals.
    for (const auto& file : database_work_files(data_dir, database)) files::remove_file(file);
    files::remove_file(session_file_path(data_dir));
    // The daily backups are whole copies of the database: its leads would outlive the reset.
    step("Deleting the automatic backups",
         [&] { remove_folder(data_dir / identity::kBackupFolder); });
    step("Removing the session file's key from the credential store",
         [&] { store.erase(kSessionKeyAccount); });
    for (auto account : kCredentialAccounts) {
        step("Removing the credential " + std::string(account) + " from the credential store",
             [&] { store.erase(account); });
    }
    step("Clearing the web view's storage", [&] {
        if (clear_web_storage) {
            clear_web_storage();
            return;
        }
        remove_folder(data_dir / identity::kWebViewDataFolder);
        remove_folder(data_dir / identity::kWebViewCacheFolder);
    });
}

}  // namespace quorvel::secrets
