#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::files {

inline constexpr std::size_t kMaxTextFileBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kNotTextText = "file is not a text file";
inline constexpr std::string_view kTooLargeText = "file is too large";
inline constexpr std::string_view kFileMissingText = "file not found";
inline constexpr std::string_view kFileChangedText = "file was replaced after it was chosen";

// Device and inode of a file or folder: what the user chose, compared again when it is used.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of `path` as it is now (symbolic links followed: the user chose this name);
// nullopt when it does not exist.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct DecodedText {
    std::string text;      // UTF-8
    std::string encoding;  // "utf-8" or "windows-1252"
    std::size_t bytes = 0;
    // Runs of bytes that were not UTF-8 in a file read as UTF-8, each replaced by U+FFFD.
    std::size_t replaced = 0;
};

bool is_valid_utf8(std::string_view bytes);

// How much of a text is UTF-8: complete multi-byte sequences and bytes that belong to none.
struct Utf8Survey {
    std::size_t multibyte = 0;
    std::size_t invalid = 0;
    bool has_nul = false;
    // Reads the next piece of the text; a sequence cut at the end is carried to the next
    // piece. `last` marks the end of the text.
    void add(std::string_view bytes, bool last);
    // UTF-8 unless the text is plainly something else: more bytes that are not UTF-8 than
    // characters that are.
    bool is_utf8() const { return invalid == 0 || invalid <= multibyte; }

  private:
    std::string carry_;
};

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence
// that more bytes could complete.
std::size_t complete_utf8_prefix(std::string_view bytes);

// UTF-8 text with each run of bytes that is no valid sequence (a byte, or a lead byte with
// the continuation bytes that fit it) replaced by U+FFFD; `replaced` counts them.
std::string decode_utf8_lossy(std::string_view bytes, std::size_t& replaced);
std::string decode_windows1252(std::string_view bytes);

// Text as UTF-8: read as UTF-8 (stray bad bytes replaced by U+FFFD) unless it is plainly not
// UTF-8, then as Windows-1252 (what spreadsheet programs write on many systems). Bytes that
// hold a NUL are no text: throws CommandError kNotTextText.
DecodedText decode_text(std::string bytes);

// A chosen text file opened for reading without following a symbolic link planted in its
// place, checked against the identity seen when it was chosen, and read in pieces.
class TextFileReader {
  public:
    // Throws CommandError kFileMissingText, kFileChangedText, kNotTextText, kTooLargeText.
    TextFileReader(const std::filesystem::path& file, std::optional<FileIdentity> chosen);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    struct Piece {
        std::string text;          // UTF-8, never ending inside a character
        std::uint64_t offset = 0;  // file offset after this piece
        std::size_t replaced = 0;
        bool done = false;
    };
    // The next piece of at most `max_bytes` bytes of the file (0: the rest of the file).
    Piece next(std::size_t max_bytes);

    const std::string& encoding() const { return encoding_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t offset() const { return offset_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::string encoding_;
};

// Writes a file through a temporary file created beside it (exclusively, never through a
// symbolic link) and renamed over it when complete, so the target never holds half a file.
// The new file keeps the permissions of the file it replaces; a new one gets the umask's.
// Throws CommandError ("disk full" when the disk is full, otherwise the system's text).
class AtomicFileWriter {
  public:
    // `folder` is the identity of the target's folder when it was chosen.
    AtomicFileWriter(const std::filesystem::path& file, std::optional<FileIdentity> folder);
    ~AtomicFileWriter();  // removes the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view text);
    void commit();
    std::uint64_t written() const { return written_; }

  private:
    void discard() noexcept;
    int folder_fd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temp_name_;
    std::uint64_t written_ = 0;
};

// Reads a whole text file (at most kMaxTextFileBytes) and decodes it as above.
DecodedText read_text_file(const std::filesystem::path& file);

// Writes `text` to `file` with an AtomicFileWriter.
void write_text_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvel::files
