#include "files/text_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/command.hpp"
#include "sql/backup.hpp"

namespace quorvel::files {

namespace {

// Windows-1252 bytes 0x80..0x9F as Unicode code points (0 where the code page has none;
// those bytes are read as the C1 control of the same number, as ISO 8859-1 does).
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

[[noreturn]] void fail_errno(int error) {
    if (error == ENOSPC || error == EDQUOT) throw CommandError(std::string(sql::kDiskFullText));
    throw CommandError(std::generic_category().message(error));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const auto n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

DecodedText decode_text(std::string bytes) {
    if (bytes.find('\0') != std::string::npos) throw CommandError(std::string(kNotTextText));
    DecodedText result;
    result.bytes = bytes.size();
    if (is_valid_utf8(bytes)) {
        result.text = std::move(bytes);
        result.encoding = "utf-8";
        return result;
    }
    result.encoding = "windows-1252";
    result.text.reserve(bytes.size() + bytes.size() / 8);
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        char32_t code = c;
        if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0) code = kCp1252High[c - 0x80];
        append_utf8(result.text, code);
    }
    return result;
}

DecodedText read_text_file(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw CommandError(std::string(kFileMissingText));
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw CommandError(error.message());
    if (size > kMaxTextFileBytes) throw CommandError(std::string(kTooLargeText));
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (!handle) fail_errno(errno);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const auto read = std::fread(bytes.data(), 1, bytes.size(), handle);
    const bool failed = std::ferror(handle) != 0;
    std::fclose(handle);
    if (failed) throw CommandError("cannot read the file");
    bytes.resize(read);
    return decode_text(std::move(bytes));
}

void write_text_file(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path partial = file;
    partial += ".part";
    std::FILE* handle = std::fopen(partial.c_str(), "wb");
    if (!handle) fail_errno(errno);
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), handle) != text.size()) error = errno;
    if (std::fflush(handle) != 0 && error == 0) error = errno;
    if (std::fclose(handle) != 0 && error == 0) error = errno;
    std::error_code ignored;
    if (error != 0) {
        std::filesystem::remove(partial, ignored);
        fail_errno(error);
    }
    std::error_code renamed;
    std::filesystem::rename(partial, file, renamed);
    if (renamed) {
        std::filesystem::remove(partial, ignored);
        fail_errno(renamed.value());
    }
}

}  // namespace quorvel::files
