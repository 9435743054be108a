#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvel {

// Objects kept in the shell between calls, referred to by the page as integer `rid`s.
class ResourceTable {
  public:
    template <typename T>
    std::int64_t add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        auto rid = next_rid_++;
        objects_.emplace(rid, std::move(object));
        return rid;
    }

    // The object of that id and type, or null when unknown, dropped or of another type.
    template <typename T>
    std::shared_ptr<T> get(std::int64_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(rid);
        if (it == objects_.end()) return nullptr;
        if (auto* object = std::any_cast<std::shared_ptr<T>>(&it->second)) return *object;
        return nullptr;
    }

    // False when the id is unknown (never handed out, or already closed).
    bool close(std::int64_t rid) {
        std::lock_guard lock(mutex_);
        return objects_.erase(rid) > 0;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, std::any> objects_;
    std::int64_t next_rid_ = 1;
};

}  // namespace quorvel
