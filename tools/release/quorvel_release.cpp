// quorvel-release: signing keys, signatures and the release manifest of updates.
//
//   quorvel-release keygen --secret-key FILE --public-key FILE
//       a new signing key pair; the secret key file is written with mode 0600 and never
//       overwritten; prints the Base64 public key (the value of QUORVEL_UPDATE_PUBKEY)
//   quorvel-release pubkey --public-key FILE
//       prints the Base64 public key of a public key file
//   quorvel-release sign --secret-key FILE --version V PACKAGE
//       writes PACKAGE.minisig (pre-hashed Ed25519 signature whose trusted comment names
//       the version: "timestamp:T<tab>file:NAME<tab>version:V"; the app installs a package
//       only as the version its signature names)
//   quorvel-release manifest --version V --url-base URL [--notes TEXT] --out FILE
//                            --platform KEY=PACKAGE [--platform KEY=PACKAGE ...]
//       the release manifest; each package must have been signed for version V
//   quorvel-release stamp-kind --kind deb|msi|nsis EXECUTABLE
//       records the package kind in an executable (the packaging step)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace {

using quorvel::Json;
namespace minisign = quorvel::updater::minisign;

struct Arguments {
    std::multimap<std::string, std::string> options;
    std::vector<std::string> positional;
    std::string get(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) throw std::runtime_error("missing option " + name);
        return it->second;
    }
};

Arguments parse(int argc, char** argv, int first) {
    Arguments args;
    for (int i = first; i < argc; ++i) {
        std::string text = argv[i];
        if (text.starts_with("--")) {
            if (i + 1 >= argc) throw std::runtime_error("missing value for " + text);
            args.options.emplace(text, argv[++i]);
        } else {
            args.positional.push_back(text);
        }
    }
    return args;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string b64(const std::string& text) {
    return minisign::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int keygen(const Arguments& args) {
    auto secret_path = args.get("--secret-key");
    auto public_path = args.get("--public-key");
    struct stat existing;
    if (stat(secret_path.c_str(), &existing) == 0)
        throw std::runtime_error(secret_path + " exists; refusing to overwrite a secret key");
    auto key = minisign::generate_key();
    auto old_mask = umask(077);
    write_file(secret_path, minisign::secret_key_file(key));
    umask(old_mask);
    auto public_file = minisign::public_key_file(key.public_key());
    write_file(public_path, public_file);
    std::cout << b64(public_file) << "\n";
    return 0;
}

// A semantic version without leading "v"s (as the app reads the manifest's version).
std::string normal_version(const std::string& text) {
    if (!quorvel::updater::parse_semver(text))
        throw std::runtime_error("not a semantic version: " + text);
    return text.substr(text.find_first_not_of('v'));
}

int sign(const Arguments& args) {
    if (args.positional.size() != 1) throw std::runtime_error("sign takes one package");
    auto key = minisign::parse_secret_key_file(read_file(args.get("--secret-key")));
    const auto& package = args.positional[0];
    auto version = normal_version(args.get("--version"));
    auto bytes = read_file(package);
    auto comment = "timestamp:" + std::to_string(std::time(nullptr)) +
                   "\tfile:" + base_name(package) + "\tversion:" + version;
    auto signature =
        minisign::sign(key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), comment);
    // Check before publishing.
    minisign::verify(key.public_key(), minisign::parse_signature_file(signature),
                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    write_file(package + ".minisig", signature);
    return 0;
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

int manifest(const Arguments& args) {
    auto version = normal_version(args.get("--version"));
    auto base = args.get("--url-base");
    while (!base.empty() && base.back() == '/') base.pop_back();
    Json platforms = Json::object();
    for (auto [it, end] = args.options.equal_range("--platform"); it != end; ++it) {
        auto eq = it->second.find('=');
        if (eq == std::string::npos) throw std::runtime_error("--platform takes KEY=PACKAGE");
        auto key = it->second.substr(0, eq);
        auto package = it->second.substr(eq + 1);
        auto signature = read_file(package + ".minisig");
        // The app refuses a package whose signature names another version.
        auto signed_for =
            minisign::trusted_version(minisign::parse_signature_file(signature).trusted_comment);
        if (signed_for != version)
            throw std::runtime_error(package + " was signed for version " +
                                     signed_for.value_or("(none)") + ", not " + version +
                                     ": sign it again with --version " + version);
        platforms[key] = {{"url", base + "/" + base_name(package)}, {"signature", b64(signature)}};
    }
    if (platforms.empty()) throw std::runtime_error("at least one --platform is needed");
    Json manifest = {{"version", version}, {"pub_date", utc_now()}, {"platforms", platforms}};
    if (auto notes = args.options.find("--notes"); notes != args.options.end())
        manifest["notes"] = notes->second;
    write_file(args.get("--out"), manifest.dump(2) + "\n");
    return 0;
}

int stamp_kind(const Arguments& args) {
    auto kind = args.get("--kind");
    if (kind != "deb" && kind != "msi" && kind != "nsis")
        throw std::runtime_error("--kind must be deb, msi or nsis");
    if (args.positional.size() != 1) throw std::runtime_error("stamp-kind takes one executable");
    const std::string prefix = "QUORVEL_PACKAGE_KIND=";
    constexpr std::size_t kMarkerSize = 48;
    auto bytes = read_file(args.positional[0]);
    std::size_t found = std::string::npos, at = 0;
    while ((at = bytes.find(prefix, at)) != std::string::npos) {
        if (found != std::string::npos) throw std::runtime_error("the marker appears twice");
        found = at;
        at += prefix.size();
    }
    if (found == std::string::npos || found + kMarkerSize > bytes.size())
        throw std::runtime_error("no package-kind marker in " + args.positional[0]);
    std::string value = prefix + kind;
    value.resize(kMarkerSize, '\0');
    bytes.replace(found, kMarkerSize, value);
    write_file(args.positional[0], bytes);
    return 0;
}

int pubkey(const Arguments& args) {
    auto file = read_file(args.get("--public-key"));
    minisign::parse_public_key_file(file);
    std::cout << b64(file) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: quorvel-release keygen|pubkey|sign|manifest|stamp-kind ... (see the "
                     "head of tools/release/quorvel_release.cpp)\n");
        return 2;
    }
    try {
        std::string command = argv[1];
        auto args = parse(argc, argv, 2);
        if (command == "keygen") return keygen(args);
        if (command == "pubkey") return pubkey(args);
        if (command == "sign") return sign(args);
        if (command == "manifest") return manifest(args);
        if (command == "stamp-kind") return stamp_kind(args);
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel-release: %s\n", error.what());
        return 1;
    }
}
