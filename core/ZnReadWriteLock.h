#pragma once
// The program's reader/writer lock. Re-entrant per thread for both kinds; a writer
// may also read, and a reader may ask to write (upgrade: it waits until the other
// readers are gone). Waiting writers stop new readers, and the lock passes from
// writer to writer before readers get in. Two readers that both upgrade wait for
// each other: upgrade only where no other thread can do the same.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class CZnReadWriteLock {
public:
    CZnReadWriteLock() = default;
    CZnReadWriteLock(const CZnReadWriteLock&) = delete;
    CZnReadWriteLock& operator=(const CZnReadWriteLock&) = delete;

    void LockRead();
    void UnlockRead();
    void LockWrite();
    void UnlockWrite();

    // The calling thread's read depth and write depth (for checks and tests).
    uint32_t ReadDepth() const;
    uint32_t WriteDepth() const;
    // Threads holding or waiting for the write lock.
    int32_t WriterCount() const;
    // Threads waiting for a read lock behind writers.
    int32_t WaitingReaderCount() const;

private:
    static constexpr uint32_t kWriteLevel = 0x10000;
    static constexpr uint32_t kReadMask = 0xFFFF;

    uint32_t HoldLocked(uint32_t threadId) const;
    void ReleaseWriterLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_writerTurn;
    std::condition_variable m_readerTurn;
    int32_t m_writers = 0;          // threads holding or waiting for the write lock
    int32_t m_readers = 0;          // threads holding read locks, each counted once
    int32_t m_waitingReaders = 0;
    bool m_writeHeld = false;       // a writer owns the lock now
    // Per thread: read depth in the low 16 bits, plus 0x10000 per write level.
    std::unordered_map<uint32_t, uint32_t> m_holds;
};
