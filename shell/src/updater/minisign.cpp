/*
 * Reads, checks and produces minisign keys and signatures with libsodium. Text files are split
 * into lines, and their Base64 lines are decoded to fixed layouts and copied into plain structs.
 * The verify functions test these in order: key id, signature over the data or its digest, then
 * the signature over the trusted comment. Data that arrives in pieces goes through Prehash, whose
 * digest is then given to verify_prehashed. The signing half writes the same layouts, so both
 * halves must change together. A failed check throws VerifyError, so a verify call that returns
 * normally has passed.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvel::updater::minisign {

namespace {

// Runs sodium_init once, on the first call, since a static local is initialised a single time even
// with several threads. A result of 1 means the library was ready already, so only a negative one
// is a failure, and later calls then throw too.
void ensure_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) throw VerifyError("the cryptography library could not be initialised");
}

// The lines of a text file, without line ends; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Empty lines in the middle are kept because the parsers find their fields by position. The
    // views point into the caller's text and must not outlive it.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// N comes from the target array, so the source must hold at least N bytes; the parsers check the
// decoded length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
    std::memcpy(target.data(), source, N);
}

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    ensure_sodium();
    // Four characters decode to at most three bytes, and the extra 3 covers a last group that the
    // division drops. A key line of 56 characters gets room for 45 bytes and uses 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can stop at a foreign character and still report success.
    // Comparing it with the end of the text turns such a stop, for instance at a trailing line
    // break, into an error.
    if (text.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw VerifyError(std::string(kInvalidEncoding));
    bytes.resize(length);
    return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    ensure_sodium();
    // The macro counts the terminating zero that sodium writes, so 42 bytes need 56 characters
    // plus one; the resize below cuts it off.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

PublicKey parse_public_key_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        throw VerifyError(std::string(kInvalidEncoding));
    auto bytes = base64_decode(lines[1]);
    // 2 algorithm bytes, 8 of key id and 32 of key make 42; the fixed offsets 2 and 10 below rely
    // on this check.
    if (bytes.size() != 42) throw VerifyError(std::string(kInvalidEncoding));
    if (bytes[0] != 'E' || bytes[1] != 'd') throw VerifyError(std::string(kUnsupportedAlgorithm));
    PublicKey key;
    copy_into(key.key_id, bytes.data() + 2);
    copy_into(key.key, bytes.data() + 10);
    return key;
}

PublicKey decode_public_key(std::string_view base64_of_file) {
    auto file = base64_decode(base64_of_file);
    return parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

Signature parse_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        throw VerifyError(std::string(kInvalidEncoding));
    auto bytes = base64_decode(lines[1]);
    if (bytes.size() != 74) throw VerifyError(std::string(kInvalidEncoding));
    Signature signature;
    // The case of the second letter decides what was signed: "D" the 64-byte hash, "d" the data
    // itself.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.prehashed = true;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.prehashed = false;
    } else {
        throw VerifyError(std::string(kUnexpectedAlgorithm));
    }
    copy_into(signature.key_id, bytes.data() + 2);
    copy_into(signature.signature, bytes.data() + 10);
    // The global signature covers these exact bytes, without prefix and line end, so altering the
    // comment here would make verify_global fail.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(lines[3]);
    if (global.size() != 64) throw VerifyError(std::string(kInvalidEncoding));
    copy_into(signature.global_signature, global.data());
    return signature;
}

Signature decode_signature(std::string_view base64_of_file) {
    // Declared outside the try block so that only the outer Base64 layer gets the long message;
    // errors inside the signature file pass through unchanged.
    std::vector<std::uint8_t> file;
    try {
        file = base64_decode(base64_of_file);
    } catch (const VerifyError&) {
        throw VerifyError("failed to decode base64 signature `" + std::string(base64_of_file) +
                          "`: the `signature` value must be the Base64 contents of the .sig "
                          "file that the packaging step made for this package");
    }
    return parse_signature_file(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

namespace {
// Rebuilds the signed input as the 64 signature bytes followed by the trusted comment. This ties
// the comment to this one signature, so rely on a version read from it only after this check.
void verify_global(const PublicKey& key, const Signature& signature) {
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        throw VerifyError(std::string(kVerificationFailed));
}
}  // namespace

void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
    ensure_sodium();
    if (signature.prehashed) {
        Prehash hash;
        hash.update(data);
        verify_prehashed(key, signature, hash.finish());
        return;
    }
    // Compared first so that a signature from another key gets its own message instead of the
    // general failure.
    if (key.key_id != signature.key_id) throw VerifyError(std::string(kDifferentKey));
    if (crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                    key.key.data()) != 0)
        throw VerifyError(std::string(kVerificationFailed));
    verify_global(key, signature);
}

Prehash::Prehash() {
    ensure_sodium();
    // Memory from sodium_malloc must go back through sodium_free, hence the custom deleter. Copies
    // of a Prehash share this one state, so a piece fed to one copy counts in the other.
    auto* state =
        static_cast<crypto_generichash_state*>(sodium_malloc(sizeof(crypto_generichash_state)));
    if (!state) throw std::bad_alloc();
    state_ = std::shared_ptr<void>(state, [](void* p) { sodium_free(p); });
    crypto_generichash_init(state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> piece) {
    crypto_generichash_update(static_cast<crypto_generichash_state*>(state_.get()), piece.data(),
                              piece.size());
}

// Ends the hash state, so call it once, after the last update; further data needs a new Prehash.
Digest Prehash::finish() {
    Digest digest{};
    crypto_generichash_final(static_cast<crypto_generichash_state*>(state_.get()), digest.data(),
                             digest.size());
    return digest;
}

void verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest) {
    ensure_sodium();
    if (key.key_id != signature.key_id) throw VerifyError(std::string(kDifferentKey));
    // An "Ed" signature covers the data itself and cannot be checked against a digest.
    if (!signature.prehashed) throw VerifyError(std::string(kVerificationFailed));
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0)
        throw VerifyError(std::string(kVerificationFailed));
    verify_global(key, signature);
}

std::optional<std::string> trusted_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    std::size_t at = 0;
    // The bound includes the size itself, so an empty last field is still looked at before the
    // step past the end stops the loop. In "timestamp:1\tversion:2.0" the tab is at 11, the second
    // field starts at 12 and "2.0" is returned. A bare "version:" gives an empty string, not
    // nothing.
    while (at <= comment.size()) {
        auto end = comment.find('\t', at);
        if (end == std::string_view::npos) end = comment.size();
        auto field = comment.substr(at, end - at);
        if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace quorvel::updater::minisign

namespace quorvel::updater::minisign {

namespace {
std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Shown most significant byte first, like the key id of other minisign tools.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += digits[*it >> 4];
        text += digits[*it & 15];
    }
    return text;
}
}  // namespace

PublicKey SecretKey::public_key() const {
    PublicKey key;
    key.key_id = key_id;
    crypto_sign_ed25519_sk_to_pk(key.key.data(), secret.data());
    return key;
}

SecretKey generate_key() {
    ensure_sodium();
    SecretKey key;
    // crypto_sign_keypair needs somewhere to put the public key; it is dropped because
    // public_key() recovers it from the secret key.
    std::array<std::uint8_t, 32> public_key{};
    crypto_sign_keypair(public_key.data(), key.secret.data());
    // The id is random, not derived from the key, so it must be saved with it.
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
}

std::string secret_key_file(const SecretKey& key) {
    std::vector<std::uint8_t> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
    bytes.insert(bytes.end(), key.secret.begin(), key.secret.end());
    auto text = "untrusted comment: quorvel update signing secret key " + hex_id(key.key_id) +
                "\n" + base64_encode(bytes) + "\n";
    // Overwrites the raw secret before the memory is released; the returned text still carries it
    // in Base64.
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

SecretKey parse_secret_key_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        throw VerifyError(std::string(kInvalidEncoding));
    auto bytes = base64_decode(lines[1]);
    if (bytes.size() != 74 || bytes[0] != 'E' || bytes[1] != 'd')
        throw VerifyError(std::string(kInvalidEncoding));
    SecretKey key;
    copy_into(key.key_id, bytes.data() + 2);
    copy_into(key.secret, bytes.data() + 10);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

std::string public_key_file(const PublicKey& key) {
    std::vector<std::uint8_t> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return "untrusted comment: minisign public key " + hex_id(key.key_id) + "\n" +
           base64_encode(bytes) + "\n";
}

// The trusted comment must be a single line, because parse_signature_file reads it back from the
// third line alone while the global signature covers all of it.
std::string sign(const SecretKey& key, std::span<const std::uint8_t> data,
                 std::string_view trusted_comment, bool legacy) {
    ensure_sodium();
    std::array<std::uint8_t, 64> signature{};
    if (legacy) {
        crypto_sign_detached(signature.data(), nullptr, data.data(), data.size(),
                             key.secret.data());
    } else {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                             key.secret.data());
    }
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
    line.insert(line.end(), key.key_id.begin(), key.key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // Must keep the order used in verify_global: signature bytes, then the comment without its
    // prefix.
    std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                         key.secret.data());
    return "untrusted comment: signature from quorvel update signing key\n" + base64_encode(line) +
           "\n" + std::string(kTrustedPrefix) + std::string(trusted_comment) + "\n" +
           base64_encode(global) + "\n";
}

}  // namespace quorvel::updater::minisign
