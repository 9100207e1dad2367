#pragma once
// The station lock: a recursive mutex that knows whether the calling thread
// holds it, so that an operation which must wait for another thread (joining
// the receive thread) can set it down completely and take it up again.
#include <atomic>
#include <mutex>
#include <thread>

class CStationLock {
public:
    void lock() {
        m_mutex.lock();
        m_owner = std::this_thread::get_id();
        ++m_depth;
    }
    bool try_lock() {
        if (!m_mutex.try_lock()) return false;
        m_owner = std::this_thread::get_id();
        ++m_depth;
        return true;
    }
    void unlock() {
        if (--m_depth == 0) m_owner = std::thread::id{};
        m_mutex.unlock();
    }
    bool HeldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

    // Releases every level the calling thread holds; returns how many.
    int ReleaseAll() {
        if (!HeldByThisThread()) return 0;
        int depth = m_depth;
        for (int i = 0; i < depth; ++i) unlock();
        return depth;
    }
    void Reacquire(int depth) {
        for (int i = 0; i < depth; ++i) lock();
    }

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // levels held by m_owner; changed only by the owner
};
