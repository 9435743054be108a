/*
 * Answers page requests from a table of zstd-compressed files held in memory. A request path is
 * resolved to a table entry, with the index page as the last resort, then decompressed and given a
 * content type. HTML also gets a policy header, built from the server's base policy plus the
 * hashes of the page's inline scripts and the injected ones. The table is held by reference and
 * must outlive the server.
 */
#include "assets/asset_server.hpp"

#include <zstd.h>

#include <stdexcept>

namespace quorvel::assets {

namespace {
// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string https_origin(std::string_view host) {
    return "https://" + std::string(host);
}

SecurityPolicy base_policy(std::string_view cloud_api_host, std::string_view website_host,
                           bool development) {
    // The bridge is a script message handler, not a network transport, so connect-src
    // needs no entry for it. 'self' lets the page fetch its own embedded files (the
    // licence notices).
    std::vector<std::string> connect = {"'self'",
                                        "http://localhost:8787",
                                        "http://127.0.0.1:8787",
                                        "https://localhost:8787",
                                        "https://127.0.0.1:8787",
                                        https_origin(cloud_api_host),
                                        https_origin(website_host)};
    if (development) {
        connect.insert(connect.end(), {"http://localhost:5173", "ws://localhost:5173", "https:"});
    }
    SecurityPolicy policy;
    policy.directives = {
        {"default-src", {"'self'", "customprotocol:", "asset:"}},
        {"connect-src", connect},
        {"font-src", {"'self'", "data:"}},
        {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
        {"style-src", {"'unsafe-inline'", "'self'"}},
        // No page may embed frames: the bridge must only ever be reachable from our page.
        {"frame-src", {"'none'"}},
    };
    return policy;
}
}  // namespace

SecurityPolicy SecurityPolicy::production(std::string_view cloud_api_host,
                                          std::string_view website_host) {
    return base_policy(cloud_api_host, website_host, false);
}

SecurityPolicy SecurityPolicy::development(std::string_view cloud_api_host,
                                           std::string_view website_host) {
    return base_policy(cloud_api_host, website_host, true);
}

SecurityPolicy SecurityPolicy::with_script_hashes(
    const std::vector<std::string_view>& hashes) const {
    // Works on a copy, so the base policy does not collect the hashes of one page after another.
    SecurityPolicy result = *this;
    auto it = result.directives.begin();
    for (; it != result.directives.end(); ++it) {
        if (it->first == "script-src") break;
    }
    if (it == result.directives.end()) {
        result.directives.push_back({"script-src", {}});
        // push_back may move the directives, so the iterator is taken again.
        it = std::prev(result.directives.end());
    }
    auto& sources = it->second;
    // Erasing before inserting leaves one 'self', in front, even when the directive already listed
    // it.
    std::erase(sources, "'self'");
    sources.insert(sources.begin(), "'self'");
    for (auto hash : hashes) sources.push_back("'" + std::string(hash) + "'");
    return result;
}

std::string SecurityPolicy::header_value() const {
    std::string value;
    for (const auto& [name, sources] : directives) {
        if (!value.empty()) value += "; ";
        value += name;
        for (const auto& source : sources) value += " " + source;
    }
    return value;
}

std::string content_type_for(std::string_view path, std::string_view body) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".json")) return "application/json";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    // substr clamps its count, so a body shorter than the magic compares unequal instead of
    // failing.
    auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
    if (starts("wOF2")) return "font/woff2";
    if (starts("wOFF")) return "font/woff";
    if (starts("OTTO")) return "font/otf";
    // The length 4 is needed: read as a C string, this literal would end at its leading zero byte
    // and match every body.
    if (starts(std::string_view("\x00\x01\x00\x00", 4)) || starts("true")) return "font/ttf";
    if (starts("ttcf")) return "font/collection";
    return "application/octet-stream";
}

std::string decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    if (asset.size == 0) return out;
    std::size_t written =
        ZSTD_decompress(out.data(), out.size(), asset.compressed, asset.compressed_size);
    // A stream that decodes without error but comes out shorter than the table states also counts
    // as damaged.
    if (ZSTD_isError(written) || written != asset.size)
        throw std::runtime_error("damaged embedded asset " + std::string(asset.path));
    return out;
}

AssetServer::AssetServer(const AssetTable& table, SecurityPolicy policy)
    : table_(table), policy_(std::move(policy)) {}

const EmbeddedAsset* AssetServer::find(std::string_view path) const {
    for (const auto& asset : table_.assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

const EmbeddedAsset* AssetServer::resolve(std::string_view request_path) const {
    std::string path(request_path);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (auto* asset = find(path)) return asset;
    // A request for "settings" tries "/settings", "/settings.html", "/settings/index.html" and
    // then "/index.html".
    if (auto* asset = find(path + ".html")) return asset;
    std::string nested = path.back() == '/' ? path + "index.html" : path + "/index.html";
    if (auto* asset = find(nested)) return asset;
    // Null only when the table has no "/index.html", which is the one way serve reports an asset
    // as not found.
    return find("/index.html");
}

AssetResponse AssetServer::serve(std::string_view request_path) const {
    AssetResponse response;
    const EmbeddedAsset* asset = resolve(request_path);
    if (!asset) {
        response.error = "asset not found: " + std::string(request_path);
        return response;
    }
    response.found = true;
    response.path = std::string(asset->path);
    response.body = decompress(*asset);
    response.content_type = content_type_for(asset->path, response.body);
    if (response.content_type == "text/html") {
        std::vector<std::string_view> hashes(asset->inline_script_hashes.begin(),
                                             asset->inline_script_hashes.end());
        // Injected scripts run in the page too, so the policy must list their hashes. The views
        // are copied into strings by with_script_hashes.
        hashes.insert(hashes.end(), table_.injected_script_hashes.begin(),
                      table_.injected_script_hashes.end());
        response.content_security_policy = policy_.with_script_hashes(hashes).header_value();
    }
    return response;
}

}  // namespace quorvel::assets
