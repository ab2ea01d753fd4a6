/*
 * Does the bookkeeping of reads, writes and accepts on TCP connections. A read gets its room from
 * PrepareRead, and CompleteRead then picks the size of the next one; a finished write is taken off
 * the send buffer and the queue by ConsumeWritten. GetIoRecord maps a completion to its record,
 * and OnSocketClosed resets the records once the socket is gone.
 */
#include "net/ZnWorkerConnectionTcp.h"

#include <algorithm>

#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpTransmit, CZnWorkerConnection)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpActive, CZnWorkerConnection_TcpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpPassive, CZnWorkerConnection_TcpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpListen, CZnWorkerConnection)

uint32_t ZnTcpSendContext::ConsumeWritten(uint32_t bytes) {
    uint32_t counted = 0;
    auto consume = [&](ZnByteBuffer& buffer) {
        // Limited to what this buffer still holds, so the remainder of the write carries over to
        // the next buffer.
        const uint32_t take = std::min(bytes - counted, uint32_t(buffer.GetUnreadCount()));
        buffer.Skip(int32_t(take));
        counted += take;
    };
    consume(sendBuffer);
    while (counted < bytes && !queue.empty()) {
        consume(queue.front());
        // A buffer with bytes left stays at the front, so the next write resumes in the middle of
        // it.
        if (!queue.front().IsEmpty())
            break;
        queue.pop_front();
    }
    return counted;
}

uint8_t* ZnTcpReceiveContext::PrepareRead() {
    // Shrinking a vector with resize keeps its storage, so the swap frees it. With a capacity of
    // 262144, a readSize of 131072 keeps the storage and 65536 releases it.
    if (data.capacity() > 2 * size_t(readSize))
        std::vector<uint8_t>().swap(data);
    data.resize(size_t(readSize));
    return data.data();
}

bool ZnTcpReceiveContext::CompleteRead(uint32_t bytes) {
    if (bytes > uint32_t(readSize) || bytes > data.size())
        return false;
    // A full read of 16384 makes the next 32768; after that, a read below 8192 brings it back to
    // 16384.
    if (bytes == uint32_t(readSize))
        readSize = std::min(readSize * 2, kMaxReceiveSize);
    else if (bytes < uint32_t(readSize / 4))
        readSize = std::max(readSize / 2, kReceiveSize);
    return true;
}

bool CZnWorkerConnection_TcpTransmit::IsIdle(int32_t timeoutMs) const {
    const int64_t latest = std::max({GetStateChangedTime(), GetLastReceivedTime(), GetLastSentTime()});
    if (latest <= 0)
        return true;
    // The division drops fractions: 1500 ms counts as 1 second, and anything from 0 to 999 ms
    // makes the connection idle at once.
    return platform::Time64() - latest >= timeoutMs / 1000;
}

int32_t CZnWorkerConnection_TcpTransmit::GetPendingIoCount() const {
    return (m_receive.pending ? 1 : 0) + (m_send.pending ? 1 : 0);
}

int32_t CZnWorkerConnection_TcpTransmit::GetUnsentByteCount() const {
    int32_t count = m_send.sendBuffer.GetUnreadCount();
    for (const ZnIoBuffer& buffer : m_send.queue)
        count += buffer.GetUnreadCount();
    return count;
}

ZnIoRecord* CZnWorkerConnection_TcpTransmit::GetIoRecord(int32_t operation, int32_t record) {
    if (record != 0)
        return nullptr;
    switch (operation) {
    case IO_OPERATION_TCP_READ: return &m_receive;
    case IO_OPERATION_TCP_WRITE:
    // Connect and write share one record, so an outstanding connect also counts in
    // GetPendingIoCount.
    case IO_OPERATION_TCP_CONNECT: return &m_send;
    default: return nullptr;
    }
}

void CZnWorkerConnection_TcpTransmit::OnSocketClosed() {
    m_receive.Clear();
    m_send.Clear();
    // Clearing the record does not reach the buffers that the send context adds, so they are
    // emptied separately.
    m_send.sendBuffer.Clear();
    m_send.queue.clear();
    m_send.sending = 0;
}

int32_t CZnWorkerConnection_TcpListen::GetPendingIoCount() const {
    int32_t count = 0;
    for (const ZnTcpIoContext& record : m_accepts)
        count += record.pending ? 1 : 0;
    return count;
}

ZnIoRecord* CZnWorkerConnection_TcpListen::GetIoRecord(int32_t operation, int32_t record) {
    // The number is the position in m_accepts; the negative test comes before the cast to an
    // unsigned size.
    if (operation != IO_OPERATION_TCP_ACCEPT || record < 0 || static_cast<size_t>(record) >= m_accepts.size())
        return nullptr;
    return &m_accepts[size_t(record)];
}

void CZnWorkerConnection_TcpListen::OnSocketClosed() {
    for (ZnTcpIoContext& record : m_accepts)
        record.Clear();
}
