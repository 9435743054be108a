#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small JSON text writers for the row answers of "plugin:sql|select", which are written
// straight into one string instead of through a DOM.
namespace quorvel::sql::json_text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes as a quoted JSON string (quotes, backslash and control characters
// escaped; other UTF-8 passes through). Returns false and leaves `out` unchanged when the
// bytes are not valid UTF-8.
bool append_string(std::string& out, std::string_view bytes);

// Like append_string, but invalid bytes become U+FFFD instead of failing.
void append_string_lossy(std::string& out, std::string_view bytes);

void append_int(std::string& out, std::int64_t value);

// Shortest round-trip form; a whole number keeps a ".0" so that it reads back as a float.
// Non-finite values become null.
void append_double(std::string& out, double value);

// [b0,b1,...] with each byte as a number 0-255.
void append_byte_array(std::string& out, const unsigned char* bytes, std::size_t size);

}  // namespace quorvel::sql::json_text
