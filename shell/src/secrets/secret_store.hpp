#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/app_identity.hpp"

namespace quorvel::secrets {

// Every entry of the application lives under this service; the account names the entry.
inline constexpr std::string_view kService = identity::kIdentifier;

// The entry's visible name: account + "." + service ("hf_token.com.tradewisp.desktop").
inline std::string target_name(std::string_view account) {
    return std::string(account) + "." + std::string(kService);
}

// A failure of the platform's credential store. The text is what the page receives.
class SecretStoreError : public std::runtime_error {
  public:
    enum class Kind {
        unreachable,  // no store, locked, prompt dismissed, D-Bus down
        failure,      // the store answered with an error
        bad_data,     // the stored value is not UTF-8 text
    };

    static SecretStoreError unreachable(std::string_view reason) {
        return {Kind::unreachable,
                "Couldn't access platform secure storage: " + std::string(reason)};
    }
    static SecretStoreError failure(std::string_view reason) {
        return {Kind::failure, "Platform secure storage failure: " + std::string(reason)};
    }
    static SecretStoreError bad_data() { return {Kind::bad_data, "Data is not UTF-8 encoded"}; }

    Kind kind() const { return kind_; }

  private:
    SecretStoreError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

// The operating system's credential store, one UTF-8 text per account of kService.
// "No entry" is a normal answer; every other failure throws SecretStoreError.
// Implementations may block (unlock prompts) and are called from worker threads.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The stored text, or nullopt when the account has no entry.
    virtual std::optional<std::string> get(std::string_view account) = 0;
    // Creates or replaces the entry.
    virtual void set(std::string_view account, std::string_view value) = 0;
    // Deletes the entry; false when there was none.
    virtual bool erase(std::string_view account) = 0;
};

// Gives the store to use for a call; nullptr when the process has none.
using SecretStoreProvider = std::function<std::shared_ptr<SecretStore>()>;

// The platform layer installs its store at start-up, before the plugins run commands.
// Until then (and in processes without one) the own commands report storage as unreachable.
void install_platform_store(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> installed_platform_store();

}  // namespace quorvel::secrets
