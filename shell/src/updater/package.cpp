/*
 * Turns downloaded update bytes into an installer on disk and builds the command line that starts
 * it. recognise_package decides the kind from the leading bytes, or from the file extension inside
 * a zip archive, and returns a copy that no longer depends on the input. write_installer puts that
 * copy into a fresh temporary folder, and the builder for the package's kind takes the resulting
 * path. The builders only assemble text and run nothing, so each does the quoting its receiver
 * needs.
 */
#include "updater/package.hpp"

#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quorvel::updater {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kDebian = "!<arch>\n";

std::optional<PackageKind> kind_of(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "MZ")) return PackageKind::nsis;
    if (starts_with(bytes, kCompoundFile)) return PackageKind::msi;
    if (starts_with(bytes, kDebian)) return PackageKind::deb;
    return std::nullopt;
}

// Takes the text after the last dot, so "Setup.EXE" gives "exe". Without a dot the result is empty
// and matches no kind.
std::string lower_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::optional<PackageKind> kind_of_extension(std::string_view ext) {
    if (ext == "exe") return PackageKind::nsis;
    if (ext == "msi") return PackageKind::msi;
    if (ext == "deb") return PackageKind::deb;
    return std::nullopt;
}

[[noreturn]] void invalid() {
    throw std::runtime_error(std::string(kInvalidBinaryFormat));
}

InstallerPackage extract_from_zip(std::span<const std::uint8_t> bytes,
                                  const std::vector<std::string>& extensions) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller, so they must stay alive while the
    // archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) invalid();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // A failed open leaves the source with us; after a successful one the archive owns it and
        // zip_discard frees both.
        zip_source_free(source);
        invalid();
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);
    auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        std::string_view name(stat.name);
        if (name.empty() || name.back() == '/') continue;
        auto ext = lower_extension(name);
        // The entry's extension is in lower case here, so the configured ones must be lower case
        // and without a dot.
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
        auto kind = kind_of_extension(ext);
        if (!kind || !(stat.valid & ZIP_STAT_SIZE)) continue;
        // The archive was signed as a whole; still, keep an entry from claiming absurd sizes.
        if (stat.size > (std::uint64_t{4} << 30)) invalid();
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, i, 0),
                                                                zip_fclose);
        if (!file) invalid();
        InstallerPackage package{*kind, std::vector<std::uint8_t>(stat.size)};
        zip_int64_t read = zip_fread(file.get(), package.bytes.data(), stat.size);
        // A short read means the entry holds less than its recorded size; a partly filled
        // installer must not be returned.
        if (read < 0 || static_cast<std::uint64_t>(read) != stat.size) invalid();
        return package;
    }
    invalid();
}

}  // namespace

InstallerPackage recognise_package(std::span<const std::uint8_t> bytes,
                                   const std::vector<std::string>& archive_extensions) {
    if (starts_with(bytes, "PK")) return extract_from_zip(bytes, archive_extensions);
    auto kind = kind_of(bytes);
    if (!kind) invalid();
    return {*kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::string_view extension_of(PackageKind kind) {
    switch (kind) {
        case PackageKind::msi:
            return "msi";
        case PackageKind::nsis:
            return "exe";
        case PackageKind::deb:
            return "deb";
    }
    // Reached only with a value outside the enum; having no default case lets compilers warn when
    // a new kind is not handled.
    return "bin";
}

std::filesystem::path write_installer(const InstallerPackage& package,
                                      const std::filesystem::path& temp_root,
                                      std::string_view product, std::string_view version) {
    std::string stem = std::string(product) + "-" + std::string(version);
    // mkdtemp replaces the six X in place and creates the folder, so it needs a writable string,
    // which afterwards holds the real path.
    std::string pattern = (temp_root / (stem + "-updater-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error(std::string(kTempDirFailed));
    std::filesystem::path folder(pattern);
    auto path = folder / (stem + "-installer." + std::string(extension_of(package.kind)));
    try {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(package.bytes.data()),
                  static_cast<std::streamsize>(package.bytes.size()));
        // Closing flushes buffered data, so testing the stream afterwards also catches a late
        // error such as a full disk.
        out.close();
        if (!out) throw std::runtime_error("failed to write the installer to " + path.string());
    } catch (...) {
        // The overload with an error code reports instead of throwing, so a failed clean-up does
        // not replace the original error.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
    return path;
}

// Adds no quotes, so an argument with spaces must already be quoted when it is put in the list.
std::string CommandLine::joined() const {
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) text += (i ? " " : "") + arguments[i];
    return text;
}

std::optional<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "basicUi") return InstallMode::basic_ui;
    if (text == "quiet") return InstallMode::quiet;
    if (text == "passive") return InstallMode::passive;
    return std::nullopt;
}

std::string escape_msi_property(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (c == '"')
            result += "\"\"";
        else
            result += c;
    }
    return result;
}

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string result = "\"";
    // Backslashes are held back because their meaning depends on what follows. Before a quote they
    // are doubled, with one more to escape the quote, so one becomes three; before other
    // characters they stay as they are.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            result.append(backslashes * 2 + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

CommandLine msi_command_line(const std::filesystem::path& package,
                             std::optional<std::string> system_root, InstallMode mode,
                             const std::vector<std::string>& installer_args,
                             const std::vector<std::string>& current_args) {
    CommandLine command;
    // With a system root the program is named by its full path; otherwise the bare name is left
    // for the system to find.
    command.program = system_root && !system_root->empty()
                          ? *system_root + "\\System32\\msiexec.exe"
                          : std::string("msiexec.exe");
    command.arguments = {"/i", "\"" + package.string() + "\""};
    switch (mode) {
        case InstallMode::basic_ui:
            command.arguments.push_back("/qb+");
            break;
        case InstallMode::quiet:
            command.arguments.push_back("/quiet");
            break;
        case InstallMode::passive:
            command.arguments.push_back("/passive");
            break;
    }
    command.arguments.push_back("/promptrestart");
    command.arguments.insert(command.arguments.end(), installer_args.begin(), installer_args.end());
    command.arguments.push_back("AUTOLAUNCHAPP=True");
    // There are two layers of quoting: each argument is quoted for a command line, then the quotes
    // of the joined text are doubled for the property. A single argument a b becomes "a b" and
    // ends up as LAUNCHAPPARGS="""a b""".
    std::string launch_args;
    for (std::size_t i = 0; i < current_args.size(); ++i)
        launch_args += (i ? " " : "") + quote_windows_argument(current_args[i]);
    command.arguments.push_back("LAUNCHAPPARGS=\"" + escape_msi_property(launch_args) + "\"");
    return command;
}

CommandLine nsis_command_line(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& installer_args,
                              const std::vector<std::string>& current_args) {
    CommandLine command;
    command.program = installer.string();
    // basic_ui matches neither line and so adds no mode argument.
    if (mode == InstallMode::passive) command.arguments = {"/P", "/R"};
    if (mode == InstallMode::quiet) command.arguments = {"/S", "/R"};
    command.arguments.push_back("/UPDATE");
    command.arguments.push_back("/ARGS");
    for (const auto& argument : current_args)
        command.arguments.push_back(quote_windows_argument(argument));
    // Passed on as they stand, unlike the current arguments, so they must already carry the quotes
    // they need.
    command.arguments.insert(command.arguments.end(), installer_args.begin(), installer_args.end());
    return command;
}

CommandLine deb_command_line(const std::filesystem::path& package,
                             const std::filesystem::path& executable,
                             const std::vector<std::string>& current_args, bool allow_downgrade) {
    // The paths travel as positional parameters, never inside the script text.
    CommandLine command;
    command.program = "/bin/sh";
    // The word after the script becomes $0, the package $1 and the executable $2. A failed
    // installation ends the script with its exit code; otherwise shift drops the package and exec
    // replaces the shell with the executable and its arguments. No quoting is needed, as each
    // entry is an argument of its own.
    command.arguments = {
        "-c",
        std::string("pkexec /usr/bin/apt-get install -y ") +
            (allow_downgrade ? "--allow-downgrades " : "") +
            "\"$1\" || exit $?; shift; exec \"$@\"",
        "quorvel-update",
        package.string(),
        executable.string(),
    };
    command.arguments.insert(command.arguments.end(), current_args.begin(), current_args.end());
    return command;
}

}  // namespace quorvel::updater
