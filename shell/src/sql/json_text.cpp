/*
 * Appends SQLite values to a caller's string as JSON text: quoted strings, integers, doubles and
 * blobs as arrays of numbers. Strings pass through one loop that skips over plain bytes, eight at
 * a time where it can, and copies them in runs between escapes. The strict and lossy forms differ
 * only in what malformed UTF-8 does: the first undoes the append and reports failure, the second
 * writes a replacement character. No state is kept between calls.
 */
#include "sql/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quorvel::sql::json_text {

namespace {

// Length of the well-formed UTF-8 sequence starting at bytes[i] (first byte >= 0x80),
// or 0 when it is malformed.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t i, std::size_t size) {
    unsigned char lead = bytes[i];
    auto continuation = [&](std::size_t at) { return at < size && (bytes[at] & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 are left out because they could only spell ASCII characters in an
    // overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length is checked before the second byte is read, so a sequence cut off by the end
        // of the text counts as malformed.
        if (i + 2 >= size) return 0;
        unsigned char second = bytes[i + 1];
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // UTF-16 surrogates
        return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (i + 3 >= size) return 0;
        unsigned char second = bytes[i + 1];
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
        return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    // Reached by a stray continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, and by 0xF5 and
    // above.
    return 0;
}

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] = 1;
    classes['"'] = 1;
    classes['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
    return classes;
}
constexpr auto kClasses = make_classes();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
    }
}

// True when none of the eight bytes needs attention (control character, quote,
// backslash or a byte >= 0x80): such words are copied without looking at each byte.
inline bool plain_word(const unsigned char* bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t word;
    // memcpy reads the word from any alignment; byte order does not matter, as only the word as a
    // whole is judged.
    std::memcpy(&word, bytes, sizeof word);
    auto has_zero = [&](std::uint64_t value) { return (value - kOnes) & ~value & kHigh; };
    // A byte below 0x20 wraps and gets its high bit set: 0x0A - 0x20 gives 0xEA, while 0x41 - 0x20
    // gives 0x21. A borrow can wrongly mark a higher byte, but only when a lower one is already
    // marked, so the answer for the word stays right.
    std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    // The XOR turns a matching byte into zero, which has_zero then finds.
    std::uint64_t special = has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'));
    return ((word & kHigh) | below_space | special) == 0;
}

// Shared loop: `lossy` replaces malformed bytes, otherwise the first one aborts.
bool append_quoted(std::string& out, std::string_view text, bool lossy) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const std::size_t start = out.size();
    out.push_back('"');
    // Start of the bytes passed over but not yet copied. For a"b the quote at index 1 flushes a,
    // writes the escape and moves run to 2; the last append copies b.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size && plain_word(bytes + i)) {
            i += 8;
            continue;
        }
        unsigned char kind = kClasses[bytes[i]];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            std::size_t length = utf8_sequence_length(bytes, i, size);
            if (length != 0) {
                i += length;
                continue;
            }
            if (!lossy) {
                // Drops the opening quote and all that followed, so the caller finds `out` as it
                // was and can write something else, as append_column does with null.
                out.resize(start);
                return false;
            }
            out.append(text.data() + run, i - run);
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so 0xE2 0x82 followed by A gives two replacement
            // characters and then A.
            run = ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        append_escape(out, bytes[i]);
        run = ++i;
    }
    out.append(text.data() + run, size - run);
    out.push_back('"');
    return true;
}

}  // namespace

// Uses the same sequence check as append_string, so it is true exactly for the texts that one
// accepts, the empty text included.
bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(bytes, i, text.size());
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool append_string(std::string& out, std::string_view bytes) {
    return append_quoted(out, bytes, false);
}

void append_string_lossy(std::string& out, std::string_view bytes) {
    // The result can be ignored, because the loop returns false only in strict mode.
    append_quoted(out, bytes, true);
}

void append_int(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_double(std::string& out, double value) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view written(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += written;
    // Keeps a REAL distinct from an INTEGER: 3.0 is written by to_chars as 3 and becomes 3.0
    // again. A text with an exponent, such as 1e+30, must stay as it is, since a suffix there
    // would not be valid JSON.
    if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_byte_array(std::string& out, const unsigned char* bytes, std::size_t size) {
    out.push_back('[');
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) out.push_back(',');
        // Digits are written by hand without leading zeros: 205 gives 2, 0 and 5, while 7 skips
        // both tests and gives one digit. A size of 0 yields [] and never reads `bytes`, which may
        // then be null.
        unsigned value = bytes[i];
        if (value >= 100) out.push_back(static_cast<char>('0' + value / 100));
        if (value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
        out.push_back(static_cast<char>('0' + value % 10));
    }
    out.push_back(']');
}

}  // namespace quorvel::sql::json_text
