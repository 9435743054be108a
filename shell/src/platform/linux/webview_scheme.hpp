#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "assets/asset_server.hpp"

namespace quorvel::platform {

// The address of the app's own pages: the scheme's origin and "/".
std::string embedded_origin_prefix();

// True when `uri` is a page of the embedded front end.
bool is_embedded_uri(const char* uri);

// Serves the embedded front end on the app's scheme of `context`, with the
// content-security policy of `assets` (which must outlive the context), and marks the
// scheme secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetServer& assets);

}  // namespace quorvel::platform
