#pragma once
// A reliable byte stream run over a UDP listener to one remote address: its
// virtual socket state and the two packet groups that carry its sequence state.
#include <cstdint>
#include <string>

#include "net/ZnUdpPacketGroup.h"
#include "net/ZnWorkerConnectionUdp.h"

class CZnWorkerConnection_UdpStream : public CZnWorkerConnection_UdpTransmit {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpStream)

public:
    enum VirtualSocketState : int32_t {
        VIRTUAL_SOCKET_STATE_INIT = 0,
        VIRTUAL_SOCKET_STATE_CLOSED = 1,
        VIRTUAL_SOCKET_STATE_SYN_SENT = 2,
        VIRTUAL_SOCKET_STATE_SYN_RECEIVED = 3,
        VIRTUAL_SOCKET_STATE_ESTABLISHED = 4,
        VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE = 5,
        VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE = 6,
        VIRTUAL_SOCKET_STATE_LAST_ACK = 7,
        VIRTUAL_SOCKET_STATE_FIN_WAIT_1 = 8,
        VIRTUAL_SOCKET_STATE_FIN_WAIT_2 = 9,
        VIRTUAL_SOCKET_STATE_CLOSING = 10,
        VIRTUAL_SOCKET_STATE_TIME_WAIT = 11,
    };
    static constexpr int32_t kVirtualSocketStateCount = 12;

    static std::u16string GetVirtualSocketStateName(int32_t state);

    // Stores a changed state with the tick time and marks the stream changed.
    void SetVirtualSocketState(int32_t state);
    int32_t GetVirtualSocketState() const { return m_virtualSocketState; }
    // Tick (ms) of the last change of the virtual socket state.
    uint32_t GetVirtualSocketStateTime() const { return m_virtualSocketStateTime; }

    // Not idle while the virtual state changed less than timeoutMs ago; otherwise
    // idle unless both an acknowledgement and data arrived within timeoutMs.
    bool IsIdle(int32_t timeoutMs) const;

    CZnUdpPacketGroup_InStream& GetReceiveSide() { return m_receiveSide; }
    CZnUdpPacketGroup_OutStream& GetSendSide() { return m_sendSide; }
    const CZnUdpPacketGroup_InStream& GetReceiveSide() const { return m_receiveSide; }
    const CZnUdpPacketGroup_OutStream& GetSendSide() const { return m_sendSide; }
    int32_t GetService() const { return m_service; }
    void SetService(int32_t service) { m_service = service; }

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    int32_t m_virtualSocketState = VIRTUAL_SOCKET_STATE_INIT;
    uint32_t m_virtualSocketStateTime = 0;
    CZnUdpPacketGroup_InStream m_receiveSide;
    CZnUdpPacketGroup_OutStream m_sendSide;
    int32_t m_service = 0;
};

class CZnWorkerConnection_UdpStreamActive : public CZnWorkerConnection_UdpStream {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpStreamActive)

public:
    static constexpr int32_t kDefaultConnectTimeoutMs = 15000;
    static constexpr int32_t kFirstRetryIntervalMs = 3000;

    int32_t m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    uint32_t m_connectStartTime = 0;      // tick
    uint32_t m_lastConnectRequestTime = 0; // tick
    int32_t m_retryIntervalMs = 0;
};

class CZnWorkerConnection_UdpStreamPassive : public CZnWorkerConnection_UdpStream {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection_UdpStreamPassive)
};
