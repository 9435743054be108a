/*
 * Signs a small in-memory package with a freshly generated key and checks how the decoding and
 * verifying functions treat good, damaged and mismatched input. A test builds a signature file
 * with sign, may swap one line through with_line, wraps the whole file in Base64 again and hands
 * it to verify_text. Messages are compared word for word, so rewording an error in the updater
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "updater/minisign.hpp"

namespace quorvel::updater::minisign {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string b64(std::string_view text) {
    auto bytes = bytes_of(text);
    return base64_encode(bytes);
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    // Relies on each line, the last one included, ending in a newline, because start moves to just
    // past the newline that was found.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        auto end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    // at() throws for an index beyond the last line, so a wrong index fails the test instead of
    // leaving the file unchanged.
    lines.at(index) = line;
    std::string result;
    for (auto& l : lines) result += l + "\n";
    return result;
}

std::string line_of(const std::string& file, std::size_t index) {
    std::size_t start = 0;
    // Steps past `index` newlines: for index 1, start lands just after the first newline and the
    // result ends before the second.
    for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

class Minisign : public ::testing::Test {
  protected:
    // Members are initialised in the order of declaration, so key must stay above pubkey, which is
    // derived from it. GoogleTest builds a new fixture for each test, so no key is shared between
    // tests.
    SecretKey key = generate_key();
    std::string pubkey = b64(public_key_file(key.public_key()));
    std::vector<std::uint8_t> package = bytes_of("!<arch>\npackage bytes of release 0.20.0\n");

    // Decoding sits inside the try as well, so malformed text and a failed check both come back as
    // a message to compare. An exception of another type escapes and fails the test.
    std::string verify_text(const std::string& signature_b64, const std::string& public_b64,
                            const std::vector<std::uint8_t>& data) {
        try {
            verify(decode_public_key(public_b64), decode_signature(signature_b64), data);
            return "ok";
        } catch (const VerifyError& error) {
            return error.what();
        }
    }
};

TEST_F(Minisign, AcceptsBothAlgorithmsAndRefusesEveryMismatch) {
    auto prehashed = sign(key, package, "timestamp:1767225600\tfile:q.deb");
    // The last argument selects the legacy form, which signs the package itself and not a hash of
    // it.
    auto legacy = sign(key, package, "timestamp:1767225600\tfile:q.deb", true);
    auto other_key = generate_key();
    auto changed = package;
    // Flips one bit and keeps the length: the first 8 bytes are the archive mark, so index 12 is
    // the second "a" of "package".
    changed[12] ^= 0x01;

    // The signature line with another algorithm: "Ex" in place of "ED".
    auto line = base64_decode(line_of(prehashed, 1));
    line[1] = 'x';
    auto unknown_algorithm = with_line(prehashed, 1, base64_encode(line));

    // Each row is one full input for verify_text. In the "three lines" row, the search starts at
    // size() - 2 to step over the final newline, so it finds the end of the third line and the cut
    // drops the fourth.
    struct Case {
        const char* name;
        std::string signature;  // Base64 of the file, as in the manifest
        std::string pubkey;
        std::vector<std::uint8_t> data;
        std::string expected;
    } cases[] = {
        {"pre-hashed", b64(prehashed), pubkey, package, "ok"},
        {"legacy", b64(legacy), pubkey, package, "ok"},
        {"one changed byte", b64(prehashed), pubkey, changed, "The signature verification failed"},
        {"legacy, one changed byte", b64(legacy), pubkey, changed,
         "The signature verification failed"},
        {"empty data", b64(prehashed), pubkey, {}, "The signature verification failed"},
        {"another key", b64(sign(other_key, package, "c")), pubkey, package,
         "The signature was created with a different key than the one provided"},
        {"another key with this key's id",
         [&] {
             // A copy of the other key takes over this key's id, so the id comparison passes and
             // only the signature check itself can refuse it.
             auto forged = other_key;
             forged.key_id = key.key_id;
             return b64(sign(forged, package, "c"));
         }(),
         pubkey, package, "The signature verification failed"},
        {"changed trusted comment",
         b64(with_line(prehashed, 2, "trusted comment: timestamp:1\tfile:evil.deb")), pubkey,
         package, "The signature verification failed"},
        {"unknown algorithm", b64(unknown_algorithm), pubkey, package,
         "Unexpected signature algorithm"},
        {"three lines", b64(prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2))),
         pubkey, package, "Invalid encoding in minisign data"},
        {"broken inner Base64", b64(with_line(prehashed, 1, "RUQ*notbase64")), pubkey, package,
         "Invalid encoding in minisign data"},
        {"short signature line", b64(with_line(prehashed, 1, b64("EDshort"))), pubkey, package,
         "Invalid encoding in minisign data"},
        {"not a signature file", b64("hello"), pubkey, package,
         "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_text(c.signature, c.pubkey, c.data), c.expected) << c.name;
}

TEST_F(Minisign, BrokenOuterBase64NamesTheSignatureText) {
    // The "*" and "!" lie outside the Base64 alphabet, so decoding stops at the outer layer,
    // before there is a signature file to parse.
    auto text = verify_text("not*base64!", pubkey, package);
    EXPECT_EQ(text,
              "failed to decode base64 signature `not*base64!`: the `signature` value must be the "
              "Base64 contents of the .sig file that the packaging step made for this package");
}

TEST_F(Minisign, PublicKeyForms) {
    auto file = public_key_file(key.public_key());
    // The configured key: Base64 of the public key file (152 characters for this layout).
    EXPECT_EQ(pubkey.size() % 4, 0u);
    EXPECT_EQ(decode_public_key(pubkey).key, key.public_key().key);
    EXPECT_THROW(decode_public_key("@@@"), VerifyError);
    // The second line of the file is Base64 too. Changing byte 1 alters only the algorithm mark,
    // so the length stays right and the algorithm check is what must throw.
    auto body = base64_decode(line_of(file, 1));
    body[1] = 'X';
    try {
        parse_public_key_file("untrusted comment: k\n" + base64_encode(body) + "\n");
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE();
    } catch (const VerifyError& error) {
        EXPECT_STREQ(error.what(),
                     "This signature algorithm is not supported by this implementation");
    }
}

TEST_F(Minisign, SecretKeyFileRoundTrip) {
    auto again = parse_secret_key_file(secret_key_file(key));
    EXPECT_EQ(again.key_id, key.key_id);
    // An equal key id does not show that the secret part survived the round trip. A signature by
    // the reloaded key that verifies against the original public key does.
    auto signature = sign(again, package, "c");
    EXPECT_EQ(verify_text(b64(signature), pubkey, package), "ok");
}

}  // namespace
}  // namespace quorvel::updater::minisign
