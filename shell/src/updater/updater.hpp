#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/plugin.hpp"
#include "updater/manifest.hpp"
#include "updater/package.hpp"

namespace quorvel::updater {

// How this copy looks for, checks and installs updates.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the minisign public key file
    // Endpoints and redirects must use https (release builds). `allow_loopback_http` lets a
    // plain http endpoint on this machine through (the development release server).
    bool require_https = true;
    bool allow_loopback_http = false;
    std::string os = "linux";
    std::string arch = "x86_64";
    std::string package_kind = "unknown";
    std::string current_version;
    std::string product;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
    std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
    std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
    // Where a download is kept until it is installed (empty: the system's temporary folder).
    std::filesystem::path download_dir;
};

// The settings fixed when the shell was built: endpoint on the vendor's website, key,
// https rule, architecture and the package kind recorded by the packaging step.
UpdaterSettings build_updater_settings();

// The package kind recorded in this executable ("deb", "msi", "nsis" or "unknown").
std::string recorded_package_kind();

// Request options of a check, kept for the download.
struct RequestOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<long> timeout_ms;
    std::optional<std::string> proxy;
};

struct CheckOptions {
    RequestOptions request;
    std::optional<std::string> target;
    bool allow_downgrades = false;
};

// An update found by a check.
struct UpdateRecord {
    std::string version;
    // Offered although it is not newer: the check was asked to allow downgrades.
    bool downgrade = false;
    Json json;  // without `rid`
    PlatformEntry entry;
    RequestOptions request;
};

// Fetches the manifest and decides whether it offers an update: nothing when it does not;
// throws std::runtime_error with the error text otherwise.
std::optional<UpdateRecord> check_for_update(const UpdaterSettings& settings,
                                             const CheckOptions& options);

inline constexpr std::string_view kUnsignedVersionPrefix =
    "the signature of the update does not name the offered version ";

// A downloaded package in a private temporary file (mode 0600), removed with this object.
class DownloadedPackage {
  public:
    explicit DownloadedPackage(std::filesystem::path file) : file_(std::move(file)) {}
    ~DownloadedPackage();
    DownloadedPackage(const DownloadedPackage&) = delete;
    DownloadedPackage& operator=(const DownloadedPackage&) = delete;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// Downloads into a private temporary file while hashing it (the package is never held in
// memory), then verifies its signature, and that the signature's trusted comment names the
// offered version ("version:<version>"); the file is removed on any failure. `on_event`
// receives the channel messages in order.
std::unique_ptr<DownloadedPackage> download_update(
    const UpdaterSettings& settings, const UpdateRecord& update, const RequestOptions& extra,
    const std::function<void(const Json&)>& on_event);

// What installing needs from the operating system.
struct InstallEnvironment {
    std::filesystem::path temp_root;
    std::vector<std::string> archive_extensions;
    // The command for a recognised package; throws for a kind this system cannot install.
    // `allow_downgrade` only for an update the user's settings asked to allow downgrades for.
    std::function<CommandLine(const std::filesystem::path& package, PackageKind kind,
                              bool allow_downgrade)>
        command_for;
    // Starts the command without waiting; throws on failure.
    std::function<void(const CommandLine&)> launch;
    // Ends the process with status 0; does not return in the app.
    std::function<void()> end_process;
};

// Recognises and writes the package, runs `before_exit`, starts the installer and ends the
// process. When the installer cannot be started, the written package is removed again.
void install_package(const InstallEnvironment& environment, std::string_view product,
                     std::string_view version, std::span<const std::uint8_t> bytes,
                     const std::function<void()>& before_exit, bool allow_downgrade = false);
// The same for a downloaded package file (mapped, not read into memory).
void install_package_file(const InstallEnvironment& environment, std::string_view product,
                          std::string_view version, const std::filesystem::path& file,
                          const std::function<void()>& before_exit, bool allow_downgrade);

// What the platform layer gives the updater: final adjustments of the settings and the
// installation environment (none: installing fails with a clear text).
struct UpdaterPlatform {
    std::function<void(UpdaterSettings&)> adjust_settings;
    std::shared_ptr<InstallEnvironment> install;
};
void install_updater_platform(UpdaterPlatform platform);
UpdaterPlatform installed_updater_platform();

// "plugin:updater|check", "download", "install" and "download_and_install".
class UpdaterPlugin : public Plugin {
  public:
    explicit UpdaterPlugin(std::optional<UpdaterSettings> settings = std::nullopt,
                           std::function<void()> before_exit = {});
    std::string_view name() const override { return "updater"; }
    void setup(PluginContext& context) override;

  private:
    std::optional<UpdaterSettings> settings_;
    std::function<void()> before_exit_;
};

}  // namespace quorvel::updater
