/*
 * Checks how log lines are formatted, how the log file is created, rotated and protected, and how
 * records from the free logging functions reach it. Most tests drive RotatingFile directly and
 * then compare the bytes on disk. Two tests go through install, which connects warn, info and
 * error to a shared file until uninstall. That connection outlives a single call, so each test
 * that installs a file also uninstalls it before reading the result. The fixture gives every file
 * test its own folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.hpp"

namespace quorvel::log {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so line ends can be compared exactly. A file that
// cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keeps test processes running at the same time out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("quorvel-log-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left. The folder is not
        // created here, so a test that first places files in it has to create it.
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST(LogLine, FormatIsUtcWithTargetAndLevel) {
    using namespace std::chrono;
    auto when = sys_days{year{2025} / January / 31} + hours{14} + minutes{3} + seconds{7};
    EXPECT_EQ(format_line(when, "component::module", Level::error, "text"),
              "[2025-01-31][14:03:07][component::module][ERROR] text\n");
    // A line break inside the text stays as it is; only one is added at the end.
    EXPECT_EQ(format_line(when, "a", Level::warn, "two\nlines"),
              "[2025-01-31][14:03:07][a][WARN] two\nlines\n");
}

TEST_F(LogFolder, CreatesFolderWithParentsAndAppends) {
    {
        RotatingFile file(folder_ / "deep" / "logs", "quorvel.log");
        file.write("one\n");
    }
    RotatingFile again(folder_ / "deep" / "logs", "quorvel.log");
    again.write("two\n");
    EXPECT_EQ(slurp(folder_ / "deep" / "logs" / "quorvel.log"), "one\ntwo\n");
}

TEST_F(LogFolder, RotationRules) {
    fs::create_directories(folder_);
    const auto path = folder_ / "quorvel.log";
    {
        // A file of 50000 bytes at start-up is replaced before the first new line.
        std::ofstream(path) << std::string(50000, 'x');
        // The stream above is a temporary, closed at the end of its statement, so all 50000 bytes
        // are on disk before the constructor looks at the size.
        RotatingFile file(folder_, "quorvel.log");
        EXPECT_EQ(fs::file_size(path), 0u);
        file.write("first\n");
        EXPECT_EQ(slurp(path), "first\n");
    }
    {
        // A write that would take a non-empty file past the limit starts a new file.
        std::ofstream(path, std::ios::trunc) << std::string(39990, 'y');
        RotatingFile file(folder_, "quorvel.log");
        file.write("0123456789");  // exactly 40000: fits
        EXPECT_EQ(fs::file_size(path), 40000u);
        // 40000 + 1 passes the limit, so only the new byte is in the file afterwards.
        file.write("z");
        EXPECT_EQ(slurp(path), "z");
    }
    {
        // A line longer than the limit goes whole into an empty file; the next starts anew.
        fs::remove(path);
        RotatingFile file(folder_, "quorvel.log");
        std::string huge(45000, 'h');
        file.write(huge);
        EXPECT_EQ(fs::file_size(path), 45000u);
        file.write("next\n");
        EXPECT_EQ(slurp(path), "next\n");
    }
}

TEST_F(LogFolder, LevelFilterAndConcurrentWritersNeverInterleave) {
    // Each line below takes 89 bytes, so 800 of them make 71200. The default limit of 40000 would
    // rotate the file and lose lines; the large limit keeps them all countable.
    auto file = std::make_shared<RotatingFile>(folder_, "quorvel.log", 1 << 30);
    install(file);
    info("quorvel::updater", "update check finished");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                warn("thread" + std::to_string(t), std::string(50, static_cast<char>('a' + t)));
        });
    }
    // Joining before uninstall makes sure every record was handed over while the file was still
    // installed.
    for (auto& thread : threads) thread.join();
    uninstall();
    std::istringstream lines(slurp(folder_ / "quorvel.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find("[WARN] "), std::string::npos) << line;
        EXPECT_EQ(line.find("update check"), std::string::npos);
        char expected = line.back();
        // Each thread writes a single letter 50 times, so a tail with mixed letters means that two
        // writers cut into one line.
        EXPECT_EQ(line.substr(line.size() - 50), std::string(50, expected)) << line;
    }
    EXPECT_EQ(count, 800);
}

TEST_F(LogFolder, RecordsKeptBeforeTheFirstInstallComeFirstInTheFile) {
    keep_early_records();
    warn("gtk", "early warning");
    info("gtk", "early information is still dropped");
    // With the warning above this makes kMaxEarlyRecords + 6 records that pass the level filter,
    // six more than are kept.
    for (std::size_t i = 0; i < kMaxEarlyRecords + 5; ++i) error("webkit", "early error");
    auto file = std::make_shared<RotatingFile>(folder_, "quorvel.log", 1 << 30);
    install(file);
    warn("quorvel::sql", "after install");
    uninstall();
    warn("gtk", "after uninstall: dropped, not kept");
    // A second install must add nothing: neither the early records again nor the warning logged
    // while no file was installed.
    install(file);
    uninstall();

    std::istringstream lines(slurp(folder_ / "quorvel.log"));
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.push_back(line);
    // The kept early records plus the one after install. It is an ASSERT because the checks below
    // index into the vector.
    ASSERT_EQ(seen.size(), kMaxEarlyRecords + 1);
    EXPECT_TRUE(seen.front().ends_with("[gtk][WARN] early warning")) << seen.front();
    EXPECT_TRUE(seen[kMaxEarlyRecords - 1].ends_with("[webkit][ERROR] early error"));
    EXPECT_TRUE(seen.back().ends_with("[quorvel::sql][WARN] after install")) << seen.back();
}

fs::perms access_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

TEST_F(LogFolder, FoldersAndFileAreTheOwnersAlone) {
    const auto logs = folder_ / "state" / "logs";
    fs::create_directories(folder_);
    {
        // The lines are 21 and 24 bytes long; 45 is over the limit of 30, so the access checked
        // below is that of a file made by rotation.
        RotatingFile file(logs, "quorvel.log", 30);
        file.write("first line of twenty\n");
        file.write("rotates into a new file\n");
    }
    EXPECT_EQ(access_of(folder_ / "state"), fs::perms::owner_all);
    EXPECT_EQ(access_of(logs), fs::perms::owner_all);
    EXPECT_EQ(access_of(logs / "quorvel.log"), fs::perms::owner_read | fs::perms::owner_write);

    // A folder and file left readable by an earlier build are narrowed at the next start.
    fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(logs / "quorvel.log", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    RotatingFile again(logs, "quorvel.log");
    EXPECT_EQ(access_of(logs), fs::perms::owner_all);
    EXPECT_EQ(access_of(logs / "quorvel.log"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFolder, FailedReopenAfterRotationIsTriedAgainAtTheNextWrite) {
    fs::create_directories(folder_);
    const auto path = folder_ / "quorvel.log";
    // The first line takes 21 bytes and the second 30, so the second write must rotate at 51. The
    // last two take 19 and 17, which fit together in one file of 36.
    RotatingFile file(folder_, "quorvel.log", 40);
    file.write("a line of twenty-two\n");
    // Something in the way of the new file: a folder that cannot be removed.
    fs::remove(path);
    fs::create_directories(path / "in-the-way");
    file.write("this line rotates and is lost\n");
    fs::remove_all(path);
    file.write("after the obstacle\n");
    file.write("and the next one\n");
    EXPECT_EQ(slurp(path), "after the obstacle\nand the next one\n");
}

TEST_F(LogFolder, UncreatableFolderThrows) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "file") << "x";
    // The parent is a regular file, so no folder can be made below it. The check also accepts
    // types derived from runtime_error, such as filesystem_error.
    EXPECT_THROW(RotatingFile(folder_ / "file" / "logs", "quorvel.log"), std::runtime_error);
}

}  // namespace
}  // namespace quorvel::log
