#pragma once
// TCP worker connections: the transmitting ones (outgoing and accepted) with their
// receive and send records, and the listener with its accept records.
#include <cstdint>
#include <list>
#include <vector>

#include "core/ZnIoBuffer.h"
#include "net/ZnWorkerConnection.h"

// The one receive outstanding on a TCP connection. A read that fills its room
// doubles the next one, up to kMaxReceiveSize; one that fills less than a quarter
// halves it, down to kReceiveSize. So an idle or chatty connection keeps a small
// buffer and a bulk transfer moves in large pieces, with fewer messages to its master.
struct ZnTcpReceiveContext : ZnIoRecord {
    static constexpr int32_t kReceiveSize = 16384;
    static constexpr int32_t kMaxReceiveSize = 262144;
    std::vector<uint8_t> data;   // the room of the outstanding read
    int32_t readSize = kReceiveSize;

    // The room of the next read (readSize bytes); storage far larger than it goes.
    uint8_t* PrepareRead();
    // Sizes the next read after one of `bytes`; false when the read claims more
    // than its room.
    bool CompleteRead(uint32_t bytes);
};

// The send side of a TCP connection; an outgoing connection also connects on it.
// Bytes before the send buffer's read position are sent.
struct ZnTcpSendContext : ZnIoRecord {
    // One write takes the send buffer and queued buffers up to about this many bytes.
    static constexpr size_t kMaxWriteBytes = 1024 * 1024;
    ZnIoBuffer sendBuffer;
    std::list<ZnIoBuffer> queue;
    int32_t sending = 0;

    // Counts `bytes` written from the send buffer on through the queue, in order:
    // drained queued buffers go, a partly written one keeps its rest unread.
    // Returns how many bytes it found to count (less only when the write claims
    // more than was to send).
    uint32_t ConsumeWritten(uint32_t bytes);
};

// One accept outstanding on a TCP listener, and the connection that will get the
// accepted socket.
struct ZnTcpIoContext : ZnIoRecord {
    uint32_t acceptedConnectionIndex = 0;
};

class CZnWorkerConnection_TcpTransmit : public CZnWorkerConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_TcpTransmit)

public:
    static constexpr int32_t kDefaultIdleTimeoutMs = 60000;

    // Idle when the latest of the state change, the last receive and the last send is
    // unset or at least timeoutMs / 1000 whole seconds ago.
    bool IsIdle(int32_t timeoutMs) const;

    ZnTcpReceiveContext& GetReceiveContext() { return m_receive; }
    ZnTcpSendContext& GetSendContext() { return m_send; }
    const ZnTcpSendContext& GetSendContext() const { return m_send; }
    std::vector<uint8_t>& GetRemoteAddress() { return m_remoteAddress; }
    std::vector<uint8_t>& GetLocalAddress() { return m_localAddress; }
    const std::vector<uint8_t>& GetRemoteAddress() const { return m_remoteAddress; }
    const std::vector<uint8_t>& GetLocalAddress() const { return m_localAddress; }
    int32_t GetIdleTimeout() const { return m_idleTimeoutMs; }
    void SetIdleTimeout(int32_t ms) { m_idleTimeoutMs = ms; }

    int32_t GetPendingIoCount() const override;
    int32_t GetUnsentByteCount() const override;
    ZnIoRecord* GetIoRecord(int32_t operation, int32_t record) override;
    // Also drops what was still to be sent: the socket that would send it is gone.
    void OnSocketClosed() override;

private:
    ZnTcpReceiveContext m_receive;
    ZnTcpSendContext m_send;
    std::vector<uint8_t> m_remoteAddress;
    std::vector<uint8_t> m_localAddress;
    int32_t m_idleTimeoutMs = kDefaultIdleTimeoutMs;
};

class CZnWorkerConnection_TcpActive : public CZnWorkerConnection_TcpTransmit {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_TcpActive)

public:
    static constexpr int32_t kDefaultConnectTimeoutMs = 15000;

    int32_t GetConnectTimeout() const { return m_connectTimeoutMs; }
    void SetConnectTimeout(int32_t ms) { m_connectTimeoutMs = ms; }
    // Tick (ms) at which the outstanding connect began.
    uint32_t GetConnectStartTime() const { return m_connectStartTime; }
    void SetConnectStartTime(uint32_t tick) { m_connectStartTime = tick; }

private:
    int32_t m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    uint32_t m_connectStartTime = 0;
};

class CZnWorkerConnection_TcpPassive : public CZnWorkerConnection_TcpTransmit {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_TcpPassive)

public:
    uint32_t GetListenerIndex() const { return m_listenerIndex; }
    void SetListenerIndex(uint32_t index) { m_listenerIndex = index; }
    int32_t GetService() const { return m_service; }
    void SetService(int32_t service) { m_service = service; }
    // A peer's connection was accepted into it; until then it only waits with a
    // posted accept of its listener.
    bool IsAccepted() const { return m_accepted; }
    void SetAccepted() { m_accepted = true; }

private:
    uint32_t m_listenerIndex = 0;
    int32_t m_service = 0;
    bool m_accepted = false;
};

class CZnWorkerConnection_TcpListen : public CZnWorkerConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_TcpListen)

public:
    static constexpr int32_t kAcceptCount = 5;
    static constexpr int32_t kBacklog = 10;

    std::vector<ZnTcpIoContext>& GetAcceptContexts() { return m_accepts; }
    const std::vector<ZnTcpIoContext>& GetAcceptContexts() const { return m_accepts; }
    uint16_t GetBoundPort() const { return m_boundPort; }
    void SetBoundPort(uint16_t port) { m_boundPort = port; }

    int32_t GetPendingIoCount() const override;
    ZnIoRecord* GetIoRecord(int32_t operation, int32_t record) override;
    void OnSocketClosed() override;

private:
    std::vector<ZnTcpIoContext> m_accepts;
    uint16_t m_boundPort = 0;
};
