/*
 * Exercises the updater from recognising package bytes up to the install commands a page calls,
 * without running a real installer. Package kinds and command lines are checked as plain function
 * results, except that the Debian command also runs under a real shell. The install tests share
 * one fixture, whose environment records launches and process exits in `order` and `launched`
 * instead of performing them. The router tests add a loopback server with a freshly signed
 * manifest and package, then pass resource ids from check to download to install. The
 * environment's callbacks point into the fixture, so it has to outlive their use.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/router.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/updater.hpp"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// A character literal passed here becomes a string_view that ends at its first zero byte, so
// "MZ\x90\x00rest" yields three bytes. A std::string argument such as `kMsi` keeps its full
// length.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Builds the archive on disk with libzip and reads the file back, keeping the entries in the order
// given, which the "first installer wins" case depends on.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir("quorvel-zip");
    auto path = (dir.path / "a.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::vector<std::string> keep;
    // libzip reads the buffers only when the archive is closed. Without the reserve, growing
    // `keep` could move short strings, whose characters live inside the string object, and leave
    // earlier sources pointing at freed memory.
    keep.reserve(files.size());
    for (auto& [name, content] : files) {
        keep.push_back(content);
        // The last argument, 0, leaves ownership of the buffer with `keep`, so libzip does not
        // free it.
        auto* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    // The entries are written out here, so the file can be read only after this call.
    EXPECT_EQ(zip_close(archive), 0);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stated length is the eight leading bytes plus the eight characters of "msi body", 16 in all.
// The last hex escape ends before the "m" because that is not a hex digit.
const std::string kMsi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi body", 16);

TEST(UpdaterPackage, RecognisesPackageKinds) {
    const std::vector<std::string> windows = {"exe", "msi"};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<PackageKind> kind;  // nothing: refused
        std::string content;
    } cases[] = {
        {"executable installer", bytes_of("MZ\x90\x00rest"), PackageKind::nsis, ""},
        {"Windows Installer", bytes_of(kMsi), PackageKind::msi, kMsi},
        {"Debian package", bytes_of("!<arch>\ndebian-binary"), PackageKind::deb, ""},
        {"zip with one msi", zip_of({{"Quorvel_0.20.0_x64.msi", kMsi}}), PackageKind::msi, kMsi},
        {"zip: first installer wins",
         zip_of({{"readme.txt", "x"}, {"dir/setup.EXE", "MZ1"}, {"b.msi", kMsi}}),
         PackageKind::nsis, "MZ1"},
        {"zip without installer", zip_of({{"readme.txt", "x"}}), std::nullopt, ""},
        {"broken zip", bytes_of("PK\x03\x04garbage"), std::nullopt, ""},
        {"text", bytes_of("<html>"), std::nullopt, ""},
        {"empty", {}, std::nullopt, ""},
    };
    // Accepted and refused inputs share this loop. A package returned for a refused case fails on
    // `ASSERT_TRUE(c.kind)`, and an exception for an accepted case fails on
    // `EXPECT_FALSE(c.kind)`. An empty `content` means the bytes are not compared. In the mixed
    // archive, readme.txt is passed over and dir/setup.EXE matches "exe" despite its folder and
    // upper case, so its "MZ1" is returned before b.msi is considered.
    for (const auto& c : cases) {
        try {
            auto package = recognise_package(c.bytes, windows);
            ASSERT_TRUE(c.kind) << c.name;
            EXPECT_EQ(package.kind, *c.kind) << c.name;
            if (!c.content.empty()) {
                EXPECT_EQ(std::string(package.bytes.begin(), package.bytes.end()), c.content);
            }
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.kind) << c.name;
            EXPECT_STREQ(error.what(), "invalid updater binary format") << c.name;
        }
    }
    // On Linux only .deb files are taken out of an archive.
    EXPECT_EQ(recognise_package(zip_of({{"a.msi", kMsi}, {"q.deb", "!<arch>\n"}}), {"deb"}).kind,
              PackageKind::deb);
}

TEST(UpdaterPackage, WindowsCommandLines) {
    fs::path msi =
        "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\quorvel_desktop-0.20.0-updater-x\\"
        "quorvel_desktop-0.20.0-installer.msi";
    auto command = msi_command_line(msi, "C:\\Windows", InstallMode::basic_ui, {},
                                    {"--flag", "two words", "say \"hi\""});
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    // The app's arguments are quoted twice. First each is quoted as a Windows argument, giving
    // --flag "two words" "say \"hi\"". Then each quote in that text is doubled, because the whole
    // is the value of a quoted installer property. The run of five quotes at the end is the
    // doubled escaped quote, the doubled closing quote of the argument and the closing quote of
    // the property.
    EXPECT_EQ(command.joined(),
              "/i \"" + msi.string() +
                  "\" /qb+ /promptrestart AUTOLAUNCHAPP=True "
                  "LAUNCHAPPARGS=\"--flag \"\"two words\"\" \"\"say \\\"\"hi\\\"\"\"\"\"");
    // Extra installer arguments go after /promptrestart and before the properties. With no app
    // arguments the LAUNCHAPPARGS property is still written, with an empty value.
    EXPECT_EQ(
        msi_command_line(msi, std::nullopt, InstallMode::quiet, {"/l*v", "log.txt"}, {}).joined(),
        "/i \"" + msi.string() +
            "\" /quiet /promptrestart /l*v log.txt AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"");
    // An empty Windows directory gives the bare program name instead of a path that starts at
    // System32.
    EXPECT_EQ(msi_command_line(msi, "", InstallMode::passive, {}, {}).program, "msiexec.exe");
    // Index 2 is the interface switch, after /i and the package path.
    EXPECT_EQ(msi_command_line(msi, "", InstallMode::passive, {}, {}).arguments[2], "/passive");

    struct Case {
        InstallMode mode;
        std::string joined;
    } nsis[] = {
        {InstallMode::basic_ui, "/UPDATE /ARGS --x \"a b\" /D=extra"},
        {InstallMode::passive, "/P /R /UPDATE /ARGS --x \"a b\" /D=extra"},
        {InstallMode::quiet, "/S /R /UPDATE /ARGS --x \"a b\" /D=extra"},
    };
    // The app's arguments follow /ARGS and the extra installer arguments come last. The basic
    // interface adds no switch of its own, while passive and quiet each put their switch and /R in
    // front of /UPDATE.
    for (const auto& c : nsis) {
        auto line = nsis_command_line("C:\\t\\setup.exe", c.mode, {"/D=extra"}, {"--x", "a b"});
        EXPECT_EQ(line.program, "C:\\t\\setup.exe");
        EXPECT_EQ(line.joined(), c.joined);
    }
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::basic_ui);
    EXPECT_EQ(parse_install_mode("passive"), InstallMode::passive);
    EXPECT_EQ(parse_install_mode("quiet"), InstallMode::quiet);
    // Mode names are case-sensitive, so a near miss yields nothing instead of a fallback mode.
    EXPECT_EQ(parse_install_mode("basicui"), std::nullopt);
    // This build's setting: the basic interface, not the default for a missing setting.
    EXPECT_EQ(build_updater_settings().install_mode, InstallMode::basic_ui);
    // A backslash directly before the closing quote has to be doubled, or Windows argument parsing
    // would take \" as a literal quote and run on into the next argument. The backslash after C:
    // stays single because no quote follows it.
    EXPECT_EQ(quote_windows_argument("C:\\dir with space\\"), "\"C:\\dir with space\\\\\"");
    // An empty argument needs its quotes, otherwise it would vanish from the joined line and shift
    // the ones after it.
    EXPECT_EQ(quote_windows_argument(""), "\"\"");
}

// The Debian command runs under a real shell with stand-ins for pkexec and the app: the
// paths reach them unchanged, however they are spelt, and the app starts again only after
// the installer succeeded.
TEST(UpdaterPackage, DebianCommandPassesPathsUnchanged) {
    TempDir dir("quorvel-deb-cmd");
    auto bin = dir.path / "bin";
    fs::create_directories(bin);
    auto write_script = [](const fs::path& path, const std::string& body) {
        // The temporary stream is destroyed at the end of this statement, so the script is flushed
        // and closed before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    };
    auto log = dir.path / "log";
    write_script(bin / "pkexec", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                     "'; done\nexit ${FAKE_STATUS:-0}\n");
    auto app = dir.path / "app dir" / "quorvel";
    fs::create_directories(app.parent_path());
    write_script(app, "printf 'app %s\\n' \"$@\" >> '" + log.string() + "'\n");
    // If a shell evaluated this name, the substitution would create a file called "pwned" in the
    // working directory, which is checked for below. The spaces and the semicolon would split the
    // command.
    auto package = dir.path / "a b $(touch pwned) `id`;.deb";

    auto command = deb_command_line(package, app, {"--automation"});
    EXPECT_EQ(command.arguments.at(1).find("--allow-downgrades"), std::string::npos);
    EXPECT_EQ(command.program, "/bin/sh");
    std::string line = "PATH='" + bin.string() + ":/usr/bin:/bin' '" + command.program + "'";
    for (auto& argument : command.arguments) {
        std::string quoted;
        // Inside single quotes the shell changes nothing, so only a single quote needs care: it
        // becomes '\'' (close, escaped quote, reopen). For example, it's turns into 'it'\''s'.
        // This quoting keeps the outer shell from altering what the command under test receives.
        for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += " '" + quoted + "'";
    }
    ASSERT_EQ(std::system((line + " 2>/dev/null").c_str()), 0);
    std::ifstream in(log);
    std::string logged((std::istreambuf_iterator<char>(in)), {});
    // The app's line comes after the lines pkexec logged, which proves the order as well as the
    // arguments.
    EXPECT_EQ(logged,
              "/usr/bin/apt-get\ninstall\n-y\n" + package.string() + "\napp --automation\n");
    EXPECT_FALSE(fs::exists("pwned"));

    // The scripts append to the log, so the first run's app line has to go before the failing run
    // is examined.
    fs::remove(log);
    EXPECT_NE(std::system(("FAKE_STATUS=100 " + line + " 2>/dev/null").c_str()), 0);
    std::ifstream again(log);
    std::string second((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(second.find("app "), std::string::npos) << "the app started after a failed install";
}

// Gives each test its own temporary root and an environment that records instead of acting. Tests
// add "before-exit" to the same `order` list, so one comparison checks the whole sequence.
class InstallFlow : public ::testing::Test {
  protected:
    TempDir temp{"quorvel-install"};
    std::vector<std::string> order;
    std::optional<CommandLine> launched;
    InstallEnvironment environment() {
        InstallEnvironment env;
        env.temp_root = temp.path;
        env.archive_extensions = {"deb"};
        // Only Debian packages get a command here. A recognised msi therefore passes the format
        // check and fails at this later step with "not here".
        env.command_for = [](const fs::path& path, PackageKind kind, bool allow_downgrade) {
            if (kind != PackageKind::deb) throw std::runtime_error("not here");
            return deb_command_line(path, "/usr/bin/quorvel", {}, allow_downgrade);
        };
        // The lambda captures the fixture, so a copy of the environment must not be used after the
        // test object is gone.
        env.launch = [this](const CommandLine& command) {
            order.push_back("launch");
            launched = command;
        };
        env.end_process = [this] { order.push_back("exit"); };
        return env;
    }
    // Counts direct children of the temporary root, so 0 means that no package directory is left.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()));
    }
};

TEST_F(InstallFlow, WritesThePackageThenRunsBeforeExitLaunchesAndEnds) {
    auto bytes = bytes_of("!<arch>\nthe package");
    install_package(environment(), "quorvel_desktop", "0.20.0", bytes,
                    [this] { order.push_back("before-exit"); });
    EXPECT_EQ(order, (std::vector<std::string>{"before-exit", "launch", "exit"}));
    ASSERT_TRUE(launched);
    // Argument 3 of the Debian command is the package path, and argument 1 is the text searched
    // for apt flags in other tests.
    fs::path written = launched->arguments.at(3);
    EXPECT_EQ(written.filename(), "quorvel_desktop-0.20.0-installer.deb");
    EXPECT_TRUE(
        written.parent_path().filename().string().starts_with("quorvel_desktop-0.20.0-updater-"));
    EXPECT_EQ(written.parent_path().parent_path(), temp.path);
    // After a successful launch the package has to stay on disk, because the installer that was
    // started still needs to read it.
    std::ifstream in(written, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "!<arch>\nthe package");
}

TEST_F(InstallFlow, FailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool launch_fails;
        std::string expected;
    } cases[] = {
        {"unknown bytes", bytes_of("<html>"), false, "invalid updater binary format"},
        {"not installable here", bytes_of(kMsi), false, "not here"},
        {"installer does not start", bytes_of("!<arch>\n"), true, "no pkexec"},
    };
    for (const auto& c : cases) {
        // A fresh environment for each row keeps the throwing launcher of one row out of the next.
        auto env = environment();
        if (c.launch_fails)
            env.launch = [](const CommandLine&) { throw std::runtime_error("no pkexec"); };
        try {
            install_package(env, "quorvel_desktop", "0.20.0", c.bytes, {});
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.expected) << c.name;
        }
        EXPECT_EQ(entries(), 0u) << c.name;
    }
    // Ending the process after a failed launch would close the app with no installer running, so
    // "exit" must not appear.
    EXPECT_TRUE(std::find(order.begin(), order.end(), "exit") == order.end());

    auto env = environment();
    // A root that does not exist makes creating the package directory fail, which is reported with
    // a message of its own.
    env.temp_root = temp.path / "missing";
    try {
        install_package(env, "quorvel_desktop", "0.20.0", bytes_of("!<arch>\n"), {});
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failed to create temporary directory");
    }
}

// The four commands through the router, as the page calls them.
struct RecordingSink : ChannelSink {
    std::mutex mutex;
    std::vector<Json> messages;
    // The channel id is ignored, so messages of different channels end up in one list in order of
    // arrival. The lock lets deliveries come from more than one thread.
    void deliver(std::uint64_t, std::string message) override {
        std::lock_guard lock(mutex);
        messages.push_back(Json::parse(message));
    }
};

TEST_F(InstallFlow, PluginCommands) {
    auto key = minisign::generate_key();
    std::string package = "!<arch>\n" + std::string(300, 'p');
    std::vector<std::uint8_t> bytes(package.begin(), package.end());
    auto b64 = [](const std::string& text) {
        return minisign::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    quorvel::testing::LoopbackServer server;
    server.server.Get("/m.json", [&](const httplib::Request&, httplib::Response& res) {
        // The manifest is built and signed on each request, when the server's address is already
        // known. The version text given to the signer matches the manifest's version.
        Json manifest = {{"version", "0.20.0"},
                         {"url", server.url("/q.deb")},
                         {"signature", b64(minisign::sign(key, bytes, "version:0.20.0"))}};
        res.set_content(manifest.dump(), "application/json");
    });
    server.server.Get("/q.deb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
    server.start();

    UpdaterSettings settings;
    settings.endpoints = {server.url("/m.json")};
    settings.require_https = false;
    settings.current_version = "0.19.4";
    settings.product = "quorvel_desktop";
    settings.pubkey = b64(minisign::public_key_file(key.public_key()));
    install_updater_platform({{}, std::make_shared<InstallEnvironment>(environment())});

    // Locals are destroyed in reverse order, so the plugins and the router go before the worker
    // pool the router was built with.
    ThreadPool workers(1);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    PluginSet plugins;
    plugins.add(
        std::make_unique<UpdaterPlugin>(settings, [this] { order.push_back("before-exit"); }));
    AppPaths paths{temp.path, temp.path};
    PluginContext context{router, paths};
    plugins.setup_all(context);
    auto sink = std::make_shared<RecordingSink>();

    auto checked = router.run("plugin:updater|check", Json::object(), sink);
    ASSERT_TRUE(checked.ok) << checked.payload;
    auto update = Json::parse(checked.payload);
    EXPECT_EQ(update["version"], "0.20.0");
    // The manifest carries neither a date nor notes, so both read as null.
    EXPECT_EQ(update["date"], nullptr);
    EXPECT_EQ(update["body"], nullptr);

    auto downloaded = router.run("plugin:updater|download",
                                 {{"rid", update["rid"]}, {"onEvent", "__CHANNEL__:5"}}, sink);
    ASSERT_TRUE(downloaded.ok) << downloaded.payload;
    // Four is the minimum: "Started", at least one message in between, "Finished", and the closing
    // message with `end` set. That is why "Finished" is looked up second from the back.
    ASSERT_GE(sink->messages.size(), 4u);
    EXPECT_EQ(sink->messages.front()["message"]["event"], "Started");
    EXPECT_EQ(sink->messages[sink->messages.size() - 2]["message"]["event"], "Finished");
    EXPECT_EQ(sink->messages.back()["end"], true);

    // The payload of the download is itself a resource id, separate from the update's id, and
    // install needs both.
    auto installed = router.run(
        "plugin:updater|install",
        {{"updateRid", update["rid"]}, {"bytesRid", Json::parse(downloaded.payload)}}, sink);
    ASSERT_TRUE(installed.ok) << installed.payload;
    EXPECT_EQ(order, (std::vector<std::string>{"before-exit", "launch", "exit"}));

    // An id that exists but belongs to the update is refused where downloaded bytes are expected.
    auto wrong = router.run("plugin:updater|install",
                            {{"updateRid", update["rid"]}, {"bytesRid", update["rid"]}}, sink);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.payload, "no downloaded update with resource id " + update["rid"].dump());
    // Closing succeeds because the update resource outlives the install. After that the same id is
    // unknown to download.
    ASSERT_TRUE(router.run("plugin:resources|close", {{"rid", update["rid"]}}, sink).ok);
    auto closed = router.run("plugin:updater|download",
                             {{"rid", update["rid"]}, {"onEvent", "__CHANNEL__:6"}}, sink);
    EXPECT_EQ(closed.payload, "no update with resource id " + update["rid"].dump());
    install_updater_platform({});
}

// apt installs an older package only for an update the user's settings offered as a
// downgrade (the check's `allowDowngrades`), never for an ordinary update.
TEST_F(InstallFlow, OlderPackagesOnlyWhenDowngradesAreAllowed) {
    auto key = minisign::generate_key();
    std::string package = "!<arch>\n" + std::string(300, 'p');
    std::vector<std::uint8_t> bytes(package.begin(), package.end());
    auto b64 = [](const std::string& text) {
        return minisign::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // Guards `version`, which the test thread writes and the request handler reads.
    std::mutex mutex;
    std::string version;
    quorvel::testing::LoopbackServer server;
    server.server.Get("/m.json", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        Json manifest = {{"version", version},
                         {"url", server.url("/q.deb")},
                         {"signature", b64(minisign::sign(key, bytes, "version:" + version))}};
        res.set_content(manifest.dump(), "application/json");
    });
    server.server.Get("/q.deb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
    server.start();
    UpdaterSettings settings;
    settings.endpoints = {server.url("/m.json")};
    settings.require_https = false;
    settings.current_version = "0.19.4";
    settings.product = "quorvel_desktop";
    settings.pubkey = b64(minisign::public_key_file(key.public_key()));
    settings.download_dir = temp.path;
    install_updater_platform({{}, std::make_shared<InstallEnvironment>(environment())});
    ThreadPool workers(1);
    CommandRouter router(AccessControl(main_window_permissions()), workers);
    PluginSet plugins;
    plugins.add(std::make_unique<UpdaterPlugin>(settings));
    AppPaths paths{temp.path, temp.path};
    PluginContext context{router, paths};
    plugins.setup_all(context);
    auto sink = std::make_shared<RecordingSink>();

    struct Case {
        std::string version;
        bool allow_downgrades;
        bool allowed_by_apt;
    } cases[] = {
        {"0.20.0", false, false},
        {"0.20.0", true, false},
        {"0.19.3", true, true},
    };
    // With 0.19.4 installed, permission alone does not add the flag: 0.20.0 with downgrades
    // allowed is still an ordinary update. Only 0.19.3 is older and gets it. The pairing of 0.19.3
    // without permission is left out, since the check would offer no update to install.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + (c.allow_downgrades ? " allowing downgrades" : ""));
        {
            // The inner scope releases the lock before the check runs. The manifest handler takes
            // the same mutex, so holding it across the request would block both sides.
            std::lock_guard lock(mutex);
            version = c.version;
        }
        // Cleared for each row so that a command left from the previous row cannot satisfy the
        // assertion below.
        launched.reset();
        auto checked =
            router.run("plugin:updater|check", {{"allowDowngrades", c.allow_downgrades}}, sink);
        ASSERT_TRUE(checked.ok) << checked.payload;
        auto rid = Json::parse(checked.payload)["rid"];
        auto done = router.run("plugin:updater|download_and_install",
                               {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}}, sink);
        ASSERT_TRUE(done.ok) << done.payload;
        ASSERT_TRUE(launched);
        EXPECT_EQ(launched->arguments.at(1).find("--allow-downgrades") != std::string::npos,
                  c.allowed_by_apt);
    }
    install_updater_platform({});
}

}  // namespace
}  // namespace quorvel::updater
