#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "secrets/secret_store.hpp"

namespace quorvel::secrets {

// A credential store in memory, for tests and for processes that must not touch the
// user's keyring. It can be told to fail like an unreachable or failing store, and it
// records the accounts it was asked about, in order ("get:x", "set:x", "erase:x").
class MemorySecretStore : public SecretStore {
  public:
    std::optional<std::string> get(std::string_view account) override {
        std::lock_guard lock(mutex_);
        note("get", account);
        auto it = entries_.find(std::string(account));
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

    void set(std::string_view account, std::string_view value) override {
        std::lock_guard lock(mutex_);
        note("set", account);
        entries_[std::string(account)] = std::string(value);
    }

    bool erase(std::string_view account) override {
        std::lock_guard lock(mutex_);
        note("erase", account);
        return entries_.erase(std::string(account)) > 0;
    }

    // From now on, calls for `account` (every account when empty) throw `error`.
    void fail_with(SecretStoreError error, std::string account = {}) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
        failing_account_ = std::move(account);
    }
    void stop_failing() {
        std::lock_guard lock(mutex_);
        failure_.reset();
    }

    std::map<std::string, std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    void note(std::string_view operation, std::string_view account) {
        calls_.push_back(std::string(operation) + ":" + std::string(account));
        if (failure_ && (failing_account_.empty() || failing_account_ == account)) throw *failure_;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::vector<std::string> calls_;
    std::optional<SecretStoreError> failure_;
    std::string failing_account_;
};

}  // namespace quorvel::secrets
