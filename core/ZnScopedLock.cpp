/*
 * The constructors acquire a lock and record its kind and mode, from which Unlock picks the
 * matching cast and release.
 */
#include "core/ZnScopedLock.h"

CZnScopedLock::CZnScopedLock(platform::CriticalSection& section) : m_lock(&section), m_kind(kCriticalSection) {
    section.Enter();
}

CZnScopedLock::CZnScopedLock(CZnReadWriteLock& lock, Mode mode) : m_lock(&lock), m_kind(kReadWriteLock), m_mode(mode) {
    if (mode == kWrite)
        lock.LockWrite();
    else
        lock.LockRead();
}

void CZnScopedLock::Unlock() {
    switch (m_kind) {
    case kCriticalSection:
        static_cast<platform::CriticalSection*>(m_lock)->Leave();
        break;
    case kReadWriteLock:
        if (m_mode == kWrite)
            static_cast<CZnReadWriteLock*>(m_lock)->UnlockWrite();
        else
            static_cast<CZnReadWriteLock*>(m_lock)->UnlockRead();
        break;
    case kNone:
        break;
    }
    // Forgetting the lock here makes an early Unlock followed by the destructor release it just
    // once.
    m_kind = kNone;
    m_lock = nullptr;
}
