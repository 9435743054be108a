/*
 * Hands out random tokens for chosen paths and turns them back into grants. add fills a grant
 * completely before it enters the map; the lookups return shared pointers, so a grant removed by
 * end lives on until the last call using it lets go. The mutex here covers only the map, while
 * each grant's own use mutex is for the callers to lock.
 */
#include "files/file_grants.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/command.hpp"

namespace quorvel::files {

GrantPurpose parse_purpose(std::string_view name) {
    if (name == "import_csv") return GrantPurpose::import_csv;
    if (name == "export_csv") return GrantPurpose::export_csv;
    if (name == "export_ics") return GrantPurpose::export_ics;
    if (name == "backup_folder") return GrantPurpose::backup_folder;
    if (name == "restore_backup") return GrantPurpose::restore_backup;
    throw CommandError("unknown file purpose: " + std::string(name));
}

bool writes_file(GrantPurpose purpose) {
    return purpose == GrantPurpose::export_csv || purpose == GrantPurpose::export_ics;
}

std::string FileGrants::add(GrantPurpose purpose, std::filesystem::path path) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw CommandError("cannot make a random token");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", and 16 bytes make 32
    // characters.
    for (auto byte : bytes) {
        token.push_back(kHex[byte >> 4]);
        token.push_back(kHex[byte & 0x0f]);
    }
    auto grant = std::make_shared<Grant>();
    grant->purpose = purpose;
    // A file to be written may not exist yet: its folder is what was chosen.
    if (writes_file(purpose)) {
        auto folder = path.parent_path();
        // A bare name such as "leads.csv" has no parent path and stands for the current folder.
        grant->chosen = identity_of(folder.empty() ? std::filesystem::path(".") : folder);
    } else {
        grant->chosen = identity_of(path);
    }
    grant->path = std::move(path);
    std::lock_guard lock(mutex_);
    grants_[token] = std::move(grant);
    return token;
}

std::shared_ptr<Grant> FileGrants::find(std::string_view token, GrantPurpose purpose) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(token);
    // A wrong purpose gives the same error as an unknown token.
    if (it == grants_.end() || it->second->purpose != purpose)
        throw CommandError("unknown file token");
    return it->second;
}

std::shared_ptr<Grant> FileGrants::find_writable(std::string_view token) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(token);
    if (it == grants_.end() || !writes_file(it->second->purpose))
        throw CommandError("unknown file token");
    return it->second;
}

std::filesystem::path FileGrants::path_for(std::string_view token, GrantPurpose purpose) const {
    return find(token, purpose)->path;
}

bool FileGrants::end(std::string_view token) {
    // Declared outside the locked block, so that if this is the last reference, the reader or
    // writer is destroyed after the mutex is released.
    std::shared_ptr<Grant> ended;
    {
        std::lock_guard lock(mutex_);
        auto it = grants_.find(token);
        if (it == grants_.end()) return false;
        ended = std::move(it->second);
        grants_.erase(it);
    }
    return true;  // the open file closes when the last call using it lets go
}

}  // namespace quorvel::files
