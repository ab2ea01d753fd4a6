/*
 * Keeps the registered thread objects in a map by id and in a set of pointers, both changed
 * together under the write lock and looked up under the read lock.
 */
#include "core/ZnThreadRegistry.h"

ZnThreadRegistry& ZnThreadRegistry::Get() {
    static ZnThreadRegistry* registry = new ZnThreadRegistry; // outlives every thread
    return *registry;
}

void ZnThreadRegistry::Add(uint32_t threadId, CZnBaseThread* thread) {
    platform::ReadMostlyLock::WriteGuard guard(m_lock);
    m_byId[threadId] = thread;
    m_threads.insert(thread);
}

void ZnThreadRegistry::Remove(uint32_t threadId, CZnBaseThread* thread) {
    platform::ReadMostlyLock::WriteGuard guard(m_lock);
    auto it = m_byId.find(threadId);
    // If a later Add reused the id for another object, that newer entry must stay.
    if (it != m_byId.end() && it->second == thread)
        m_byId.erase(it);
    m_threads.erase(thread);
}

bool ZnThreadRegistry::Contains(const CZnBaseThread* thread) {
    return WithThread(thread, [](bool registered) { return registered; });
}

size_t ZnThreadRegistry::Count() {
    platform::ReadMostlyLock::ReadGuard guard(m_lock);
    return m_threads.size();
}
