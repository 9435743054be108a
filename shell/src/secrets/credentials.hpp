#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// The four AI credential accounts, in the order the factory reset deletes them.
inline constexpr std::array<std::string_view, 4> kCredentialAccounts = {
    "openai_api_key", "claude_api_key", "grok_api_key", "hf_token"};

// A credential holds at most 2560 bytes of UTF-16, that is 1280 code units.
inline constexpr std::size_t kMaxCredentialUtf16Units = 1280;

bool is_credential_account(std::string_view key);

// Number of UTF-16 code units of a UTF-8 text (a character outside the BMP counts 2);
// nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// ai_secret_get: the stored text, or nullopt when there is no entry.
// Throws std::runtime_error("invalid secret key") or SecretStoreError.
std::optional<std::string> read_credential(SecretStore& store, std::string_view key);

// ai_secret_set: stores `value` unchanged; an empty value deletes the entry (none is fine).
// A value over the limit is refused before anything is written with
// "Attribute 'password' is longer than platform limit of 2560 chars".
void write_credential(SecretStore& store, std::string_view key, std::string_view value);

}  // namespace quorvel::secrets
