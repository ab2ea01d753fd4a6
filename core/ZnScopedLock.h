#pragma once
// A guard that releases what it holds when its scope ends, also when an exception
// passes: a critical section (kind 1) or a CZnReadWriteLock held for reading
// (kind 2, mode 0) or writing (kind 2, mode 1).
#include "core/ZnReadWriteLock.h"
#include "platform/CriticalSection.h"

class CZnScopedLock {
public:
    enum Kind : int32_t { kNone = 0, kCriticalSection = 1, kReadWriteLock = 2 };
    enum Mode : int32_t { kRead = 0, kWrite = 1 };

    CZnScopedLock() = default;
    // Enters the critical section.
    explicit CZnScopedLock(platform::CriticalSection& section);
    // Takes the lock for reading (kRead) or writing (kWrite).
    CZnScopedLock(CZnReadWriteLock& lock, Mode mode);
    ~CZnScopedLock() { Unlock(); }
    CZnScopedLock(const CZnScopedLock&) = delete;
    CZnScopedLock& operator=(const CZnScopedLock&) = delete;

    // Releases according to kind and mode; a second call does nothing.
    void Unlock();
    Kind GetKind() const { return m_kind; }

private:
    void* m_lock = nullptr;
    Kind m_kind = kNone;
    Mode m_mode = kRead;
};
