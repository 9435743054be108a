#pragma once

#include <memory>

#include "secrets/secret_store.hpp"

namespace quorvel::platform {

// The freedesktop Secret Service through libsecret. One item per account in the default
// collection: label "<account>.com.tradewisp.desktop", attributes service and account
// (attributes are stored unencrypted, so nothing secret goes there), the text as a
// "text/plain" secret. Calls block (the service may show an unlock prompt): call them
// from worker threads only.
class SecretServiceStore : public secrets::SecretStore {
  public:
    std::optional<std::string> get(std::string_view account) override;
    void set(std::string_view account, std::string_view value) override;
    bool erase(std::string_view account) override;
};

std::shared_ptr<secrets::SecretStore> secret_service_store();

}  // namespace quorvel::platform
