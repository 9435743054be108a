#pragma once

#include <string_view>

namespace httplib {
class Server;
}

namespace devcloud {

class Store;

/// True for the page origins that may call the API from a browser: the desktop shell's
/// own origin and loopback pages of the development server or browser preview.
bool isAllowedOrigin(std::string_view origin);

/// Installs the routes, CORS handling, JSON error answers and the request log.
void installApi(httplib::Server& server, Store& store);

}  // namespace devcloud
