/*
 * Lends SQLite connections to one file and takes them back, with one mutex guarding the idle list,
 * the count of open connections and the closed flag. acquire hands out an idle connection or opens
 * a new one; the handle's destructor passes it to release, which shelves it or closes it through
 * retire. A reaper thread closes idle connections whose limits have passed and sleeps until the
 * next limit. Opening, closing and rolling back run with the mutex unlocked, so slow file work
 * does not hold up other callers.
 */
#include "sql/connection_pool.hpp"

#include <algorithm>

#include "log/log.hpp"

namespace quorvel::sql {

using Clock = std::chrono::steady_clock;

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool,
                                   std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

// A moved-from handle has a null connection_ and gives nothing back.
PooledConnection::~PooledConnection() {
    // Give the connection back before the last reference to the pool can go.
    if (connection_) pool_->release(std::move(connection_));
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::filesystem::path file,
                                                       PoolOptions options) {
    std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(file), options));
    // The thread gets a raw pointer because a shared_ptr would keep the pool alive as long as the
    // thread runs. The join in the destructor keeps that pointer valid.
    pool->reaper_ = std::thread([raw = pool.get()] { raw->reaper_loop(); });
    return pool;
}

ConnectionPool::ConnectionPool(std::filesystem::path file, PoolOptions options)
    : file_(std::move(file)), options_(options) {}

ConnectionPool::~ConnectionPool() {
    // Sets closed_ and wakes the reaper, without which the join below would not return.
    close();
    if (reaper_.joinable()) reaper_.join();
}

bool ConnectionPool::expired(const Connection& connection, Clock::time_point now) const {
    return now - connection.created_at() >= options_.max_lifetime;
}

// The stable partition keeps the survivors in order of return, which acquire relies on when it
// takes from the back. Connections moved to `out` still count in size_ until the caller has closed
// and subtracted them.
void ConnectionPool::take_expired_locked(Clock::time_point now,
                                         std::vector<std::unique_ptr<Connection>>& out) {
    auto keep = std::stable_partition(idle_.begin(), idle_.end(), [&](const Idle& entry) {
        return now - entry.since < options_.idle_timeout && !expired(*entry.connection, now);
    });
    for (auto it = keep; it != idle_.end(); ++it) out.push_back(std::move(it->connection));
    idle_.erase(keep, idle_.end());
}

PooledConnection ConnectionPool::acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_) throw CommandError(std::string(kPoolClosedText));
        // Health check before hand-out: within its idle and life limits, and not left
        // inside a transaction.
        while (!idle_.empty()) {
            // Taking the newest entry lets the older ones reach their idle limit when demand is
            // low.
            Idle entry = std::move(idle_.back());
            idle_.pop_back();
            const auto now = Clock::now();
            if (now - entry.since < options_.idle_timeout && !expired(*entry.connection, now) &&
                !entry.connection->in_transaction()) {
                return PooledConnection(shared_from_this(), std::move(entry.connection));
            }
            retire(lock, std::move(entry.connection));
            // retire unlocked the mutex for a while, so close may have run in between.
            if (closed_) throw CommandError(std::string(kPoolClosedText));
        }
        if (size_ < options_.max_connections) {
            // The slot is reserved before unlocking, so callers opening at the same time cannot
            // exceed the limit together. A failed open returns the slot and wakes a waiter to try
            // it.
            ++size_;
            lock.unlock();
            try {
                auto connection = Connection::open(file_, options_.connection);
                return PooledConnection(shared_from_this(), std::move(connection));
            } catch (...) {
                lock.lock();
                --size_;
                if (size_ == 0) drained_.notify_all();
                available_.notify_one();
                throw;
            }
        }
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (closed_) throw CommandError(std::string(kPoolClosedText));
            // A connection or slot may become free just as the wait times out; the loop then takes
            // another turn instead of failing.
            if (idle_.empty() && size_ >= options_.max_connections)
                throw CommandError(std::string(kPoolTimedOutText));
        }
    }
}

void ConnectionPool::release(std::unique_ptr<Connection> connection) {
    bool keep = true;
    if (connection->in_transaction()) {
        // A text that began a transaction and failed (or never committed) must not keep
        // its locks on a pooled connection: the next caller would find the file locked.
        log::warn("sql", "rolling back a transaction left open by a statement text");
        // Runs before the mutex is taken, since this thread alone holds the connection.
        try {
            connection->exec("ROLLBACK");
        } catch (const std::exception&) {
            keep = false;
        }
        if (connection->in_transaction()) keep = false;
    }
    std::unique_lock lock(mutex_);
    const auto now = Clock::now();
    if (keep && !closed_ && !expired(*connection, now)) {
        // The earlier limit counts: with the defaults, a connection returned 25 minutes after
        // opening expires at 30 minutes by its lifetime, not at 35 by its idle time.
        const auto expires =
            std::min(now + options_.idle_timeout, connection->created_at() + options_.max_lifetime);
        idle_.push_back(Idle{std::move(connection), now});
        available_.notify_one();
        if (expires < reaper_deadline_) {
            reaper_deadline_ = expires;
            reaper_wake_.notify_one();
        }
        return;
    }
    retire(lock, std::move(connection));
}

void ConnectionPool::retire(std::unique_lock<std::mutex>& lock,
                            std::unique_ptr<Connection> connection) {
    // The slot is freed only after the connection has closed, so size_ never falls below the
    // number really open.
    lock.unlock();
    connection.reset();
    lock.lock();
    --size_;
    if (size_ == 0) drained_.notify_all();
    available_.notify_one();
}

// Must not be called by a thread that still holds a lent connection, as the final wait would never
// end.
void ConnectionPool::close() {
    std::vector<Idle> doomed;
    std::unique_lock lock(mutex_);
    closed_ = true;
    doomed.swap(idle_);
    available_.notify_all();
    reaper_wake_.notify_all();
    lock.unlock();
    const std::size_t closing = doomed.size();
    doomed.clear();
    lock.lock();
    // With 5 open and 3 of them idle, this leaves 2, and each lent connection takes one more off
    // when release retires it.
    size_ -= closing;
    if (size_ == 0) drained_.notify_all();
    drained_.wait(lock, [&] { return size_ == 0; });
}

bool ConnectionPool::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t ConnectionPool::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::size_t ConnectionPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void ConnectionPool::reaper_loop() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
        std::vector<std::unique_ptr<Connection>> doomed;
        take_expired_locked(Clock::now(), doomed);
        if (!doomed.empty()) {
            lock.unlock();
            const std::size_t closing = doomed.size();
            doomed.clear();
            lock.lock();
            size_ -= closing;
            if (size_ == 0) drained_.notify_all();
            available_.notify_all();
            // The mutex was released, so closed_ and the idle list are looked at afresh before a
            // deadline is worked out.
            continue;
        }
        auto next = Clock::time_point::max();
        for (const auto& entry : idle_) {
            next = std::min({next, entry.since + options_.idle_timeout,
                             entry.connection->created_at() + options_.max_lifetime});
        }
        reaper_deadline_ = next;
        // With nothing idle there is no deadline, and only release or close needs to wake the
        // thread.
        if (next == Clock::time_point::max()) {
            reaper_wake_.wait(lock);
        } else {
            reaper_wake_.wait_until(lock, next);
        }
    }
}

}  // namespace quorvel::sql
