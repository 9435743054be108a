/*
 * Finds, downloads, verifies and installs updates. check_for_update asks the endpoints in order
 * and turns the first readable manifest into an UpdateRecord; download_update streams that
 * record's package to disk and hands it over only once the signature and the signed version hold;
 * install_package_file maps the kept file for install_package, which starts the platform's
 * installer. The check's request options travel in the record so that the download can repeat
 * them. The installed platform is the one piece of mutable state shared between callers, and a
 * mutex guards it.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "build_config.hpp"
#include "core/app_identity.hpp"
#include "core/bridge_message.hpp"
#include "log/log.hpp"
#include "updater/http_fetch.hpp"
#include "updater/minisign.hpp"

// The packaging step overwrites the text after "=" in the packaged executable (same length,
// padded with NUL bytes); see packaging/stamp-package-kind.
extern "C" {
// `volatile` forces the bytes to be read at run time; without it the compiler could fold in the
// text written here and miss the stamped one. `used` keeps the symbol from being dropped. After
// the 21-character prefix, 27 of the 48 bytes remain for the kind and its padding.
__attribute__((used)) volatile const char quorvel_package_kind_marker[48] =
    "QUORVEL_PACKAGE_KIND=unknown";
}

namespace quorvel::updater {

namespace {

constexpr std::string_view kLogTarget = "updater";
constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoManifest = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

std::string user_agent() {
    return "quorvel-updater/" + std::string(identity::kVersion);
}

HttpRequest base_request(const UpdaterSettings& settings, const std::string& url,
                         const RequestOptions& options, std::string_view accept) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", std::string(accept)}, {"User-Agent", user_agent()}};
    request.headers.insert(request.headers.end(), options.headers.begin(), options.headers.end());
    request.timeout_ms = options.timeout_ms;
    request.proxy = options.proxy;
    request.https_redirects_only = settings.require_https && !settings.allow_loopback_http;
    return request;
}

std::mutex platform_mutex;
UpdaterPlatform installed_platform;

}  // namespace

std::string recorded_package_kind() {
    // sizeof counts the terminating NUL, hence the minus one. The prefix is 21, so the loop reads
    // from index 21 up to 47 and stops at the first NUL.
    constexpr std::size_t prefix = sizeof("QUORVEL_PACKAGE_KIND=") - 1;
    std::string kind;
    for (std::size_t i = prefix; i < sizeof(quorvel_package_kind_marker); ++i) {
        char c = quorvel_package_kind_marker[i];
        if (c == '\0') break;
        kind += c;
    }
    // An unstamped or unlisted text such as "rpm" becomes "unknown" instead of reaching the
    // endpoint URLs and platform keys.
    if (kind == "deb" || kind == "msi" || kind == "nsis") return kind;
    return "unknown";
}

UpdaterSettings build_updater_settings() {
    UpdaterSettings settings;
    std::string host = build::kWebsiteHost;
    if (!host.empty()) settings.endpoints.push_back("https://" + host + "/updates/stable.json");
    settings.pubkey = build::kUpdatePublicKey;
    settings.require_https = !build::kDevelopmentBuild;
#if defined(__x86_64__)
    settings.arch = "x86_64";
#elif defined(__aarch64__)
    settings.arch = "aarch64";
#elif defined(__i386__)
    settings.arch = "x86";
#elif defined(__arm__)
    settings.arch = "arm";
#endif
    settings.package_kind = recorded_package_kind();
    // Windows installers show a basic progress interface with a final dialog.
    settings.install_mode = InstallMode::basic_ui;
    settings.current_version = std::string(identity::kVersion);
    settings.product = std::string(identity::kProductName);
    return settings;
}

// Transport errors, unsuccessful statuses and unusable manifests move on to the next endpoint. An
// insecure URL or a body that is not JSON throws at once, and a 204 ends the search with no
// update.
std::optional<UpdateRecord> check_for_update(const UpdaterSettings& settings,
                                             const CheckOptions& options) {
    if (settings.endpoints.empty()) throw std::runtime_error(std::string(kNoEndpoints));
    auto current = parse_semver(settings.current_version);
    if (!current) throw std::runtime_error("invalid current version " + settings.current_version);
    EndpointValues values{settings.current_version, options.target.value_or(settings.os),
                          settings.arch, settings.package_kind};

    std::optional<Manifest> manifest;
    std::optional<std::string> last_error;
    for (const auto& endpoint : settings.endpoints) {
        auto url = expand_endpoint(endpoint, values);
        if (settings.require_https && !is_secure_url(url, settings.allow_loopback_http))
            throw std::runtime_error(std::string(kInsecureEndpoint));
        auto request = base_request(settings, url, options.request, "application/json");
        request.max_body_bytes = settings.max_manifest_bytes;
        HttpResponse response;
        try {
            response = http_get(request);
        } catch (const TransportError& error) {
            log::error(kLogTarget, std::string("failed to check for updates: ") + error.what());
            last_error = error.what();
            continue;
        }
        if (response.status == 204) return std::nullopt;
        // `last_error` stays as it was: if every endpoint answers 500 the caller sees the generic
        // kNoManifest text, but after an earlier transport error it sees that one.
        if (response.status < 200 || response.status >= 300) {
            log::error(kLogTarget, "update endpoint did not respond with a successful status code");
            continue;
        }
        // Bounded nesting: the answer comes from the network and is parsed on every check.
        auto parsed = parse_bounded_json(std::string_view(
            reinterpret_cast<const char*>(response.body.data()), response.body.size()));
        if (parsed.value.is_discarded() && !parsed.too_deep)
            throw std::runtime_error("the update response is not valid JSON (" + url + ")");
        try {
            // Thrown inside the try, so an answer nested too deeply counts as a bad manifest and
            // the next endpoint gets its turn, unlike the invalid JSON above.
            if (parsed.too_deep)
                throw ManifestError("the update response nests deeper than " +
                                    std::to_string(kMaxJsonDepth) + " levels");
            // The first manifest that parses decides, even if a later endpoint would name a newer
            // version.
            manifest = parse_manifest(parsed.value);
            break;
        } catch (const ManifestError& error) {
            log::error(kLogTarget,
                       std::string("failed to deserialize update response: ") + error.what());
            last_error = error.what();
        }
    }
    if (!manifest) throw std::runtime_error(last_error.value_or(std::string(kNoManifest)));
    if (!should_offer(manifest->version, *current, options.allow_downgrades)) return std::nullopt;
    // True only for a strictly lower version: with 1.4.0 running, a manifest for 1.3.9 gives true
    // and one for 1.4.0 gives false.
    const bool downgrade = compare_semver(manifest->version, *current) < 0;

    auto keys = platform_keys(settings.os, settings.arch, settings.package_kind, options.target);
    UpdateRecord record;
    record.entry = choose_platform(*manifest, keys);
    record.version = manifest->version_text;
    record.downgrade = downgrade;
    record.request = options.request;
    record.json = {
        {"currentVersion", settings.current_version},
        {"version", manifest->version_text},
        {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
        {"body", manifest->notes ? Json(*manifest->notes) : Json(nullptr)},
        {"rawJson", manifest->raw},
    };
    return record;
}

DownloadedPackage::~DownloadedPackage() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

namespace {

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A read-only mapping of a whole file.
class MappedFile {
  public:
    // Each error path after the open closes the descriptor itself, since a constructor that throws
    // does not run the destructor. O_NOFOLLOW makes the open fail when the last path component is
    // a symbolic link.
    explicit MappedFile(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) throw std::runtime_error("cannot read the update: " + errno_text(errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            // Saved first, because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            throw std::runtime_error("cannot read the update: " + errno_text(code));
        }
        size_ = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file keeps the null pointer and yields an
        // empty span.
        if (size_ > 0) {
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data_ == MAP_FAILED) {
                const int code = errno;
                ::close(fd);
                throw std::runtime_error("cannot read the update: " + errno_text(code));
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(data_), size_};
    }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

std::unique_ptr<DownloadedPackage> download_update(
    const UpdaterSettings& settings, const UpdateRecord& update, const RequestOptions& extra,
    const std::function<void(const Json&)>& on_event) {
    // The package URL comes from the manifest, so the endpoint check in check_for_update does not
    // cover it.
    if (settings.require_https && !is_secure_url(update.entry.url, settings.allow_loopback_http))
        throw std::runtime_error("refused to download the update from `" + update.entry.url +
                                 "`: updates are fetched over https only");
    if (settings.pubkey.empty())
        throw std::runtime_error("no update-signing public key is configured in this build");
    // Both are checked before anything is fetched.
    auto key = minisign::decode_public_key(settings.pubkey);
    auto signature = minisign::decode_signature(update.entry.signature);
    RequestOptions options = update.request;
    options.headers.insert(options.headers.end(), extra.headers.begin(), extra.headers.end());
    if (extra.timeout_ms) options.timeout_ms = extra.timeout_ms;
    auto request = base_request(settings, update.entry.url, options, "application/octet-stream");
    request.max_body_bytes = settings.max_package_bytes;

    const auto folder = settings.download_dir.empty() ? std::filesystem::temp_directory_path()
                                                      : settings.download_dir;
    // mkostemp replaces the six X in place, so `name` then holds the real path, which the package
    // and the write error text use.
    std::string name = (folder / (settings.product + "-update-XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        throw std::runtime_error("cannot create a temporary file for the update: " +
                                 errno_text(errno));
    // Removed again on every failure below.
    auto package = std::make_unique<DownloadedPackage>(name);
    // Declared after `package`, so on failure the descriptor is closed before the file is removed.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    minisign::Prehash hash;
    bool started = false;
    HttpStream stream;
    // `started` is set only for a 2xx status. The sink and the progress callback both depend on
    // it, so an error page is neither hashed, written nor reported as progress.
    stream.on_headers = [&](long status, std::optional<std::uint64_t> length) {
        if (status < 200 || status >= 300) return;
        started = true;
        on_event({{"event", "Started"},
                  {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    stream.sink = [&](std::span<const std::uint8_t> piece) -> std::optional<std::string> {
        if (!started) return std::nullopt;  // the body of a failure status is not kept
        hash.update(piece);
        // write may take fewer bytes than offered, so the loop resumes behind them: with 10000 of
        // 16384 bytes written, the next call offers the remaining 6384. An interrupted call is
        // repeated.
        for (std::size_t written = 0; written < piece.size();) {
            const ssize_t n = ::write(fd, piece.data() + written, piece.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return "cannot write the update to " + name + ": " + errno_text(errno);
            }
            written += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    };
    stream.on_piece = [&](std::span<const std::uint8_t> piece) {
        if (!started) return;
        on_event({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    };
    auto response = http_get(request, stream);
    if (response.status < 200 || response.status >= 300)
        throw std::runtime_error("Download request failed with status: " +
                                 std::to_string(response.status));
    // Says that the transfer is over, not that the package is accepted: the verification below can
    // still throw.
    on_event({{"event", "Finished"}});

    // A prehashed signature is checked against the digest collected during the download, so the
    // file is not read again. The other kind needs the package bytes themselves, hence the
    // mapping.
    if (signature.prehashed) {
        minisign::verify_prehashed(key, signature, hash.finish());
    } else {
        MappedFile mapped(package->file());
        minisign::verify(key, signature, mapped.bytes());
    }
    // The signature is authentic; it must also have been made for the version on offer, or
    // whoever writes the manifest could offer any older signed package as a new one.
    auto signed_version = minisign::trusted_version(signature.trusted_comment);
    // Leading "v" characters are dropped as in parse_semver, so "v1.4.0" compares as "1.4.0". A
    // text of nothing but "v" becomes empty, because erase then gets npos as its count.
    if (signed_version) signed_version->erase(0, signed_version->find_first_not_of('v'));
    // An empty optional is unequal to any string, so a trusted comment without a version is
    // refused too.
    if (signed_version != update.version)
        throw std::runtime_error(
            std::string(kUnsignedVersionPrefix) + update.version +
            (signed_version ? " (it was signed for " + *signed_version + ")" : std::string()));
    return package;
}

void install_package(const InstallEnvironment& environment, std::string_view product,
                     std::string_view version, std::span<const std::uint8_t> bytes,
                     const std::function<void()>& before_exit, bool allow_downgrade) {
    // Recognition and the environment check run before write_installer, so a failure in either
    // leaves nothing on disk.
    auto package = recognise_package(bytes, environment.archive_extensions);
    if (!environment.command_for || !environment.launch)
        throw std::runtime_error("installing updates is not supported here");
    auto path = write_installer(package, environment.temp_root, product, version);
    // Deletes the whole folder around the installer, so write_installer has to give each package a
    // folder of its own.
    auto remove_written = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
    };
    try {
        // Built before `before_exit` runs, so a kind this system cannot install throws while the
        // app is still untouched.
        auto command = environment.command_for(path, package.kind, allow_downgrade);
        if (before_exit) before_exit();
        environment.launch(command);
    } catch (...) {
        remove_written();
        throw;
    }
    // Outside the try, because the started installer still needs its file. Without `end_process`
    // the function just returns.
    if (environment.end_process) environment.end_process();
}

void install_package_file(const InstallEnvironment& environment, std::string_view product,
                          std::string_view version, const std::filesystem::path& file,
                          const std::function<void()>& before_exit, bool allow_downgrade) {
    MappedFile mapped(file);
    install_package(environment, product, version, mapped.bytes(), before_exit, allow_downgrade);
}

void install_updater_platform(UpdaterPlatform platform) {
    std::lock_guard lock(platform_mutex);
    installed_platform = std::move(platform);
}

// Returns a copy made under the lock, so a later install_updater_platform does not change it for
// the reader; the InstallEnvironment behind `install` is still shared.
UpdaterPlatform installed_updater_platform() {
    std::lock_guard lock(platform_mutex);
    return installed_platform;
}

}  // namespace quorvel::updater
