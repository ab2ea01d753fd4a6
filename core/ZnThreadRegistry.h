#pragma once
// The process-wide registry of thread objects whose body is running: by thread id
// and as a set, under one reader/writer lock. Posts read-lock it (every post does,
// so the lock is the light kind); only a thread starting or ending its body
// write-locks it. The functions run under the read lock must not use the registry.
#include "platform/ReadMostlyLock.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class CZnBaseThread;

class ZnThreadRegistry {
public:
    static ZnThreadRegistry& Get();

    void Add(uint32_t threadId, CZnBaseThread* thread);
    void Remove(uint32_t threadId, CZnBaseThread* thread);

    // Runs `fn(thread)` under the read lock with the registered object of that id,
    // or with null; the object cannot leave the registry meanwhile.
    template <class Fn>
    auto WithThreadId(uint32_t threadId, Fn fn) {
        platform::ReadMostlyLock::ReadGuard guard(m_lock);
        auto it = m_byId.find(threadId);
        return fn(it == m_byId.end() ? nullptr : it->second);
    }
    // Runs `fn(registered)` under the read lock.
    template <class Fn>
    auto WithThread(const CZnBaseThread* thread, Fn fn) {
        platform::ReadMostlyLock::ReadGuard guard(m_lock);
        return fn(m_threads.count(const_cast<CZnBaseThread*>(thread)) != 0);
    }

    bool Contains(const CZnBaseThread* thread);
    size_t Count();

private:
    platform::ReadMostlyLock m_lock;
    std::unordered_map<uint32_t, CZnBaseThread*> m_byId;
    std::unordered_set<CZnBaseThread*> m_threads;
};
