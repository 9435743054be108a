#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::updater::minisign {

// Every failure of the check; the text is what the page is shown.
class VerifyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; throws VerifyError(kInvalidEncoding) on anything else.
std::vector<std::uint8_t> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The text of a public key file ("untrusted comment: ..." then the Base64 key line).
PublicKey parse_public_key_file(std::string_view text);
// The configured form: Base64 of the whole public key file.
PublicKey decode_public_key(std::string_view base64_of_file);

// The text of a signature file (four lines).
Signature parse_signature_file(std::string_view text);
// The manifest's form: Base64 of the whole signature file. A text that is not Base64 fails
// with a message naming it.
Signature decode_signature(std::string_view base64_of_file);

// Checks the key id, the signature over `data` and the global signature; throws VerifyError.
void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

using Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of data that arrives piece by piece (what a pre-hashed signature signs).
class Prehash {
  public:
    Prehash();
    void update(std::span<const std::uint8_t> piece);
    Digest finish();

  private:
    std::shared_ptr<void> state_;
};

// As verify(), for a pre-hashed ("ED") signature, given the data's BLAKE2b-512 digest.
void verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest);

// The value of the "version:" field of a trusted comment (fields separated by tabs), or
// nothing when it has none.
std::optional<std::string> trusted_version(std::string_view trusted_comment);

}  // namespace quorvel::updater::minisign

namespace quorvel::updater::minisign {

// Signing, for the release tool and tests: a key pair of our own secret-key file format
// ("untrusted comment: ..." then Base64 of "Ed", the key id and the 64-byte secret key).
struct SecretKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> secret{};
    PublicKey public_key() const;
};

SecretKey generate_key();
std::string secret_key_file(const SecretKey& key);
SecretKey parse_secret_key_file(std::string_view text);
std::string public_key_file(const PublicKey& key);

// A signature file over `data`: pre-hashed ("ED") unless `legacy` ("Ed").
std::string sign(const SecretKey& key, std::span<const std::uint8_t> data,
                 std::string_view trusted_comment, bool legacy = false);

}  // namespace quorvel::updater::minisign
