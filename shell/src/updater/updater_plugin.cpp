/*
 * Exposes the updater to the page as four commands. State between calls lives in the resource
 * table: check stores an UpdateRecord and returns its id, download takes that id and stores a
 * DownloadedPackage, and install needs both ids. download_and_install runs the same two steps in
 * one call without storing the package. The commands share one settings object, which is adjusted
 * once in setup and only read afterwards.
 */
#include "updater/updater.hpp"

namespace quorvel::updater {

namespace {

// Used by check and by both downloading commands. A malformed header pair fails the call rather
// than being skipped.
RequestOptions request_options(const CommandContext& call) {
    RequestOptions options;
    for (const auto& pair : call.optional_array("headers")) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            call.fail_argument("headers", "expected [[name, value], ...] with texts");
        options.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    if (call.args().is_object()) {
        auto timeout = call.args().find("timeout");
        if (timeout != call.args().end() && !timeout->is_null()) {
            if (!timeout->is_number() || timeout->get<double>() < 0)
                call.fail_argument("timeout", "expected a number of milliseconds");
            // The fraction is cut off, so 1500.7 becomes 1500. A missing or null timeout leaves
            // the option empty, which is different from 0.
            options.timeout_ms = static_cast<long>(timeout->get<double>());
        }
    }
    options.proxy = call.optional_string("proxy");
    return options;
}

std::shared_ptr<UpdateRecord> require_update(const CommandContext& call, std::string_view member) {
    auto rid = call.require_int(member);
    auto update = call.resources().get<UpdateRecord>(rid);
    if (!update) throw CommandError("no update with resource id " + std::to_string(rid));
    return update;
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::optional<UpdaterSettings> settings,
                             std::function<void()> before_exit)
    : settings_(std::move(settings)), before_exit_(std::move(before_exit)) {}

void UpdaterPlugin::setup(PluginContext& context) {
    // The platform layer installs its part before the plugins are set up.
    auto platform = installed_updater_platform();
    // Adjustments come after the choice between given and built-in settings, so the platform has
    // the last word on either. The lambdas hold copies and shared pointers, not `this`, and so do
    // not depend on the plugin object staying alive.
    auto settings = std::make_shared<UpdaterSettings>(settings_.value_or(build_updater_settings()));
    if (platform.adjust_settings) platform.adjust_settings(*settings);
    auto install = platform.install;
    auto before_exit = before_exit_;
    auto& router = context.router;

    router.register_command("plugin:updater|check", [settings](CommandContext& call) {
        CheckOptions options;
        options.request = request_options(call);
        options.target = call.optional_string("target");
        options.allow_downgrades = call.optional_bool("allowDowngrades").value_or(false);
        auto record = check_for_update(*settings, options);
        if (!record) return CommandOutput::null();
        auto shared = std::make_shared<UpdateRecord>(std::move(*record));
        // `rid` goes into a copy; the stored record's own JSON stays without it.
        Json answer = shared->json;
        answer["rid"] = call.resources().add(shared);
        return CommandOutput::value(answer);
    });

    auto download = [settings](CommandContext& call) {
        auto update = require_update(call, "rid");
        auto channel = call.require_channel("onEvent");
        auto extra = request_options(call);
        // The channel is ended on success and on failure alike, and the error then goes on to the
        // caller.
        try {
            auto package = download_update(*settings, *update, extra,
                                           [&channel](const Json& event) { channel.send(event); });
            channel.end();
            // Held (and its file kept) until installed or released.
            return std::shared_ptr<DownloadedPackage>(std::move(package));
        } catch (...) {
            channel.end();
            throw;
        }
    };

    // The version and the downgrade flag come from the record, the bytes from the package. A
    // platform without an environment is refused before the file is opened.
    auto install_bytes = [settings, install, before_exit](const UpdateRecord& update,
                                                          const DownloadedPackage& package) {
        if (!install) throw CommandError("installing updates is not supported here");
        // apt may install an older version only when the user asked for downgrades.
        install_package_file(*install, settings->product, update.version, package.file(),
                             before_exit, update.downgrade);
    };

    router.register_command("plugin:updater|download", [download](CommandContext& call) {
        auto package = download(call);
        return CommandOutput::value(call.resources().add(package));
    });

    router.register_command("plugin:updater|install", [install_bytes](CommandContext& call) {
        auto update = require_update(call, "updateRid");
        auto rid = call.require_int("bytesRid");
        // This shared pointer keeps the package, and with it the temporary file, in place while
        // the installation runs.
        auto package = call.resources().get<DownloadedPackage>(rid);
        if (!package)
            throw CommandError("no downloaded update with resource id " + std::to_string(rid));
        install_bytes(*update, *package);
        return CommandOutput::null();
    });

    router.register_command("plugin:updater|download_and_install",
                            [download, install_bytes](CommandContext& call) {
                                auto update = require_update(call, "rid");
                                // The package is held only by this local, so an installation that
                                // throws also removes the downloaded file.
                                auto package = download(call);
                                install_bytes(*update, *package);
                                return CommandOutput::null();
                            });
}

}  // namespace quorvel::updater
