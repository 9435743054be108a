#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::updater {

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kTempDirFailed = "failed to create temporary directory";

enum class PackageKind { msi, nsis, deb };

// An installer ready to be written: its kind and bytes (taken out of a zip archive when
// the download was one).
struct InstallerPackage {
    PackageKind kind;
    std::vector<std::uint8_t> bytes;
};

// Recognises the downloaded bytes: a zip archive ("PK") is opened and its first file with
// one of `archive_extensions` ("exe", "msi", "deb") is taken; "MZ" is an executable
// installer, D0 CF 11 E0 A1 B1 1A E1 a Windows Installer package, "!<arch>\n" a Debian
// package. Throws std::runtime_error(kInvalidBinaryFormat) for anything else.
InstallerPackage recognise_package(std::span<const std::uint8_t> bytes,
                                   const std::vector<std::string>& archive_extensions);

std::string_view extension_of(PackageKind kind);

// Writes the installer to a new folder "<product>-<version>-updater-XXXXXX" in `temp_root`
// as "<product>-<version>-installer.<ext>"; on failure nothing is left behind.
std::filesystem::path write_installer(const InstallerPackage& package,
                                      const std::filesystem::path& temp_root,
                                      std::string_view product, std::string_view version);

// A program and its arguments, run without a shell.
struct CommandLine {
    std::string program;
    std::vector<std::string> arguments;
    // The arguments joined the way the Windows shell receives them.
    std::string joined() const;
};

enum class InstallMode { basic_ui, quiet, passive };
// "basicUi", "quiet" or "passive"; nothing for other texts.
std::optional<InstallMode> parse_install_mode(std::string_view text);

// Windows Installer: msiexec with /i, the mode, /promptrestart, the configured arguments,
// AUTOLAUNCHAPP=True and LAUNCHAPPARGS with the current arguments.
CommandLine msi_command_line(const std::filesystem::path& package,
                             std::optional<std::string> system_root, InstallMode mode,
                             const std::vector<std::string>& installer_args,
                             const std::vector<std::string>& current_args);

// Executable installer: the mode's arguments, /UPDATE, /ARGS, the current arguments, then
// the configured installer arguments.
CommandLine nsis_command_line(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& installer_args,
                              const std::vector<std::string>& current_args);

// Debian package: the system's privilege prompt runs the package installer on the file,
// and on success the application is started again with its arguments. The installer may
// replace a newer installed version only with `allow_downgrade`.
CommandLine deb_command_line(const std::filesystem::path& package,
                             const std::filesystem::path& executable,
                             const std::vector<std::string>& current_args,
                             bool allow_downgrade = false);

// Escaping of a value for a Windows Installer property in double quotes ("" for ").
std::string escape_msi_property(std::string_view value);
// Quoting of one argument for the Windows command line (backslashes before quotes doubled).
std::string quote_windows_argument(std::string_view argument);

}  // namespace quorvel::updater
