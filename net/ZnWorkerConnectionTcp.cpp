#include "net/ZnWorkerConnectionTcp.h"

#include <algorithm>

#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpTransmit, CZnWorkerConnection)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpActive, CZnWorkerConnection_TcpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpPassive, CZnWorkerConnection_TcpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_TcpListen, CZnWorkerConnection)

bool CZnWorkerConnection_TcpTransmit::IsIdle(int32_t timeoutMs) const {
    const int64_t latest = std::max({GetStateChangedTime(), GetLastReceivedTime(), GetLastSentTime()});
    if (latest <= 0)
        return true;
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
    case IO_OPERATION_TCP_CONNECT: return &m_send;
    default: return nullptr;
    }
}

void CZnWorkerConnection_TcpTransmit::OnSocketClosed() {
    m_receive.Clear();
    m_send.Clear();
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
    if (operation != IO_OPERATION_TCP_ACCEPT || record < 0 || static_cast<size_t>(record) >= m_accepts.size())
        return nullptr;
    return &m_accepts[size_t(record)];
}

void CZnWorkerConnection_TcpListen::OnSocketClosed() {
    for (ZnTcpIoContext& record : m_accepts)
        record.Clear();
}
