#pragma once
// A reliable byte stream run over a UDP listener to one remote address. Its engine
// (virtual socket state, sequence state, segments, windows and timers) lives here and is
// used only under the stream's lock.
#include <cstdint>
#include <memory>
#include <string>

#include "net/ZnUdpStream.h"
#include "net/ZnUdpStreamTimerList.h"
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

    CZnWorkerConnection_UdpStream();
    ~CZnWorkerConnection_UdpStream() override;

    static std::u16string GetVirtualSocketStateName(int32_t state);

    // Stores a changed state with the tick time and marks the stream changed.
    void SetVirtualSocketState(int32_t state);
    int32_t GetVirtualSocketState() const { return m_engine->GetVirtualState(); }
    // Tick (ms) of the last change of the virtual socket state.
    uint32_t GetVirtualSocketStateTime() const { return m_engine->GetVirtualStateTime(); }

    // Not idle while the virtual state changed less than timeoutMs ago; otherwise
    // idle unless both an acknowledgement and data arrived within timeoutMs.
    bool IsIdle(int32_t timeoutMs) const;
    // Every queued byte has been acknowledged.
    bool IsAllAcknowledged() const { return m_engine->IsAllAcknowledged(); }

    // Whether a connect or an accept gave the stream its engine; packets and timers
    // leave a stream without one alone.
    bool HasEngine() const { return m_engineStarted; }
    ZnUdpStream& GetEngine() { return *m_engine; }
    const ZnUdpStream& GetEngine() const { return *m_engine; }
    // A fresh engine for a connect or an accept, sending through `send` to the remote
    // address under the stream's object index; with `timers`, the stream joins that
    // list whenever its engine runs.
    ZnUdpStream& ResetEngine(ZnUdpStream::SendPacket send, ZnUdpStreamTimerList* timers = nullptr);
    // Runs `work` on the engine; a virtual state that it moved marks the stream changed,
    // as SetVirtualSocketState does. What ran may leave work for the stream timers, so
    // the stream is on their list afterwards.
    template <class Work>
    void RunEngine(Work&& work)
    {
        const int32_t before = m_engine->GetVirtualState();
        work(*m_engine);
        if (m_engine->GetVirtualState() != before)
            MarkChanged();
        if (m_timers && !m_onTimers) {
            m_onTimers = true;
            m_timers->Join(GetObjectIndex());
        }
    }
    // After a timer pass: the stream leaves the timers' list when its engine has
    // nothing left for them. Under the stream's lock, as RunEngine.
    void LeaveTimersIfQuiet();

    // The peer's stream id, as the engine learnt it.
    uint32_t GetRemoteSessionIndex() const override { return m_engine->GetRemoteId(); }

    int32_t GetService() const { return m_service; }
    void SetService(int32_t service) { m_service = service; }

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    std::unique_ptr<ZnUdpStream> m_engine;
    bool m_engineStarted = false;
    ZnUdpStreamTimerList* m_timers = nullptr;
    bool m_onTimers = false;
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
