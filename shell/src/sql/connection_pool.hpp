#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sql/connection.hpp"

namespace quorvel::sql {

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    ConnectionSettings connection;
};

inline constexpr std::string_view kPoolClosedText =
    "attempted to acquire a connection on a closed pool";
inline constexpr std::string_view kPoolTimedOutText =
    "pool timed out while waiting for an open connection";

class ConnectionPool;

// A connection lent by the pool; goes back to it when this handle is destroyed.
class PooledConnection {
  public:
    PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection);
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

  private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> connection_;
};

// Up to `max_connections` connections to one file, opened on demand. Callers wait at
// most `acquire_timeout` for a free one; idle connections close after `idle_timeout`
// and every connection is replaced after `max_lifetime`. A background reaper closes
// idle and expired connections while the pool is open.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
  public:
    static std::shared_ptr<ConnectionPool> create(std::filesystem::path file,
                                                  PoolOptions options = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Throws CommandError: closed pool, time-out, or the error of opening a connection.
    PooledConnection acquire();

    // Refuses new acquisitions, wakes waiters, closes idle connections and waits until
    // every lent connection has come back and been closed. Idempotent.
    void close();

    bool is_closed() const;
    const std::filesystem::path& file() const { return file_; }
    // Connections open right now (idle and lent).
    std::size_t size() const;
    std::size_t idle_count() const;

  private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };

    ConnectionPool(std::filesystem::path file, PoolOptions options);
    void release(std::unique_ptr<Connection> connection);
    bool expired(const Connection& connection, std::chrono::steady_clock::time_point now) const;
    // Moves idle connections past their idle or life limit into `out`; needs the lock.
    void take_expired_locked(std::chrono::steady_clock::time_point now,
                             std::vector<std::unique_ptr<Connection>>& out);
    void reaper_loop();
    // Closes a connection outside the held lock, then frees its slot and wakes a waiter.
    void retire(std::unique_lock<std::mutex>& lock, std::unique_ptr<Connection> connection);

    const std::filesystem::path file_;
    const PoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable available_;  // an idle connection or a free slot, or closing
    std::condition_variable drained_;    // size_ reached zero after close
    std::condition_variable reaper_wake_;
    std::vector<Idle> idle_;  // most recently returned last
    std::size_t size_ = 0;    // open connections, including ones being opened
    bool closed_ = false;
    // When the reaper wakes next on its own; a returned connection wakes it only when
    // that connection expires earlier.
    std::chrono::steady_clock::time_point reaper_deadline_ =
        std::chrono::steady_clock::time_point::max();
    std::thread reaper_;
};

}  // namespace quorvel::sql
