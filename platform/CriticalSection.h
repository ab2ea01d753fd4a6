#pragma once
// Critical sections: recursive mutexes, entered again by the thread that holds them.
#include <mutex>

namespace platform {

class CriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }

    // For std::lock_guard and std::unique_lock.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
};

inline void EnterCriticalSection(CriticalSection* section) { section->Enter(); }
inline void LeaveCriticalSection(CriticalSection* section) { section->Leave(); }
inline bool TryEnterCriticalSection(CriticalSection* section) { return section->TryEnter(); }

} // namespace platform
