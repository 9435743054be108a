/*
 * Reads text files as UTF-8 and writes files by replacing them whole. An opened file is first
 * surveyed from start to end to settle its encoding, then decoded piece by piece, either kept as
 * UTF-8 with bad bytes replaced or converted from Windows-1252. The survey, the piece cutter and
 * the decoder rest on the same sequence rules, so they agree on where a character ends. Written
 * text goes to a temporary file beside the target, and a commit renames it into place.
 */
#include "files/text_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "backup/backup_database.hpp"
#include "core/command.hpp"

namespace quorvel::files {

namespace {

// Windows-1252 bytes 0x80..0x9F as Unicode code points (0 where the code page has none;
// those bytes are read as the C1 control of the same number, as ISO 8859-1 does).
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kSurveyBlock = 1u << 20;

// The largest code point that reaches this is 0x2122, from the table above, so three bytes suffice
// and there is no four-byte branch. For example 0x20AC becomes E2 82 AC.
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

// The length of the valid UTF-8 sequence at `i` (1 for ASCII), 0 when the bytes there are
// not one, and -1 when the text ends inside a sequence that more bytes could complete.
int sequence_at(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return 1;
    std::size_t length;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4;
    else
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Given only after the bytes present have passed: E2 82 at the end gives -1, but E2 41
        // gives 0.
        if (i + k >= bytes.size()) return -1;
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // The second byte also rules out overlong forms, surrogates and values past U+10FFFF.
        if (k == 1 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) ||
                       (c == 0xF0 && next < 0x90) || (c == 0xF4 && next > 0x8F)))
            return 0;
    }
    return static_cast<int>(length);
}

// The length of the bytes at `i` that are not a valid sequence but one U+FFFD stands for: a
// lead byte with the continuation bytes that fit it (the maximal subpart), or one byte.
std::size_t bad_length(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 1;
    // The lead byte counts in any case, so the result is at least 1 and the callers' loops move
    // on. In F0 9F 41 the length is 2 and the letter 41 is kept; in E0 80 it is 1.
    std::size_t k = 1;
    while (k < length && i + k < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) break;
        if (k == 1 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) ||
                       (c == 0xF0 && next < 0x90) || (c == 0xF4 && next > 0x8F)))
            break;
        ++k;
    }
    return k;
}

// Fills the buffer across short reads and returns 0 or an errno value. On success, got below size
// means the end of the file, which callers use to detect the last block. pread leaves the
// descriptor's own position alone.
int read_all(int fd, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < size) {
        const auto n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = sequence_at(bytes, i);
        if (length <= 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

void Utf8Survey::add(std::string_view piece, bool last) {
    std::string joined;
    std::string_view bytes = piece;
    if (!carry_.empty()) {
        // Copied into a string of its own before carry_ is cleared, since bytes must not view
        // carry_ when it is assigned again below. With E2 82 carried and AC arriving, the joined
        // text counts as one multibyte sequence.
        joined = carry_ + std::string(piece);
        bytes = joined;
        carry_.clear();
    }
    if (!has_nul && bytes.find('\0') != std::string_view::npos) has_nul = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = sequence_at(bytes, i);
        // At the end of the text nothing can complete a cut sequence, so it is counted as invalid
        // instead of carried.
        if (length < 0 && !last) {
            carry_.assign(bytes.substr(i));
            return;
        }
        if (length <= 0) {
            ++invalid;
            i += bad_length(bytes, i);
        } else {
            ++multibyte;
            i += static_cast<std::size_t>(length);
        }
    }
}

std::size_t complete_utf8_prefix(std::string_view bytes) {
    // A sequence is at most four bytes: only its lead byte in the last three can be cut.
    const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
    // Steps back over continuation bytes to the nearest lead byte. For 61 E2 82 that is E2, whose
    // sequence is unfinished, so the result is 1; if the last three bytes are all continuations,
    // nothing is cut.
    for (std::size_t i = bytes.size(); i > from; --i) {
        const auto c = static_cast<unsigned char>(bytes[i - 1]);
        if ((c & 0xC0) == 0x80) continue;
        return sequence_at(bytes, i - 1) < 0 ? i - 1 : bytes.size();
    }
    return bytes.size();
}

// Valid bytes are copied in runs rather than one by one. The count is added to, not reset, so the
// caller sets its start value. The bytes 61 FF 62 give a, U+FFFD, b and add 1.
std::string decode_utf8_lossy(std::string_view bytes, std::size_t& replaced) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t run = 0;  // start of the current run of valid bytes
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = sequence_at(bytes, i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(kReplacement);
        ++replaced;
        i += bad_length(bytes, i);
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        // Bytes outside 80 to 9F equal their code point. 80 maps to 0x20AC, while 81 has no table
        // entry and stays 0x81.
        char32_t code = c;
        if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0) code = kCp1252High[c - 0x80];
        append_utf8(out, code);
    }
    return out;
}

DecodedText decode_text(std::string bytes) {
    Utf8Survey survey;
    survey.add(bytes, true);
    if (survey.has_nul) throw CommandError(std::string(kNotTextText));
    DecodedText result;
    result.bytes = bytes.size();
    if (survey.invalid == 0) {
        result.text = std::move(bytes);
        result.encoding = "utf-8";
    } else if (survey.is_utf8()) {
        // Three good sequences and one bad byte come here; a lone E9 with no good sequence has
        // invalid 1 against multibyte 0 and is read as Windows-1252.
        result.text = decode_utf8_lossy(bytes, result.replaced);
        result.encoding = "utf-8";
    } else {
        result.text = decode_windows1252(bytes);
        result.encoding = "windows-1252";
    }
    return result;
}

TextFileReader::TextFileReader(const std::filesystem::path& file,
                               std::optional<FileIdentity> chosen) {
    if (!chosen) throw CommandError(std::string(kFileMissingText));
    // O_NONBLOCK keeps the open from waiting when the name now belongs to a FIFO without a writer;
    // the checks below then reject it.
    fd_ = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENOENT) throw CommandError(std::string(kFileMissingText));
        // O_NOFOLLOW: a symbolic link now stands where the chosen file was.
        if (error == ELOOP) throw CommandError(std::string(kFileChangedText));
        fail_errno(error);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        fail_errno(error);
    }
    // The destructor does not run when a constructor throws, so a failure after the open has to
    // close the descriptor itself.
    auto fail = [this](std::string_view text) {
        ::close(fd_);
        fd_ = -1;
        throw CommandError(std::string(text));
    };
    if (FileIdentity{info.st_dev, info.st_ino} != *chosen) fail(kFileChangedText);
    if (!S_ISREG(info.st_mode)) fail(kFileMissingText);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxTextFileBytes) fail(kTooLargeText);
    size_ = static_cast<std::uint64_t>(info.st_size);

    // The encoding is decided for the whole file before its first piece is answered.
    Utf8Survey survey;
    std::string block(kSurveyBlock, '\0');
    for (std::uint64_t at = 0;;) {
        std::size_t got = 0;
        if (int error = read_all(fd_, block.data(), block.size(), at, got); error != 0) {
            ::close(fd_);
            fd_ = -1;
            fail_errno(error);
        }
        at += got;
        // A file of exactly 1 MiB fills the first block, so a second read of 0 bytes ends the loop
        // and lets the survey settle any carried bytes.
        const bool last = got < block.size();
        survey.add(std::string_view(block.data(), got), last);
        if (survey.has_nul) fail(kNotTextText);
        if (last) break;
    }
    encoding_ = survey.is_utf8() ? "utf-8" : "windows-1252";
}

TextFileReader::~TextFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

TextFileReader::Piece TextFileReader::next(std::size_t max_bytes) {
    const auto left = static_cast<std::size_t>(size_ - std::min(offset_, size_));
    const std::size_t want = max_bytes == 0 ? left : std::min(left, max_bytes);
    std::string bytes(want, '\0');
    std::size_t got = 0;
    if (int error = read_all(fd_, bytes.data(), want, offset_, got); error != 0) fail_errno(error);
    bytes.resize(got);
    Piece piece;
    // A short read means the file shrank after it was opened; the piece then counts as the last.
    // In a last piece a cut sequence is not held back but decoded to U+FFFD.
    piece.done = got < want || offset_ + got >= size_;
    std::size_t used = got;
    if (!piece.done && encoding_ == "utf-8") {
        used = complete_utf8_prefix(bytes);
        if (used == 0) used = got;  // a piece too small for one character: take it whole
        bytes.resize(used);
    }
    // Moves by file bytes, not decoded length, so held-back bytes are read again: with max_bytes
    // 4, the bytes 61 62 63 E2 yield three characters and the next piece starts at offset 3.
    offset_ += used;
    piece.offset = offset_;
    if (encoding_ == "utf-8")
        piece.text =
            is_valid_utf8(bytes) ? std::move(bytes) : decode_utf8_lossy(bytes, piece.replaced);
    else
        piece.text = decode_windows1252(bytes);
    return piece;
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& file,
                                   std::optional<FileIdentity> folder) {
    name_ = file.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..")
        throw CommandError(std::generic_category().message(EISDIR));
    auto parent = file.parent_path();
    if (parent.empty()) parent = ".";
    // The folder stays open, and the later create, rename and unlink calls go through this
    // descriptor, so they act in the folder checked here even if its path is renamed or replaced.
    folder_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) fail_errno(errno);
    struct stat info {};
    if (::fstat(folder_fd_, &info) != 0 || !folder ||
        FileIdentity{info.st_dev, info.st_ino} != *folder) {
        ::close(folder_fd_);
        folder_fd_ = -1;
        throw CommandError(std::string(kFileChangedText));
    }
    // A random name beside the target, created only when nothing has that name (no link is
    // followed): 0666 less the umask, or the replaced file's permissions.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        std::array<unsigned char, 6> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) break;
        static constexpr char kChars[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix;
        for (auto byte : random) suffix.push_back(kChars[byte % 62]);
        temp_name_ = "." + name_ + "." + suffix + ".part";
        fd_ = ::openat(folder_fd_, temp_name_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        ::close(folder_fd_);
        folder_fd_ = -1;
        fail_errno(error == 0 ? EEXIST : error);
    }
    struct stat replaced {};
    if (::fstatat(folder_fd_, name_.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(replaced.st_mode)) {
        // fchmod is not cut down by the umask, as the mode given to openat was. The mask drops the
        // file type bits, 0100640 giving 0640.
        if (::fchmod(fd_, replaced.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            fail_errno(error);
        }
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

// The temporary file goes first because unlinkat needs folder_fd_ open. Both descriptors become
// -1, so a repeated call, or the destructor after a successful commit, does nothing.
void AtomicFileWriter::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    }
    if (folder_fd_ >= 0) {
        ::close(folder_fd_);
        folder_fd_ = -1;
    }
}

void AtomicFileWriter::write(std::string_view text) {
    if (fd_ < 0) throw CommandError("file is closed");
    while (!text.empty()) {
        // The system may take only part of the text; the loop sends the rest. After an error fd_
        // is -1, so a later write or commit throws instead of completing a partial file.
        const auto n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            discard();
            fail_errno(error);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) throw CommandError("file is closed");
    // Closing comes before the rename because close can still report a failed write, and the
    // target must then stay as it was. After a failure fd_ is -1, so commit cannot be repeated,
    // and the destructor closes the folder.
    if (::close(fd_) != 0) {
        const int error = errno;
        fd_ = -1;
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
        fail_errno(error);
    }
    fd_ = -1;
    if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
        fail_errno(error);
    }
    ::close(folder_fd_);
    folder_fd_ = -1;
}

DecodedText read_text_file(const std::filesystem::path& file) {
    // The identity is taken just now, so it only catches a change between the two calls. A path
    // whose last part is a symbolic link fails with kFileChangedText, since identity_of follows it
    // but the reader does not.
    TextFileReader reader(file, identity_of(file));
    auto piece = reader.next(0);
    DecodedText result;
    result.text = std::move(piece.text);
    result.encoding = reader.encoding();
    result.bytes = static_cast<std::size_t>(reader.size());
    result.replaced = piece.replaced;
    return result;
}

void write_text_file(const std::filesystem::path& file, std::string_view text) {
    auto parent = file.parent_path();
    AtomicFileWriter writer(file, identity_of(parent.empty() ? "." : parent));
    writer.write(text);
    writer.commit();
}

}  // namespace quorvel::files
