#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// The cloud session text lives in "premium_session_v1.json" in the data folder, sealed
// with a key that only the credential store holds (account "session_file_key").
//
// File layout: kSessionMagic, a 24-byte random nonce, then the XSalsa20-Poly1305
// ciphertext of the UTF-8 text (libsodium secretbox). The magic starts with 0xFF, which
// never begins UTF-8 text, so a sealed file can't be mistaken for the plain UTF-8 files
// of earlier builds, and a plain file never looks sealed.
inline constexpr std::string_view kSessionKeyAccount = "session_file_key";
inline constexpr std::string_view kSessionMagic{"\xFFQVSESS\x01", 8};

std::filesystem::path session_file_path(const std::filesystem::path& data_dir);

// premium_session_get: creates the data folder, then answers the text or nullopt when
// there is no file. A sealed file is opened with the stored key; a plain file (earlier
// builds) is answered as it is. Throws std::runtime_error or SecretStoreError; a file that
// is neither a sealed file we can open nor UTF-8 text fails.
std::optional<std::string> read_session(const std::filesystem::path& data_dir, SecretStore& store);

// premium_session_set: creates the data folder; a non-empty payload is sealed and replaces
// the file in one step (mode 0600); an empty payload deletes the file (none is fine).
// The key is created on first use; if the store can't be reached nothing is written.
void write_session(const std::filesystem::path& data_dir, SecretStore& store,
                   std::string_view payload);

}  // namespace quorvel::secrets
