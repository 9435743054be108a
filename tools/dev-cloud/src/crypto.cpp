/*
 * Provides hashing, random identifiers and UUID checks as plain text functions on top of OpenSSL.
 * Binary results go through hex, so they leave here as lower-case text. When OpenSSL reports a
 * failure the functions throw, so a caller never receives an unfinished digest or an unfilled
 * buffer.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace devcloud {
namespace {

std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0x4f becomes "4f".
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

std::vector<unsigned char> randomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes returns 1 only on success. A count of 0 skips the call and gives an empty result.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return bytes;
}

}  // namespace

std::string sha256Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    // The buffer has room for the largest digest, so only the `length` bytes written are
    // converted: 32 for SHA-256, which makes 64 digits.
    return hex(digest.data(), length);
}

std::string randomHex(std::size_t count) {
    const auto bytes = randomBytes(count);
    return hex(bytes.data(), bytes.size());
}

std::string randomUuid() {
    auto bytes = randomBytes(16);
    // Sets the version digit to 4 and, in byte 8, the top two bits to binary 10. A random 0xff
    // becomes 0x4f here and 0xbf there, so the variant digit is 8, 9, a or b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const std::string h = hex(bytes.data(), bytes.size());
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    const std::string lower = toLower(text);
    // These two have 0 or f as version digit and would fail the check at the end, so they are
    // accepted first.
    if (lower == "00000000-0000-0000-0000-000000000000" ||
        lower == "ffffffff-ffff-ffff-ffff-ffffffffffff") {
        return true;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Works both ways: a dash missing from its place and a dash anywhere else are both
        // refused.
        if (dash != (lower[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(lower[i]))) return false;
    }
    // Counted with the dashes, index 14 is the first digit of the third group and 19 the first of
    // the fourth.
    const char version = lower[14];
    const char variant = lower[19];
    return version >= '1' && version <= '8' &&
           (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string toLower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7f can have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace devcloud
