// KLSmallLock: a mutual-exclusion lock of one byte, for objects made in large
// numbers that guard a small field for a moment (a job's current joined-task
// name: every connection and every message is a job). A thread that finds
// it held sleeps in the atomic's wait, it does not spin; an unlock with
// nobody waiting makes no system call. Any thread may use it; it meets
// Lockable, so std::lock_guard and std::scoped_lock take it.
#pragma once

#include <atomic>

class KLSmallLock {
public:
    KLSmallLock() = default;
    KLSmallLock(const KLSmallLock&) = delete;
    KLSmallLock& operator=(const KLSmallLock&) = delete;

    void lock() noexcept
    {
        while (held_.exchange(true, std::memory_order_acquire))
            held_.wait(true, std::memory_order_relaxed);
    }
    bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept
    {
        held_.store(false, std::memory_order_release);
        held_.notify_one();
    }

private:
    std::atomic<bool> held_{false};
};
