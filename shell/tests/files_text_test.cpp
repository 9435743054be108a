// Decoding chosen text files and reading them in pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/command.hpp"
#include "files/text_file.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;

TEST(TextDecoding, Utf8WithAFewBadBytesStaysUtf8AndPlainlyOtherTextIsWindows1252) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string encoding;
        std::size_t replaced;
    } cases[] = {
        {"valid UTF-8", "\xc3\x86rlig;\xc3\xb8", "\xc3\x86rlig;\xc3\xb8", "utf-8", 0},
        {"one bad byte among UTF-8", "\xc3\x86rlig;\xff;\xc3\xb8",
         "\xc3\x86rlig;\xef\xbf\xbd;\xc3\xb8", "utf-8", 1},
        {"a cut sequence at the end", "\xc3\x86rlig;\xe2\x82", "\xc3\x86rlig;\xef\xbf\xbd", "utf-8",
         1},
        {"Windows-1252 only", "J\xfcrgen \x80 5", "J\xc3\xbcrgen \xe2\x82\xac 5", "windows-1252",
         0},
        {"more bad bytes than characters", "\xc3\xa6 \xe6\xf8\xe5",
         "\xc3\x83\xc2\xa6 \xc3\xa6\xc3\xb8\xc3\xa5", "windows-1252", 0},
    };
    for (const auto& c : cases) {
        auto decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
        EXPECT_EQ(decoded.replaced, c.replaced) << c.name;
    }
}

TEST(TextDecoding, CompletePrefixNeverEndsInsideACharacter) {
    const std::string text =
        "a\xc3\xa6"
        "b\xe2\x82\xac"
        "c\xf0\x9f\x98\x80";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const auto prefix = complete_utf8_prefix(std::string_view(text).substr(0, cut));
        EXPECT_LE(prefix, cut);
        EXPECT_TRUE(is_valid_utf8(std::string_view(text).substr(0, prefix))) << cut;
        EXPECT_GE(prefix + 3, cut) << cut;
    }
    // Bytes that no more bytes can complete are not held back.
    EXPECT_EQ(complete_utf8_prefix("ab\xff"), 3u);
}

// A file read in pieces whose boundaries fall inside a multi-byte character, a CR LF pair
// and a quoted field: the pieces join to the whole text and each is valid UTF-8.
TEST(TextFileReaderTest, PiecesJoinToTheWholeText) {
    quorvel::testing::TempDir root{"quorvel-text"};
    struct Case {
        const char* name;
        std::size_t lead;  // ASCII bytes before the interesting part
        std::string tail;
    } cases[] = {
        {"two-byte character at the boundary", 4095, "\xc3\xa6rlig\r\n"},
        {"three-byte character at the boundary", 4094, "\xe2\x82\xac 5\r\n"},
        {"four-byte character at the boundary", 4093, "\xf0\x9f\x98\x80!\r\n"},
        {"CR LF at the boundary", 4095, "\r\nnext\r\n"},
        {"quoted field at the boundary", 4090, "\"a;\r\nb\";c\r\n"},
    };
    for (const auto& c : cases) {
        const auto file = root.path / "in.csv";
        const std::string bytes = std::string(c.lead, 'x') + c.tail + std::string(5000, 'y');
        std::ofstream(file, std::ios::binary) << bytes;
        TextFileReader reader(file, identity_of(file));
        EXPECT_EQ(reader.encoding(), "utf-8") << c.name;
        std::string joined;
        for (int guard = 0; guard < 10; ++guard) {
            auto piece = reader.next(4096);
            EXPECT_TRUE(is_valid_utf8(piece.text)) << c.name;
            joined += piece.text;
            if (piece.done) break;
        }
        EXPECT_EQ(joined, bytes) << c.name;
        EXPECT_EQ(reader.offset(), bytes.size()) << c.name;
    }
}

TEST(TextFileReaderTest, EncodingIsDecidedForTheWholeFile) {
    quorvel::testing::TempDir root{"quorvel-text"};
    const auto file = root.path / "in.csv";
    // The only non-ASCII bytes come late: Windows-1252 from the first piece on.
    std::ofstream(file, std::ios::binary) << std::string(10000, 'a') + "J\xfcrgen";
    TextFileReader reader(file, identity_of(file));
    EXPECT_EQ(reader.encoding(), "windows-1252");
    EXPECT_EQ(reader.next(4096).text, std::string(4096, 'a'));
}

}  // namespace
}  // namespace quorvel::files
