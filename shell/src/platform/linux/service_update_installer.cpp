/*
 * Supplies the updater with its Linux side: building the command that installs a deb package,
 * starting it and ending this process. linux_updater_platform bundles these as callbacks for the
 * updater to call later. In a development build or under automation, environment variables can
 * replace the update endpoint and key, or have the command written to a file instead of started.
 */
#include "platform/linux/service_update_installer.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_config.hpp"
#include "core/command.hpp"
#include "log/log.hpp"
#include "platform/linux/service_process.hpp"

namespace quorvel::platform {

namespace {

// An empty variable counts as unset.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw CommandError("cannot find the running executable: " + error.message());
    return path;
}

updater::CommandLine command_for(const std::filesystem::path& package, updater::PackageKind kind,
                                 bool allow_downgrade) {
    if (kind != updater::PackageKind::deb)
        throw CommandError("this update is a Windows installer and cannot be installed here");
    auto arguments = current_command_line();
    // Drops argv[0], since the executable's path is passed separately: {"app", "--x"} becomes
    // {"--x"}. The check is needed because the list is empty when /proc could not be read.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return updater::deb_command_line(package, own_executable(), arguments, allow_downgrade);
}

void capture(const std::string& file, const updater::CommandLine& command) {
    Json record = {{"program", command.program}, {"arguments", command.arguments}};
    std::ofstream out(file, std::ios::trunc);
    out << record.dump() << "\n";
    // Closing first flushes the buffer, so a full disk shows up in the check below.
    out.close();
    if (!out) throw CommandError("failed to write the captured installer command to " + file);
}

// Test hooks apply only when WebDriver drives the process or in a development build.
bool test_hooks_allowed(bool automation) {
    return automation || build::kDevelopmentBuild;
}

void launch(const updater::CommandLine& command, bool automation) {
    if (auto file = environment("QUORVEL_UPDATE_INSTALL_CAPTURE");
        file && test_hooks_allowed(automation)) {
        capture(*file, command);
        return;
    }
    // Only tests that pkexec exists, to give a clear message; the found path is not used.
    gchar* pkexec = g_find_program_in_path("pkexec");
    if (!pkexec)
        throw CommandError(
            "installing the update needs pkexec (package policykit-1), which was not found");
    g_free(pkexec);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // A session of its own, so the installer outlives this process.
    auto detach = [](gpointer) { setsid(); };
    // Success means the program was started, not that the package was installed. detach runs in
    // the child between fork and exec. No search flag is given, so the program must be a path.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, detach, nullptr,
                       nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw CommandError("failed to start the package installer: " + message);
    }
}

}  // namespace

updater::UpdaterPlatform linux_updater_platform(bool automation) {
    updater::UpdaterPlatform platform;
    platform.adjust_settings = [automation](updater::UpdaterSettings& settings) {
        if (!test_hooks_allowed(automation)) return;
        if (auto endpoint = environment("QUORVEL_UPDATE_ENDPOINT")) {
            settings.endpoints = {*endpoint};
            // Set only together with a replaced endpoint; the key below can be replaced on its
            // own.
            settings.allow_loopback_http = true;
        }
        if (auto key = environment("QUORVEL_UPDATE_PUBKEY")) settings.pubkey = *key;
    };
    auto install = std::make_shared<updater::InstallEnvironment>();
    install->temp_root = g_get_tmp_dir();
    install->archive_extensions = {"deb"};
    install->command_for = command_for;
    install->launch = [automation](const updater::CommandLine& command) {
        launch(command, automation);
    };
    install->end_process = [] {
        // _Exit skips destructors and exit handlers, so the log is uninstalled and the C streams
        // are flushed by hand first.
        log::uninstall();
        std::fflush(nullptr);
        std::_Exit(0);
    };
    platform.install = install;
    return platform;
}

}  // namespace quorvel::platform
