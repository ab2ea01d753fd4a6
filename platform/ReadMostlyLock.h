#pragma once
// A reader/writer lock for short read sections on hot paths: a read lock costs one
// atomic operation when no writer is about. Writers are preferred, so a steady
// stream of readers cannot hold a writer off. Not re-entrant: a thread must not
// lock it again while it holds it in either way.
#include <pthread.h>

namespace platform {

class ReadMostlyLock {
public:
    ReadMostlyLock();
    ~ReadMostlyLock();
    ReadMostlyLock(const ReadMostlyLock&) = delete;
    ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

    void LockRead() { pthread_rwlock_rdlock(&m_lock); }
    void LockWrite() { pthread_rwlock_wrlock(&m_lock); }
    void Unlock() { pthread_rwlock_unlock(&m_lock); }

    class ReadGuard {
    public:
        explicit ReadGuard(ReadMostlyLock& lock) : m_lock(lock) { m_lock.LockRead(); }
        ~ReadGuard() { m_lock.Unlock(); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        ReadMostlyLock& m_lock;
    };
    class WriteGuard {
    public:
        explicit WriteGuard(ReadMostlyLock& lock) : m_lock(lock) { m_lock.LockWrite(); }
        ~WriteGuard() { m_lock.Unlock(); }
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;

    private:
        ReadMostlyLock& m_lock;
    };

private:
    pthread_rwlock_t m_lock;
};

} // namespace platform
