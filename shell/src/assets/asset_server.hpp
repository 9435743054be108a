#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace quorvel::assets {

// A content-security policy as ordered directives, each with its ordered sources.
struct SecurityPolicy {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;

    // The policy the shell serves; vendor hosts are build settings.
    static SecurityPolicy production(std::string_view cloud_api_host,
                                     std::string_view website_host);
    // Development builds also allow the Vite server and any https origin.
    static SecurityPolicy development(std::string_view cloud_api_host,
                                      std::string_view website_host);

    // Adds "'self'" first and then each hash source to script-src (created when absent).
    SecurityPolicy with_script_hashes(const std::vector<std::string_view>& hashes) const;
    // Directives joined by "; ", sources by single spaces.
    std::string header_value() const;
};

struct AssetResponse {
    bool found = false;
    std::string path;  // the table entry that answered
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML only
    std::string error;                                   // when not found
};

// Content type by extension; fonts by their leading bytes.
std::string content_type_for(std::string_view path, std::string_view body);

class AssetServer {
  public:
    AssetServer(const AssetTable& table, SecurityPolicy policy);

    // "/" and unknown paths fall back to "index.html"; never reads anything but the table.
    const EmbeddedAsset* resolve(std::string_view request_path) const;
    AssetResponse serve(std::string_view request_path) const;

  private:
    const EmbeddedAsset* find(std::string_view path) const;

    const AssetTable& table_;
    SecurityPolicy policy_;
};

}  // namespace quorvel::assets
