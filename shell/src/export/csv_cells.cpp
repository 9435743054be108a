/*
 * Turns cell text into CSV fields and marks those that would read as formulas. append_cell asks
 * reads_as_formula whether to put an apostrophe in front, then decides separately on double
 * quotes. The formula test decodes UTF-8 as it skips leading white space, looks at the first
 * character after it, and lets plain numbers and phone numbers through. The functions keep no
 * state and work on views of the caller's bytes.
 */
#include "export/csv_cells.hpp"

#include <cstddef>
#include <utility>

namespace quorvel::csv {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The code point at `at` and its length in bytes; a byte that starts no valid sequence is
// returned as itself (it is never white space or a formula sign).
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    if (length == 0 || at + length > text.size()) return {lead, 1};
    if (length == 1) return {lead, 1};
    // The lead byte gives the top bits and each following byte six more: EF BC 9D goes from 0xF to
    // 0x3FC to 0xFF1D, the full-width equals sign.
    char32_t value = lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {lead, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// White space as the script engines' regular expressions know it.
bool is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The last four values are the full-width forms of = + - and @.
bool is_formula_sign(char32_t c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == 0xFF1D || c == 0xFF0B ||
           c == 0xFF0D || c == 0xFF20;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        auto [c, length] = code_point(text, at);
        if (!is_space(c)) break;
        at += length;
    }
    return at;
}

// White space up to the end.
bool only_spaces_from(std::string_view text, std::size_t at) {
    return skip_spaces(text, at) == text.size();
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// [+-]? (digits ([.,] digits)? | [.,] digits) ([eE] [+-]? digits)? between white space.
bool is_plain_number(std::string_view text) {
    std::size_t at = skip_spaces(text, 0);
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const auto whole = skip_digits(text, at);
    if (whole > at) {
        at = whole;
        // A separator counts only with a digit after it; in "1." the point stays unread and the
        // final check fails.
        if (at + 1 < text.size() && (text[at] == '.' || text[at] == ',') && is_digit(text[at + 1]))
            at = skip_digits(text, at + 1);
    } else {
        if (at + 1 >= text.size() || (text[at] != '.' && text[at] != ',') ||
            !is_digit(text[at + 1]))
            return false;
        at = skip_digits(text, at + 1);
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        const auto digits = skip_digits(text, exponent);
        // An exponent without digits is not consumed, so "-1e" stops at the e and is no number.
        if (digits > exponent) at = digits;
    }
    return only_spaces_from(text, at);
}

// "+" and a digit, then digits, spaces and ( ) . - only, at least six digits in all.
bool is_phone_number(std::string_view text) {
    std::size_t at = skip_spaces(text, 0);
    if (at + 1 >= text.size() || text[at] != '+' || !is_digit(text[at + 1])) return false;
    ++at;
    std::size_t digits = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (is_digit(c))
            ++digits;
        else if (c != ' ' && c != '(' && c != ')' && c != '.' && c != '-')
            break;
    }
    // For "+47 22 33 44 55" the loop has counted ten digits and reached the end.
    return digits >= 6 && only_spaces_from(text, at);
}

}  // namespace

bool reads_as_formula(std::string_view cell) {
    if (cell.empty()) return false;
    // Tested before the exemptions: a tab followed by 5 counts as a formula although 5 alone is a
    // plain number.
    if (cell.front() == '\t' || cell.front() == '\r') return true;
    const auto at = skip_spaces(cell, 0);
    // The end is tested first, because code_point reads the byte at its position.
    if (at == cell.size() || !is_formula_sign(code_point(cell, at).first)) return false;
    return !is_plain_number(cell) && !is_phone_number(cell);
}

void append_cell(std::string& out, std::string_view cell, char delimiter) {
    const bool apostrophe = reads_as_formula(cell);
    // A leading space asks for quotes only when no apostrophe goes in front, since the field
    // otherwise starts with the apostrophe: " =1" becomes ' =1 without quotes.
    const bool quoted = cell.find_first_of(std::string_view("\"\r\n")) != std::string_view::npos ||
                        cell.find(delimiter) != std::string_view::npos ||
                        cell.find(kByteOrderMark) != std::string_view::npos ||
                        (!apostrophe && !cell.empty() && cell.front() == ' ') ||
                        (!cell.empty() && cell.back() == ' ');
    if (!quoted) {
        if (apostrophe) out.push_back('\'');
        out.append(cell);
        return;
    }
    // The apostrophe goes inside the quotes, as part of the value: the cell =A"B becomes "'=A""B".
    out.push_back('"');
    if (apostrophe) out.push_back('\'');
    for (const char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace quorvel::csv
