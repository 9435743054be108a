// Credentials in the freedesktop Secret Service (GNOME Keyring, KWallet) via libsecret.
#include "platform/linux/service_secret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.tradewisp.desktop",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &value;
}

// Frees the GError when it goes out of scope.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

// No service on the bus, no bus, a locked collection or a dismissed prompt: the store
// can't be reached. Anything the service itself answered is a failure of the store.
secrets::SecretStoreError translate(GError* error) {
    // A write that fails without an error: the unlock prompt was dismissed.
    if (!error) return secrets::SecretStoreError::unreachable("the keyring was not unlocked");
    std::string reason = error->message ? error->message : "unknown error";
    if (g_dbus_error_is_remote_error(error)) {
        // "GDBus.Error:org.freedesktop.Secret.Error.IsLocked: ..." -> "...".
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        reason = copy->message;
        g_error_free(copy);
    }
    const bool unreachable =
        error->domain == G_DBUS_ERROR ||
        (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_DBUS_ERROR) ||
        (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    return unreachable ? secrets::SecretStoreError::unreachable(reason)
                       : secrets::SecretStoreError::failure(reason);
}

// Cancels the calls given its cancellable once `timeout` has passed, unless they finished.
class CallDeadline {
  public:
    explicit CallDeadline(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new()), timeout_(timeout) {
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, timeout_, [this] { return finished_; })) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    ~CallDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    // The storage error for a call that the deadline cancelled.
    [[noreturn]] void fail() const {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
        throw secrets::SecretStoreError::unreachable("the Secret Service did not answer within " +
                                                     std::to_string(seconds) +
                                                     (seconds == 1 ? " second" : " seconds"));
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

  private:
    GCancellable* cancellable_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

// True when the keyring holds an entry for the account that is locked. A lookup answers
// "nothing" for such an entry when it could not be unlocked; that is not "no entry".
bool has_locked_entry(const std::string& account, CallDeadline* deadline = nullptr) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", std::string(secrets::kService).c_str(),
                                "account", account.c_str(), nullptr);
    ErrorHolder error;
    // Neither unlocks nor loads secrets, so it never prompts.
    GList* found =
        secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL,
                                   deadline ? deadline->cancellable() : nullptr, &error.error);
    g_hash_table_unref(attributes);
    if (deadline && deadline->expired()) deadline->fail();
    if (error.error) throw translate(error.error);
    bool locked = false;
    for (GList* node = found; node; node = node->next)
        locked = locked || secret_item_get_locked(static_cast<SecretItem*>(node->data));
    g_list_free_full(found, g_object_unref);
    return locked;
}

}  // namespace

std::optional<std::string> SecretServiceStore::get(std::string_view account) {
    const std::string name(account);
    ErrorHolder error;
    CallDeadline deadline(lookup_timeout_);
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), deadline.cancellable(), &error.error, "service",
        std::string(secrets::kService).c_str(), "account", name.c_str(), nullptr);
    if (deadline.expired()) {
        if (value) secret_value_unref(value);
        deadline.fail();
    }
    if (error.error) throw translate(error.error);
    if (!value) {
        if (has_locked_entry(name, &deadline))
            throw secrets::SecretStoreError::unreachable("the keyring is locked");
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> text;
    if (g_utf8_validate_len(bytes, length, nullptr)) text.emplace(bytes, length);
    secret_value_unref(value);
    if (!text) throw secrets::SecretStoreError::bad_data();
    return text;
}

void SecretServiceStore::set(std::string_view account, std::string_view text) {
    const std::string name(account);
    const std::string label = secrets::target_name(account);
    // A binary value keeps every byte of the text, including embedded zeros.
    SecretValue* value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    ErrorHolder error;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error.error, "service",
        std::string(secrets::kService).c_str(), "account", name.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) throw translate(error.error);
}

bool SecretServiceStore::erase(std::string_view account) {
    const std::string name(account);
    ErrorHolder error;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error.error, "service",
                                                  std::string(secrets::kService).c_str(), "account",
                                                  name.c_str(), nullptr);
    if (error.error) throw translate(error.error);
    // A locked entry is left in place without an error: it is not gone, so the delete failed.
    if (has_locked_entry(name))
        throw secrets::SecretStoreError::unreachable("the keyring is locked");
    return removed;
}

std::shared_ptr<secrets::SecretStore> secret_service_store() {
    static const auto store = std::make_shared<SecretServiceStore>();
    return store;
}

}  // namespace quorvel::platform
