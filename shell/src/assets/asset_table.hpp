#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::assets {

// One file of the front end's build output, compressed with zstd.
struct EmbeddedAsset {
    std::string_view path;  // absolute, e.g. "/index.html"
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
    // "sha256-<base64>" of each inline script (HTML files only).
    std::span<const std::string_view> inline_script_hashes;
};

// A script the shell injects into every page before the page's own scripts.
struct InjectedScript {
    std::string_view name;  // file name without ".js"
    std::string_view source;
};

struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    // "sha256-<base64>" of each injected script.
    std::span<const std::string_view> injected_script_hashes;
    std::span<const InjectedScript> injected_scripts;
};

// The table compiled into the executable (generated at build time).
const AssetTable& embedded_asset_table();

// Decompresses one asset; throws std::runtime_error on a damaged entry.
std::string decompress(const EmbeddedAsset& asset);

}  // namespace quorvel::assets
