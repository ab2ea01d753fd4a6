#pragma once
// UDP worker connections: the listener that owns a UDP socket with its receive and
// send records, and the transmitting connections (streams, datagram connections)
// that send through a listener to one remote address.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/ZnIoBuffer.h"
#include "core/ZnRingQueue.h"
#include "net/ZnUdpAnswerLedger.h"
#include "net/ZnUdpStreamHalfOpenTable.h"
#include "net/ZnWorkerConnection.h"

class CZnOuterAddrAnalysisObject;

// One receive outstanding on a UDP listener.
struct ZnUdpReceiveContext : ZnIoRecord {
    static constexpr int32_t kReceiveSize = 2048;
    static constexpr int32_t kAddressSize = 128;
    int32_t index = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sourceAddress;
    int32_t sourceAddressLength = 0;
};

// One datagram send of a UDP listener.
struct ZnUdpSendContext : ZnIoRecord {
    int32_t index = 0;
    ZnIoBuffer data;
    std::vector<uint8_t> destinationAddress;
};

// A datagram that found no idle send record.
struct ZnPendingUdpDatagram {
    std::vector<uint8_t> destinationAddress;
    std::vector<uint8_t> unused;
    ZnIoBuffer data;
};

class CZnWorkerConnection_Udp : public CZnWorkerConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_Udp)
};

class CZnWorkerConnection_UdpTransmit : public CZnWorkerConnection_Udp {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpTransmit)

public:
    static constexpr int32_t kDefaultIdleTimeoutMs = 60000;

    std::vector<uint8_t>& GetRemoteAddress() { return m_remoteAddress; }
    const std::vector<uint8_t>& GetRemoteAddress() const { return m_remoteAddress; }
    // The peer's connection id (its sender id).
    virtual uint32_t GetRemoteSessionIndex() const { return m_remoteSessionIndex; }
    void SetRemoteSessionIndex(uint32_t index) { m_remoteSessionIndex = index; }
    // Object index of the UDP listener it sends through.
    uint32_t GetListenerIndex() const { return m_listenerIndex; }
    void SetListenerIndex(uint32_t index) { m_listenerIndex = index; }
    int32_t GetIdleTimeout() const { return m_idleTimeoutMs; }
    void SetIdleTimeout(int32_t ms) { m_idleTimeoutMs = ms; }

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    std::vector<uint8_t> m_remoteAddress;
    uint32_t m_remoteSessionIndex = 0;
    uint32_t m_listenerIndex = 0;
    int32_t m_idleTimeoutMs = kDefaultIdleTimeoutMs;
};

// Plain datagram connections: classes without a maker, kept for the groups that
// would hold them.
class CZnWorkerConnection_UdpDatagram : public CZnWorkerConnection_UdpTransmit {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpDatagram)
};

class CZnWorkerConnection_UdpDatagramPassive : public CZnWorkerConnection_UdpDatagram {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpDatagramPassive)
};

class CZnWorkerConnection_UdpListen : public CZnWorkerConnection_Udp {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpListen)

public:
    // Datagrams that may wait for a send record; beyond either bound the newest is
    // dropped and counted.
    static constexpr size_t kMaxPendingDatagrams = 4096;
    static constexpr size_t kMaxPendingBytes = 4u << 20;

    CZnWorkerConnection_UdpListen();
    ~CZnWorkerConnection_UdpListen() override;

    // Makes the records for `workerCount` I/O workers: two receive records and one
    // send record per worker, every index idle in ascending order.
    void PrepareRecords(int32_t workerCount);

    std::vector<ZnUdpReceiveContext>& GetReceiveContexts() { return m_receives; }
    std::vector<ZnUdpSendContext>& GetSendContexts() { return m_sends; }
    const std::list<ZnPendingUdpDatagram>& GetPendingDatagrams() const { return m_pending; }
    ZnIntQueue& GetIdleSendQueue() { return m_idleSends; }
    ZnIntQueue& GetIdleReceiveQueue() { return m_idleReceives; }
    uint16_t GetBoundPort() const { return m_boundPort; }
    void SetBoundPort(uint16_t port) { m_boundPort = port; }
    CZnOuterAddrAnalysisObject& GetOuterAddrAnalysis() { return *m_outerAddrAnalysis; }
    // The passive streams of this listener not yet accepted (own lock).
    ZnUdpStreamHalfOpenTable& GetHalfOpenTable() { return m_halfOpen; }
    // Taken while a ConnectRequest makes its stream: the I/O workers handle datagrams
    // side by side, and the table's count must not change between a source's check
    // and its stream's admission, or a stream beyond the source's share would exist
    // until the table refused it.
    std::mutex& GetAcceptLock() { return m_acceptLock; }
    // What may still be sent in answer to each source (own lock).
    ZnUdpAnswerLedger& GetAnswerLedger() { return m_answerLedger; }

    // Queues a datagram that found no idle send record, within the bounds; false (and
    // counted) when it had to be dropped. Under the listener's lock.
    bool QueuePendingDatagram(std::span<const uint8_t> address, const ZnByteBuffer& data);
    size_t GetPendingBytes() const { return m_pendingBytes; }
    // Takes the oldest waiting datagram; false when none waits. Under the listener's lock.
    bool TakePendingDatagram(ZnPendingUdpDatagram& datagram);
    uint64_t GetDroppedDatagramCount() const { return m_droppedDatagrams; }

    int32_t GetPendingIoCount() const override;
    ZnIoRecord* GetIoRecord(int32_t operation, int32_t record) override;
    // The worker lines, then the datagrams dropped and the answers held back, when any.
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
    // Every record goes back to its idle queue; queued datagrams are dropped.
    void OnSocketClosed() override;

private:
    std::vector<ZnUdpReceiveContext> m_receives;
    std::vector<ZnUdpSendContext> m_sends;
    std::list<ZnPendingUdpDatagram> m_pending;
    size_t m_pendingBytes = 0;
    uint64_t m_droppedDatagrams = 0;
    ZnIntQueue m_idleSends;
    ZnIntQueue m_idleReceives;
    uint16_t m_boundPort = 0;
    std::unique_ptr<CZnOuterAddrAnalysisObject> m_outerAddrAnalysis;
    ZnUdpStreamHalfOpenTable m_halfOpen;
    std::mutex m_acceptLock;
    ZnUdpAnswerLedger m_answerLedger;
};
