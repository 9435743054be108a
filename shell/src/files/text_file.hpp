#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::files {

inline constexpr std::size_t kMaxTextFileBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kNotTextText = "file is not a text file";
inline constexpr std::string_view kTooLargeText = "file is too large";
inline constexpr std::string_view kFileMissingText = "file not found";

struct DecodedText {
    std::string text;      // UTF-8
    std::string encoding;  // "utf-8" or "windows-1252"
    std::size_t bytes = 0;
};

bool is_valid_utf8(std::string_view bytes);

// Text as UTF-8: the bytes unchanged when they are valid UTF-8, otherwise read as
// Windows-1252 (what spreadsheet programs write on many systems). Bytes that hold a NUL
// are no text: throws CommandError kNotTextText.
DecodedText decode_text(std::string bytes);

// Reads a whole text file (at most kMaxTextFileBytes) and decodes it as above.
DecodedText read_text_file(const std::filesystem::path& file);

// Writes `text` to `file` through a temporary file beside it that is renamed when complete,
// so the target never holds half a file. Throws CommandError ("disk full" when the disk is
// full, otherwise the system's text).
void write_text_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvel::files
