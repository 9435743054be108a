#pragma once

#include <string>
#include <string_view>

namespace devcloud {

/// Lower-case hexadecimal SHA-256 of the text.
std::string sha256Hex(std::string_view text);

/// `count` bytes from the OpenSSL generator as lower-case hexadecimal.
std::string randomHex(std::size_t count);

/// A random version-4 UUID in lower-case canonical form.
std::string randomUuid();

/// 8-4-4-4-12 hex digits (either case), version digit 1-8, variant digit 8/9/a/b,
/// or the all-zero / all-f UUID.
bool isUuid(std::string_view text);

std::string toLower(std::string_view text);

}  // namespace devcloud
