/*
 * Keeps one session text on disk, encrypted under a random key that stays in the credential store
 * instead of beside the file. Writing fetches or creates the key, seals the text and swaps the new
 * file in. Reading looks at the leading magic to choose between plain text and a sealed body, and
 * either way the text must pass as UTF-8 before it is returned. libsodium is initialised before
 * any key, nonce or cipher work.
 */
#include "secrets/session_file.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "secrets/credentials.hpp"
#include "secrets/file_ops.hpp"

namespace quorvel::secrets {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key bytes{};
    // sodium_memzero is used because a compiler may drop a plain memset on an object that is about
    // to die.
    ~KeyHolder() { sodium_memzero(bytes.data(), bytes.size()); }
};

void ensure_sodium() {
    // The static runs the initialisation once, even with several threads. sodium_init returns 1
    // when the library was already initialised, so only negative values are failures.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("Failed to initialise the cryptography library");
}

std::string encode_key(const Key& key) {
    // The encoded length includes the terminating zero: a 32-byte key gives 44 characters plus the
    // zero, 45 in all.
    std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), key.data(), key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// Text that decodes to more than the key size fails in the decoder, but shorter text decodes
// without error, so the length is compared as well. On false the key may be partly overwritten and
// must not be used.
bool decode_key(const std::string& text, Key& key) {
    std::size_t length = 0;
    return sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length,
                             nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == key.size();
}

// Two first writes at once must not each create a key: the file sealed with the key
// that lost the race could never be opened again.
std::mutex key_creation;

void load_or_create_key(SecretStore& store, Key& key) {
    // Held across both the lookup and the store, so a second caller waits and then finds the first
    // caller's key.
    std::lock_guard lock(key_creation);
    if (auto stored = store.get(kSessionKeyAccount); stored && decode_key(*stored, key)) return;
    // No key yet, or one we can't use (any file sealed with it is unreadable anyway).
    randombytes_buf(key.data(), key.size());
    std::string encoded = encode_key(key);
    // The key is stored before the caller seals anything with it. If this throws, the write ends
    // here and the existing session file is untouched.
    store.set(kSessionKeyAccount, encoded);
    sodium_memzero(encoded.data(), encoded.size());
}

// Produces magic, nonce, then tag and ciphertext. A 5-byte text becomes 8 + 24 + 16 + 5 = 53
// bytes.
std::string seal(std::string_view text, const Key& key) {
    std::string sealed(kSessionMagic);
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    // The key is reused for each write, so every seal needs a fresh nonce; two texts under the
    // same key and nonce would reveal how they differ.
    randombytes_buf(nonce.data(), nonce.size());
    sealed.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::size_t offset = sealed.size();
    sealed.resize(offset + crypto_secretbox_MACBYTES + text.size());
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data() + offset),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                          nonce.data(), key.data());
    return sealed;
}

const char* const kCannotOpen = "The session file can't be decrypted";

std::string open_sealed(std::string_view sealed, SecretStore& store) {
    const std::size_t header = kSessionMagic.size() + crypto_secretbox_NONCEBYTES;
    // The minimum is 8 + 24 + 16 = 48 bytes, which holds an empty text. Anything shorter would
    // make the size subtraction below wrap around.
    if (sealed.size() < header + crypto_secretbox_MACBYTES)
        throw std::runtime_error(std::string(kCannotOpen) + ": the file is truncated");
    KeyHolder key;
    auto stored = store.get(kSessionKeyAccount);
    // Reading never creates a key, since a new one couldn't open what is already sealed.
    if (!stored || !decode_key(*stored, key.bytes))
        throw std::runtime_error(std::string(kCannotOpen) + ": its key is not in secure storage");
    const auto* nonce =
        reinterpret_cast<const unsigned char*>(sealed.data() + kSessionMagic.size());
    std::string_view cipher = sealed.substr(header);
    std::string text(cipher.size() - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked before anything is decrypted, so a wrong key and a changed byte give the
    // same failure and can't be told apart.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(cipher.data()),
                                   cipher.size(), nonce, key.bytes.data()) != 0)
        throw std::runtime_error(std::string(kCannotOpen) +
                                 ": it was sealed with another key or altered");
    return text;
}

}  // namespace

std::filesystem::path session_file_path(const std::filesystem::path& data_dir) {
    return data_dir / std::string(identity::kSessionFileName);
}

std::optional<std::string> read_session(const std::filesystem::path& data_dir, SecretStore& store) {
    files::create_folder(data_dir);
    auto path = session_file_path(data_dir);
    auto bytes = files::read_file(path);
    if (!bytes) return std::nullopt;
    if (!bytes->starts_with(kSessionMagic)) {
        // Written by an earlier build: the text itself.
        if (!utf16_length(*bytes))
            throw std::runtime_error("The session file " + path.string() + " is not UTF-8 text");
        return bytes;
    }
    ensure_sodium();
    std::string text = open_sealed(*bytes, store);
    if (!utf16_length(text))
        throw std::runtime_error("The session file " + path.string() + " is not UTF-8 text");
    return text;
}

void write_session(const std::filesystem::path& data_dir, SecretStore& store,
                   std::string_view payload) {
    files::create_folder(data_dir);
    auto path = session_file_path(data_dir);
    if (payload.empty()) {
        // Only the file goes; the key stays in the store and the next write uses it again.
        files::remove_file(path);
        return;
    }
    ensure_sodium();
    KeyHolder key;
    load_or_create_key(store, key.bytes);
    files::replace_file(path, seal(payload, key.bytes));
}

}  // namespace quorvel::secrets
