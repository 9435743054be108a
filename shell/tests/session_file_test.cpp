/*
 * Exercises how write_session and read_session keep one session text in a file under a data
 * folder, sealed with a key held in a secret store. A test puts bytes in the file through
 * write_session or straight through write_plain, then checks the raw bytes, the text read back or
 * the error message. The in-memory store is the fixture's other half: its entries and call log
 * show when the key is made or looked up. A store subclass near the end delays lookups, so that
 * several first writes race for the same missing key.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "secrets/memory_secret_store.hpp"
#include "secrets/session_file.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::secrets {
namespace {

namespace fs = std::filesystem;

class SessionFileTest : public ::testing::Test {
  protected:
    // The folder sits two levels below the temporary root and is not created here, so a test can
    // see whether the session code makes it. Tests that need it beforehand go through write_plain.
    void SetUp() override { data_dir_ = root_.path / "share" / "com.tradewisp.desktop"; }

    fs::path file() const { return data_dir_ / "premium_session_v1.json"; }

    std::string file_bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Puts bytes in place without sealing them. The unreadable-content cases also use it to put
    // back sealed bytes after changing or cutting them.
    void write_plain(const std::string& bytes) {
        fs::create_directories(data_dir_);
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // Turns a thrown std::exception into its text. The marker for the quiet case lets a missing
    // failure show up as an ordinary mismatch in EXPECT_EQ.
    std::string failure_of(auto&& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no failure)";
    }

    quorvel::testing::TempDir root_{"quorvel-session"};
    fs::path data_dir_;
    MemorySecretStore store_;
    const std::string session_ =
        R"({"token":"tok-123","tenantId":"t-1","userId":"u-1","email":"a@b.example"})";
};

TEST_F(SessionFileTest, NoFileAnswersNothingAndCreatesTheFolder) {
    EXPECT_EQ(read_session(data_dir_, store_), std::nullopt);
    EXPECT_TRUE(fs::is_directory(data_dir_));
    EXPECT_TRUE(store_.calls().empty());
}

TEST_F(SessionFileTest, WrittenFileIsSealedPrivateAndReadsBack) {
    write_session(data_dir_, store_, session_);

    std::string bytes = file_bytes();
    EXPECT_TRUE(bytes.starts_with(kSessionMagic));
    // Sealing adds a fixed overhead to the magic: a 24-byte nonce and a 16-byte authentication
    // tag. The ciphertext is as long as the text, so the file grows byte for byte with the
    // session.
    EXPECT_EQ(bytes.size(), kSessionMagic.size() + crypto_secretbox_NONCEBYTES +
                                crypto_secretbox_MACBYTES + session_.size());
    EXPECT_EQ(bytes.find("tok-123"), std::string::npos);
    EXPECT_EQ(bytes.find("tenantId"), std::string::npos);
    // The mask keeps just the nine read, write and execute bits, and the comparison is exact: the
    // mode must be 0600, with nothing for group or others.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The key lives only in the credential store: 32 bytes, base64.
    auto key = store_.entries().at(std::string(kSessionKeyAccount));
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(bytes.find(key), std::string::npos);

    EXPECT_EQ(read_session(data_dir_, store_), session_);
    // Only the sealed file remains: no temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(SessionFileTest, KeyIsMadeOnceAndEveryWriteUsesAFreshNonce) {
    write_session(data_dir_, store_, session_);
    auto first = file_bytes();
    auto key = store_.entries().at(std::string(kSessionKeyAccount));
    write_session(data_dir_, store_, session_);
    // Text and key are the same in both writes, and secretbox gives equal output for equal text,
    // key and nonce. Different bytes therefore show that the nonce changed.
    EXPECT_NE(file_bytes(), first);
    EXPECT_EQ(store_.entries().at(std::string(kSessionKeyAccount)), key);
    EXPECT_EQ(read_session(data_dir_, store_), session_);
}

TEST_F(SessionFileTest, PlainFileOfEarlierBuildsIsReadThenSealedByTheNextWrite) {
    write_plain(session_);
    EXPECT_EQ(read_session(data_dir_, store_), session_);
    EXPECT_TRUE(store_.calls().empty());  // reading plain text needs no key

    const std::string next = R"({"token":"tok-456"})";
    write_session(data_dir_, store_, next);
    auto bytes = file_bytes();
    // The first search shows that the old plain text was replaced, the second that the new text
    // did not go to disk readable.
    EXPECT_EQ(bytes.find("tok-123"), std::string::npos);
    EXPECT_EQ(bytes.find("tok-456"), std::string::npos);
    EXPECT_EQ(read_session(data_dir_, store_), next);
}

TEST_F(SessionFileTest, EmptyPayloadDeletesTheFileAndNoFileIsFine) {
    EXPECT_NO_THROW(write_session(data_dir_, store_, ""));
    EXPECT_EQ(read_session(data_dir_, store_), std::nullopt);

    write_session(data_dir_, store_, session_);
    write_session(data_dir_, store_, "");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_session(data_dir_, store_), std::nullopt);
}

// The cases run in order against one store. The second erases the key, the write in the third
// makes a new one, and that key is still present when the fourth reads its truncated file.
// Messages are compared whole.
TEST_F(SessionFileTest, UnreadableContentFails) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string expected_start;
    } cases[] = {
        {"plain bytes that are not UTF-8", [&] { write_plain("{\"a\":\"\xC3\x28\"}"); },
         "The session file " + file().string() + " is not UTF-8 text"},
        {"sealed file whose key is gone",
         [&] {
             write_session(data_dir_, store_, session_);
             store_.erase(kSessionKeyAccount);
         },
         "The session file can't be decrypted: its key is not in secure storage"},
        {"sealed file with a changed byte",
         [&] {
             write_session(data_dir_, store_, session_);
             auto bytes = file_bytes();
             // Flipping one bit of the last ciphertext byte is enough: the authentication tag
             // covers the whole ciphertext, so opening fails instead of giving slightly wrong
             // text.
             bytes.back() ^= 0x01;
             write_plain(bytes);
         },
         "The session file can't be decrypted: it was sealed with another key or altered"},
        {"sealed file cut short", [&] { write_plain(std::string(kSessionMagic) + "abc"); },
         "The session file can't be decrypted: the file is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(failure_of([&] { read_session(data_dir_, store_); }), c.expected_start);
        fs::remove(file());
    }
}

TEST_F(SessionFileTest, UnreachableStoreWritesNothing) {
    write_plain(session_);
    store_.fail_with(
        SecretStoreError::unreachable("The name org.freedesktop.secrets was not provided"));
    EXPECT_EQ(failure_of([&] { write_session(data_dir_, store_, R"({"token":"new"})"); }),
              "Couldn't access platform secure storage: The name org.freedesktop.secrets was not "
              "provided");
    // The failed write must leave the previous session as it was, byte for byte, and still in
    // plain text.
    EXPECT_EQ(file_bytes(), session_);
}

// Holds each lookup's answer until `writers` lookups have been answered (or a while has
// passed, when something keeps them apart), so racing first writes really overlap.
struct MeetingStore : MemorySecretStore {
    explicit MeetingStore(int writers) : writers(writers) {}
    std::optional<std::string> get(std::string_view account) override {
        // The answer is taken before the wait, so racing writers can all hold "no key" when they
        // go on. Asking after the wait would let a late one see a key that another had just
        // stored.
        auto answer = MemorySecretStore::get(account);
        std::unique_lock lock(mutex);
        ++answered;
        meeting.notify_all();
        // The count is tested before blocking and is not reset, so once it has reached `writers`,
        // later lookups pass without delay. If writers are kept apart by a lock, the 100 ms limit
        // lets each go on alone.
        meeting.wait_for(lock, std::chrono::milliseconds(100), [&] { return answered >= writers; });
        return answer;
    }
    int writers;
    int answered = 0;
    std::mutex mutex;
    std::condition_variable meeting;
};

TEST_F(SessionFileTest, ConcurrentFirstWritesAgreeOnOneKey) {
    constexpr int kWriters = 4;
    MeetingStore store(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back(
            [&, i] { write_session(data_dir_, store, "session " + std::to_string(i)); });
    for (auto& writer : writers) writer.join();

    // One key for all of them: a second key would orphan the files sealed with the first.
    auto calls = store.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set:session_file_key"), 1);
    auto text = read_session(data_dir_, store);
    ASSERT_TRUE(text.has_value());
    // Which writer finishes last is left open, so just the common prefix is checked. That the text
    // opens at all shows it was sealed with the key that was kept.
    EXPECT_TRUE(text->starts_with("session "));
}

}  // namespace
}  // namespace quorvel::secrets
