#include "core/ZnThreadRegistry.h"

#include "core/ZnScopedLock.h"

ZnThreadRegistry& ZnThreadRegistry::Get() {
    static ZnThreadRegistry* registry = new ZnThreadRegistry; // outlives every thread
    return *registry;
}

void ZnThreadRegistry::Add(uint32_t threadId, CZnBaseThread* thread) {
    CZnScopedLock guard(m_lock, CZnScopedLock::kWrite);
    m_byId[threadId] = thread;
    m_threads.insert(thread);
}

void ZnThreadRegistry::Remove(uint32_t threadId, CZnBaseThread* thread) {
    CZnScopedLock guard(m_lock, CZnScopedLock::kWrite);
    auto it = m_byId.find(threadId);
    if (it != m_byId.end() && it->second == thread)
        m_byId.erase(it);
    m_threads.erase(thread);
}

bool ZnThreadRegistry::Contains(const CZnBaseThread* thread) {
    return WithThread(thread, [](bool registered) { return registered; });
}

size_t ZnThreadRegistry::Count() {
    CZnScopedLock guard(m_lock, CZnScopedLock::kRead);
    return m_threads.size();
}
