/*
 * Guards access to the secret store: reads and writes first check the key against the fixed
 * account list, and writes also measure the value in UTF-16 units, since the limit is set in those
 * and not in UTF-8 bytes.
 */
#include "secrets/credentials.hpp"

#include <algorithm>
#include <stdexcept>

namespace quorvel::secrets {

namespace {
void require_account(std::string_view key) {
    if (!is_credential_account(key)) throw std::runtime_error("invalid secret key");
}
}  // namespace

bool is_credential_account(std::string_view key) {
    return std::find(kCredentialAccounts.begin(), kCredentialAccounts.end(), key) !=
           kCredentialAccounts.end();
}

// Decodes one character per round, checking as it goes. The bytes E2 82 AC give U+20AC and count
// 1; F0 9F 98 80 give U+1F600 and count 2. Empty text gives 0.
std::optional<std::size_t> utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(utf8[at]); };
    while (i < utf8.size()) {
        unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // Must come before the loop below, which would otherwise read past the end of a text cut
        // off inside a character.
        if (i + length > utf8.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = byte(i + k);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length: C0 80 decodes to 0, below the two-byte minimum
        // of 0x80, and is refused.
        if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

std::optional<std::string> read_credential(SecretStore& store, std::string_view key) {
    require_account(key);
    return store.get(key);
}

void write_credential(SecretStore& store, std::string_view key, std::string_view value) {
    require_account(key);
    // Handled before the length check, so an empty value never reaches the store as an entry.
    if (value.empty()) {
        store.erase(key);
        return;
    }
    auto units = utf16_length(value);
    if (!units) throw SecretStoreError::bad_data();
    // Exactly 1280 units still pass. 641 characters outside the BMP make 1282 and are refused; the
    // message doubles the limit to state it in bytes, 2560.
    if (*units > kMaxCredentialUtf16Units)
        throw std::runtime_error("Attribute 'password' is longer than platform limit of " +
                                 std::to_string(kMaxCredentialUtf16Units * 2) + " chars");
    store.set(key, value);
}

}  // namespace quorvel::secrets
