#include "core/ZnReadWriteLock.h"

#include "core/ZnDebugFlags.h"
#include "platform/Thread.h"

uint32_t CZnReadWriteLock::HoldLocked(uint32_t threadId) const {
    for (const auto& [id, hold] : m_holds)
        if (id == threadId)
            return hold;
    return 0;
}

uint32_t& CZnReadWriteLock::HoldSlotLocked(uint32_t threadId) {
    for (auto& [id, hold] : m_holds)
        if (id == threadId)
            return hold;
    return m_holds.emplace_back(threadId, 0).second;
}

void CZnReadWriteLock::EraseHoldLocked(uint32_t threadId) {
    for (auto& entry : m_holds) {
        if (entry.first == threadId) {
            entry = m_holds.back();
            m_holds.pop_back();
            return;
        }
    }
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
    uint32_t& hold = HoldSlotLocked(self);
    const uint32_t before = hold++;
    if (before != 0)
        return; // a thread that holds the lock in any way reads at once
    if (m_writers != 0) {
        ++m_waitingReaders;
        m_readerTurn.wait(lock, [&] { return m_writers == 0; });
        --m_waitingReaders;
    }
    ++m_readers;
}

void CZnReadWriteLock::UnlockRead() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::lock_guard lock(m_mutex);
    uint32_t& hold = HoldSlotLocked(self);
    if ((hold & kReadMask) == 0) {
        if (hold == 0)
            EraseHoldLocked(self);
        ZN_DEBUG_FLAG("read unlock without a read lock");
        return;
    }
    if (--hold != 0)
        return;
    EraseHoldLocked(self);
    if (--m_readers == 0 && m_writers > 0)
        m_writerTurn.notify_all();
}

void CZnReadWriteLock::LockWrite() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::unique_lock lock(m_mutex);
    uint32_t& hold = HoldSlotLocked(self);
    const uint32_t before = hold;
    hold += kWriteLevel;
    if (before >= kWriteLevel)
        return;
    if (before != 0)
        --m_readers; // upgrade: this thread stops counting as a reader
    ++m_writers;     // from now on new readers wait
    m_writerTurn.wait(lock, [&] { return !m_writeHeld && m_readers == 0; });
    m_writeHeld = true;
}

void CZnReadWriteLock::UnlockWrite() {
    const uint32_t self = platform::GetCurrentThreadId();
    std::lock_guard lock(m_mutex);
    uint32_t& hold = HoldSlotLocked(self);
    if (hold < kWriteLevel) {
        if (hold == 0)
            EraseHoldLocked(self);
        ZN_DEBUG_FLAG("write unlock without a write lock");
        return;
    }
    hold -= kWriteLevel;
    if (hold >= kWriteLevel)
        return;
    if (hold != 0) {
        // Downgrade: a reader again. Other writers still wait for the readers.
        ++m_readers;
    } else {
        EraseHoldLocked(self);
    }
    ReleaseWriterLocked();
}

void CZnReadWriteLock::ReleaseWriterLocked() {
    m_writeHeld = false;
    if (--m_writers > 0)
        m_writerTurn.notify_all();
    else
        m_readerTurn.notify_all();
}
