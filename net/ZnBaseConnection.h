#pragma once
// Root of every connection, on the master side and in the comm pool: byte counters
// and the times of the last traffic, kept by whoever moves the bytes.
#include <cstdint>

#include "core/ZnCustomContainerObject.h"

class CZnBaseConnection : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseConnection)

public:
    // One completed receive or send of `bytes`; stamps the time.
    void AddReceived(uint32_t bytes);
    void AddSent(uint32_t bytes);

    uint64_t GetTotalBytesReceived() const { return m_totalBytesReceived; }
    uint32_t GetBytesReceivedCounter() const { return m_bytesReceivedCounter; }
    uint64_t GetTotalBytesSent() const { return m_totalBytesSent; }
    uint32_t GetBytesSentCounter() const { return m_bytesSentCounter; }
    int64_t GetLastReceivedTime() const { return m_lastReceivedTime; }
    int64_t GetLastSentTime() const { return m_lastSentTime; }

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    uint64_t m_totalBytesReceived = 0;
    uint32_t m_bytesReceivedCounter = 0;
    uint64_t m_totalBytesSent = 0;
    uint32_t m_bytesSentCounter = 0;
    int64_t m_lastReceivedTime = 0;
    int64_t m_lastSentTime = 0;
};
