#pragma once

#include <chrono>
#include <memory>

#include "secrets/secret_store.hpp"

namespace quorvel::platform {

// The freedesktop Secret Service through libsecret. One item per account in the default
// collection: label "<account>.com.tradewisp.desktop", attributes service and account
// (attributes are stored unencrypted, so nothing secret goes there), the text as a
// "text/plain" secret. Calls block (the service may show an unlock prompt): call them
// from worker threads only.
//
// A read gives up after `lookup_timeout` (a Secret Service that does not answer would
// otherwise hold the calling thread for D-Bus's 25 seconds) with the storage error
// "Couldn't access platform secure storage: the Secret Service did not answer within N
// seconds". Writes are not bounded: they may wait for the user at an unlock prompt.
class SecretServiceStore : public secrets::SecretStore {
  public:
    explicit SecretServiceStore(std::chrono::milliseconds lookup_timeout = std::chrono::seconds(10))
        : lookup_timeout_(lookup_timeout) {}
    std::optional<std::string> get(std::string_view account) override;
    void set(std::string_view account, std::string_view value) override;
    bool erase(std::string_view account) override;

  private:
    std::chrono::milliseconds lookup_timeout_;
};

std::shared_ptr<secrets::SecretStore> secret_service_store();

}  // namespace quorvel::platform
