/*
 * Manages the I/O records and the waiting datagrams of a UDP listener, and adds UDP details to the
 * dumps. PrepareRecords numbers each receive and send record by its position and puts the numbers
 * into the idle queues, and GetIoRecord turns a completion's number back into the record.
 * Datagrams that have to wait go through a first-in, first-out queue that is bounded by count and
 * by bytes. Closing the socket empties that queue and rebuilds the records.
 */
#include "net/ZnWorkerConnectionUdp.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnOuterAddrAnalysisObject.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_Udp, CZnWorkerConnection)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpTransmit, CZnWorkerConnection_Udp)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpDatagram, CZnWorkerConnection_UdpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpDatagramPassive, CZnWorkerConnection_UdpDatagram)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpListen, CZnWorkerConnection_Udp)

void CZnWorkerConnection_UdpTransmit::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnWorkerConnection::DumpDetails(lines, flags);
    // An address shorter than an IPv4 socket address, such as one not set yet, is left out.
    if (m_remoteAddress.size() >= kSockAddrIpv4Size)
        lines.AddTail(u"Remote Address: " + SockAddrBufferToString(m_remoteAddress));
    if (const uint32_t remote = GetRemoteSessionIndex(); remote != 0)
        lines.AddTail(FormatString(u"Remote Session Index: %d(0x%08x)", remote, remote));
}

CZnWorkerConnection_UdpListen::CZnWorkerConnection_UdpListen()
    : m_outerAddrAnalysis(std::make_unique<CZnOuterAddrAnalysisObject>()) {}

CZnWorkerConnection_UdpListen::~CZnWorkerConnection_UdpListen() {
    // The socket goes before the records it may still be writing into.
    GetSocket().Close(true);
}

// Makes two receives and one send per worker, so 4 workers get 8 and 4. The old vectors are
// destroyed, so no record may still be with the system, and pointers from GetIoRecord are invalid
// afterwards.
void CZnWorkerConnection_UdpListen::PrepareRecords(int32_t workerCount) {
    m_receives = std::vector<ZnUdpReceiveContext>(size_t(2 * workerCount));
    m_sends = std::vector<ZnUdpSendContext>(size_t(workerCount));
    // Fresh queues drop the old numbers; otherwise a record could be queued twice and be handed
    // out to two users.
    m_idleReceives = ZnIntQueue();
    m_idleSends = ZnIntQueue();
    for (size_t i = 0; i < m_receives.size(); ++i) {
        m_receives[i].index = static_cast<int32_t>(i);
        m_idleReceives.Push(static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < m_sends.size(); ++i) {
        m_sends[i].index = static_cast<int32_t>(i);
        m_idleSends.Push(static_cast<int32_t>(i));
    }
}

void CZnWorkerConnection_UdpListen::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnWorkerConnection::DumpDetails(lines, flags);
    if (m_droppedDatagrams != 0)
        lines.AddTail(u"Dropped Datagrams:\t" + FormatByteSize(static_cast<int64_t>(m_droppedDatagrams), FORMAT_SIZE_EXACT));
    if (const uint64_t withheld = m_answerLedger.GetWithheldCount(); withheld != 0)
        lines.AddTail(u"Withheld Answers:\t" + FormatByteSize(static_cast<int64_t>(withheld), FORMAT_SIZE_EXACT));
}

int32_t CZnWorkerConnection_UdpListen::GetPendingIoCount() const {
    int32_t count = 0;
    for (const ZnUdpReceiveContext& record : m_receives)
        count += record.pending ? 1 : 0;
    for (const ZnUdpSendContext& record : m_sends)
        count += record.pending ? 1 : 0;
    return count;
}

ZnIoRecord* CZnWorkerConnection_UdpListen::GetIoRecord(int32_t operation, int32_t record) {
    if (record < 0)
        return nullptr;
    // Receives and sends are numbered separately from 0, so the operation decides which vector a
    // number refers to.
    if (operation == IO_OPERATION_UDP_READ && static_cast<size_t>(record) < m_receives.size())
        return &m_receives[size_t(record)];
    if (operation == IO_OPERATION_UDP_WRITE && static_cast<size_t>(record) < m_sends.size())
        return &m_sends[size_t(record)];
    return nullptr;
}

bool CZnWorkerConnection_UdpListen::QueuePendingDatagram(std::span<const uint8_t> address, const ZnByteBuffer& data) {
    const auto bytes = static_cast<size_t>(data.GetUnreadCount());
    // Both limits are tested before anything is stored, so a refused datagram changes only the
    // drop counter. The count limit also bounds datagrams without bytes, which add nothing to
    // m_pendingBytes.
    if (m_pending.size() >= kMaxPendingDatagrams || m_pendingBytes + bytes > kMaxPendingBytes) {
        ++m_droppedDatagrams;
        return false;
    }
    ZnPendingUdpDatagram datagram;
    // Copied because the span does not own its bytes and the datagram may wait longer than they
    // live.
    datagram.destinationAddress.assign(address.begin(), address.end());
    ZnByteBuffer::AppendUnread(data, datagram.data);
    m_pending.push_back(std::move(datagram));
    m_pendingBytes += bytes;
    return true;
}

bool CZnWorkerConnection_UdpListen::TakePendingDatagram(ZnPendingUdpDatagram& datagram) {
    if (m_pending.empty())
        return false;
    datagram = std::move(m_pending.front());
    m_pending.pop_front();
    // Measured on the datagram that was moved out, as the queue's entry is already gone.
    const auto bytes = static_cast<size_t>(datagram.data.GetUnreadCount());
    // Stops at 0 because an unsigned total would wrap: taking 12 bytes from a total of 10 would
    // give a huge number, and QueuePendingDatagram would then refuse new datagrams.
    m_pendingBytes = bytes > m_pendingBytes ? 0 : m_pendingBytes - bytes;
    return true;
}

void CZnWorkerConnection_UdpListen::OnSocketClosed() {
    m_pending.clear();
    m_pendingBytes = 0;
    // There is one send per worker, so the size of m_sends is the worker count and the same number
    // of records comes back, all idle.
    PrepareRecords(static_cast<int32_t>(m_sends.size()));
}
