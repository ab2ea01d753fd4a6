/*
 * One mutex guards the counters and a per-thread map of hold depths, and it is let go before a
 * thread uses the lock it got. The map entry tells whether a call is nested and changes that entry
 * alone, or also moves the counters and may have to wait.
 */
#include "core/ZnReadWriteLock.h"

#include "core/ZnOnceFlag.h"
#include "platform/Thread.h"

// The caller holds m_mutex. The lookup adds no entry for a thread without holds. A value of
// 0x20003 means two write levels and three read levels.
uint32_t CZnReadWriteLock::HoldLocked(uint32_t threadId) const {
    auto it = m_holds.find(threadId);
    return it == m_holds.end() ? 0 : it->second;
}

uint32_t CZnReadWriteLock::ReadDepth() const {
    std::lock_guard lock(m_mutex);
    return HoldLocked(platform::GetCurrentThreadId()) & kReadMask;
}

uint32_t CZnReadWriteLock::WriteDepth() const {
    std::lock_guard lock(m_mutex);
    return HoldLocked(platform::GetCurrentThreadId()) / kWriteLevel;
}

int32_t CZnReadWriteLock::WriterCount() const {
    std::lock_guard lock(m_mutex);
    return m_writers;
}

int32_t CZnReadWriteLock::WaitingReaderCount() const {
    std::lock_guard lock(m_mutex);
    return m_waitingReaders;
}

void CZnReadWriteLock::LockRead() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::unique_lock lock(m_mutex);
    uint32_t& hold = m_holds[self];
    const uint32_t before = hold++;
    if (before != 0)
        return; // a thread that holds the lock in any way reads at once
    if (m_writers != 0) {
        ++m_waitingReaders;
        m_readerTurn.wait(lock, [&] { return m_writers == 0; });
        --m_waitingReaders;
    }
    // Counted only after the wait: a waiting reader in m_readers would hold up the very writers it
    // waits for.
    ++m_readers;
}

void CZnReadWriteLock::UnlockRead() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::lock_guard lock(m_mutex);
    auto it = m_holds.find(self);
    if (it == m_holds.end() || (it->second & kReadMask) == 0) {
        ZN_ONCE_FLAG();
        return;
    }
    // A writer that also read goes from 0x10001 to 0x10000 here and leaves m_readers alone,
    // because a writer is not counted there.
    if (--it->second != 0)
        return;
    m_holds.erase(it);
    if (--m_readers == 0 && m_writers > 0)
        m_writerTurn.notify_all();
}

void CZnReadWriteLock::LockWrite() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::unique_lock lock(m_mutex);
    uint32_t& hold = m_holds[self];
    const uint32_t before = hold;
    hold += kWriteLevel;
    if (before >= kWriteLevel)
        return;
    if (before != 0)
        --m_readers; // upgrade: this thread stops counting as a reader
    ++m_writers;     // from now on new readers wait
    // A last reader that upgrades finds both conditions met at once and goes ahead of writers
    // already waiting.
    m_writerTurn.wait(lock, [&] { return !m_writeHeld && m_readers == 0; });
    m_writeHeld = true;
}

void CZnReadWriteLock::UnlockWrite() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::lock_guard lock(m_mutex);
    auto it = m_holds.find(self);
    if (it == m_holds.end() || it->second < kWriteLevel) {
        ZN_ONCE_FLAG();
        return;
    }
    it->second -= kWriteLevel;
    if (it->second >= kWriteLevel)
        return;
    if (it->second != 0) {
        // Downgrade: a reader again. Other writers still wait for the readers.
        ++m_readers;
    } else {
        m_holds.erase(it);
    }
    ReleaseWriterLocked();
}

// Runs with m_mutex held. m_writers still counts the waiting writers, so readers are woken only
// when none is left.
void CZnReadWriteLock::ReleaseWriterLocked() {
    m_writeHeld = false;
    if (--m_writers > 0)
        m_writerTurn.notify_all();
    else
        m_readerTurn.notify_all();
}
