#pragma once
// The one module thread that owns every socket of the process. Masters never touch
// sockets: they ask this thread by message to resolve, create, connect, send,
// disconnect and stop, and it tells them about accepted connections, received
// bytes and disconnects. Its I/O workers serve one completion port; timer threads
// run the connection command pass, the reliable-UDP timers, the rate counters and
// the outer-address analysis beside the message handlers, each change of a
// connection made under that connection's lock.
//
// The class is implemented in several files: ZnCommPoolThread.cpp (module,
// requests, timers, summary), ZnCommPoolThreadIo.cpp (completions and socket
// I/O), ZnCommPoolThreadCommand.cpp (the command machine), ZnCommPoolThreadOpen.cpp
// (opening a listener's socket), ZnCommPoolThreadListeners.cpp (listener settings
// and address information), ZnCommPoolThreadResolve.cpp (resolve threads and the
// address watcher) and ZnCommPoolThreadUdpStream.cpp (reliable UDP streams).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/ZnArray.h"
#include "core/ZnKadContactAddresses.h"
#include "net/ZnAcceptConnectionPolicy.h"
#include "net/ZnBaseCommModuleThread.h"
#include "net/ZnCompletionPort.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnOuterAddrAnalysisObject.h"
#include "net/ZnTrafficCounter.h"
#include "net/ZnUdpStreamTimerList.h"
#include "net/ZnWorkerConnectionGroup.h"

class CZnHookedThread;
class CZnListenConnectionHelper;
class CZnHostResolveThread;
class CZnNotifyAddrChangeThread;
class CZnParamMessage;
class CZnParamMessageWithBuffer;
class CZnWorkerConnection;
class CZnWorkerConnection_TcpActive;
class CZnWorkerConnection_TcpListen;
class CZnWorkerConnection_TcpPassive;
class CZnWorkerConnection_TcpTransmit;
class CZnWorkerConnection_UdpListen;
class CZnWorkerConnection_UdpStream;
class CZnWorkerConnection_UdpStreamActive;
class ZnByteBuffer;
struct ZnTcpSendContext;
struct ZnTcpReceiveContext;
struct ZnUdpReceiveContext;
struct ZnUdpSendContext;

class CZnCommPoolThread : public CZnBaseWorkerModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnCommPoolThread)

public:
    // The groups of groups, by index.
    enum GroupGroup : int32_t {
        GROUP_TCP_ACTIVE = 0,
        GROUP_TCP_PASSIVE = 1,
        GROUP_TCP_LISTEN = 2,
        GROUP_UDP_STREAM_ACTIVE = 3,
        GROUP_UDP_STREAM_PASSIVE = 4,
        GROUP_UDP_DATAGRAM_ACTIVE = 5,
        GROUP_UDP_DATAGRAM_PASSIVE = 6,
        GROUP_UDP_LISTEN = 7,
    };
    static constexpr int32_t kGroupGroupCount = 8;

    // The traffic counters, by index.
    enum Traffic : int32_t { TRAFFIC_UDP_RECEIVED = 0, TRAFFIC_UDP_SENT, TRAFFIC_TCP_RECEIVED, TRAFFIC_TCP_SENT };

    static constexpr int32_t TIMER_DELAY_SEND_ACK = 101;
    static constexpr int32_t TIMER_DELAY_SEND_DATA = 102;
    static constexpr int32_t TIMER_RETRANSMIT_UDP_PACKET = 103;
    static constexpr int32_t TIMER_PROCESS_CONNECTION_COMMAND = 104;
    static constexpr int32_t TIMER_ROLL_RATE_COUNTERS = 105;
    static constexpr int32_t TIMER_ANALYZE_OUTER_ADDRESS = 120;

    static constexpr int32_t kResolveThreadCount = 5;
    // Connect rate limit: connects that may wait at once, and that may begin per pass.
    static constexpr int32_t kMaxWaitingTcpConnects = 5;
    static constexpr int32_t kMaxWaitingUdpStreamConnects = 999;
    static constexpr int32_t kConnectsPerPass = 50;
    // What a resolve request gets when no resolve thread can take it.
    static constexpr int32_t kResolveUnavailableError = 10091;

    CZnCommPoolThread();
    ~CZnCommPoolThread() override;

    // --- module hooks ---
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    bool InternalStart() override;
    bool InternalStop() override;
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override;
    void InternalGetSummary(ZnStringList& lines) override;
    bool UsesTimerThread() override { return true; }

    // --- the command machine ---
    int32_t ProcessConnectionCommand() override;
    int32_t ProcessConnectionCommandIter(CZnBaseConnection* connection) override;
    virtual int32_t RunConnectionCommand(CZnWorkerConnection* connection);
    void CountWaitingConnections(CZnWorkerConnectionGroupGroup* groups);
    int32_t RunCommand_Standby(CZnWorkerConnection* connection);
    int32_t RunCommand_Accept(CZnWorkerConnection* connection);
    int32_t RunCommand_Connect(CZnWorkerConnection* connection);
    int32_t RunCommand_Disconnect(CZnWorkerConnection* connection);
    int32_t RunCommand_Delete(CZnWorkerConnection* connection);
    // The listener steps of COMMAND_LISTEN.
    int32_t RunCommand_Listen(CZnWorkerConnection* connection);
    // Under the connection's lock: close abortively, then the failure state of its
    // command and state.
    void HandleConnectionFailure(CZnWorkerConnection* connection);
    // Runs the connection's steps at once under its lock.
    void RunConnectionSteps(CZnWorkerConnection* connection);

    // --- reliable-UDP stream hooks of the command machine ---
    virtual void OnReceive_UdpListen(CZnWorkerConnection_UdpListen* listener, const uint8_t* data, int32_t length,
                                     const uint8_t* source, int32_t sourceLength);
    virtual void OnReceive_UdpStream(CZnWorkerConnection_UdpStream* stream);
    virtual void OnConnect_UdpStream(CZnWorkerConnection_UdpStream* stream, int32_t result);
    virtual void OnAccept_UdpStream(CZnWorkerConnection_UdpStream* stream, int32_t result);
    virtual void AppendConnectionGroupSummary(ZnStringList& lines, int32_t groupGroup, int32_t labelId);
    // Checks a stream connect request: 0 with the UDP listener to send through, or
    // the refusal (16 no listener serves the service and family, 39 refused
    // destination).
    int32_t CheckUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive* stream,
                                         const ZnConnectRequest& request, uint32_t& listenerIndex);
    // Starts a stream connect: the stream's starting sequence state and its first
    // ConnectRequest. False when nothing could be sent.
    bool StartUdpStreamConnect(CZnWorkerConnection_UdpStreamActive* stream);
    // Sends the ConnectRequest again.
    bool SendUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive* stream);
    bool SendUdpStreamDisconnectRequest(CZnWorkerConnection_UdpStream* stream);
    // DisconnectResponse with result 0 to the stream's peer.
    bool SendDisconnectResponse(CZnWorkerConnection_UdpStream* stream);
    // A passive stream was accepted or refused: it no longer counts against its
    // listener's bound of streams not yet accepted.
    void ForgetPendingAccept(CZnWorkerConnection_UdpStream* stream);

    // --- reliable UDP streams (datagram handling) ---
    bool InternalSendUdpMessage(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                                const uint8_t* address, int32_t addressLength);
    bool SendUdpMessageTo(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                          const std::vector<uint8_t>& address);
    void QueueUdpStreamData(CZnWorkerConnection_UdpStream* stream, ZnByteBuffer& data, uint32_t flags);
    void OnTimer_DelaySendAck();
    void OnTimer_DelaySendData();
    void OnTimer_RetransmitUdpPacket();
    // Whether the reliable-UDP passes (delayed acks, held data, retransmits) have
    // anything to look at: a stream on their list or on it within the last second,
    // or a stream left in a listener's not-yet-accepted table.
    bool HasUdpStreamWork();
    // The timer of one of those passes, held while they have nothing to look at;
    // null for another timer. A stream added, or one joining their list, releases all three.
    CZnHeldTimer* FindUdpStreamTimer(int32_t timerId);
    // The streams those passes visit: the ones whose engines ran since a pass last
    // found them quiet.
    ZnUdpStreamTimerList& GetStreamTimerList() { return m_streamTimerList; }
    void OnTimer_AnalyzeOuterAddress();
    // Steps the pool's counter by 5600: tick × 5600 + counter, modulo 2^32.
    uint32_t NextInitialSequenceNumber();

    // --- outer addresses (ZnCommPoolThreadOuterAddress.cpp) ---
    // Whether a handshake report of the address a peer sees us under is one to
    // record (see CZnOuterAddrAnalysisObject::IsReportToRecord), checked against
    // the local address lists the address watcher reported.
    bool IsOuterAddressReportToRecord(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                      std::span<const uint8_t> reported) const;
    // Files such a report under the listener's analysis (under the listener's lock)
    // when it is one to record. True when recorded.
    bool RecordOuterAddressReport(CZnWorkerConnection_UdpListen* listener, ZnOuterAddressReportKind kind,
                                  std::span<const uint8_t> peer, std::span<const uint8_t> reported);
    // Copies of the lists, each taken under the address lock.
    ZnSockAddrList GetOuterAddresses() const;
    ZnSockAddrList GetLocalAddresses() const;

    // --- listeners and address information ---
    bool LoadListeners();
    bool LoadListener(const std::u16string& section);
    // The listen address rule of the listener settings.
    static std::u16string ResolveListenAddress(const std::u16string& value, uint32_t servicesMask);
    // The first step of opening a listener: its address resolved once for all its
    // ports. The any-address, literals and "localhost" need no name service and give
    // STATE_LISTEN_REQUEST (or STATE_LISTEN_FAIL) at once; any other name is handed
    // to a resolve thread through this thread's queue, and the listener waits in
    // STATE_RESOLVE_WAIT for OnResolveHostResponse. Returns the listener's next state.
    int32_t StartListenAddressResolve(CZnWorkerConnection* listener);
    // The part of it that needs no name service: the listener's next state, or
    // nothing when its address is a name to look up.
    static std::optional<int32_t> ResolveListenAddressLocally(CZnListenConnectionHelper& helper);
    // The answer to a listener's resolve request (4113 with the listener's id).
    void OnResolveHostResponse(std::unique_ptr<CZnParamMessage> body);
    // Opens a listener's socket from its CZnListenConnectionHelper (at the address
    // resolved before; a listener opened directly, with none, may only name the
    // any-address, a literal or "localhost"): the first port of
    // its range that binds (and, for TCP, listens with five accepts posted; for UDP,
    // with its records prepared). Under the listener's lock. False leaves it closed.
    bool OpenListener(CZnWorkerConnection* listener);
    // The address this node's peer listeners of `family` (2 or 23) are all bound to,
    // from which its outgoing TCP connections leave, so that peers see the address
    // they reach it at. Empty (the system chooses) when one of them takes the
    // any-address, when they are bound to different addresses or when none listens.
    std::vector<uint8_t> GetOwnSourceAddress(int32_t family);
    // Binds an outgoing TCP socket that will connect to `remote` to that address of
    // the remote's family, when there is one (a loopback address only for a remote on
    // the loopback). False when the bind fails (the address is no longer one of this
    // computer's): the connection fails rather than leave from another address than
    // the one the node was told to use, and the failure is written to the debug dump
    // once while it lasts.
    bool BindToOwnSourceAddress(ZnPortSocket& socket, std::span<const uint8_t> remote);
    // Posts the accept of record `record` with a new CZnWorkerConnection_TcpPassive.
    bool PostTcpAccept(CZnWorkerConnection_TcpListen* listener, int32_t record);

    // --- completion port and socket I/O ---
    static int WorkerThread_InitInstance(void* context, CZnHookedThread* thread);
    void ProcessIoNotifications();
    // False ends the worker.
    bool ProcessIoNotificationIter();
    bool ProcessIoNotificationIter_Running();
    // One dequeued completion, dispatched by its operation; false ends the worker.
    bool ProcessIoCompletion(ZnIoCompletion& completion);
    void ProcessIoNotification_TcpAccept(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    void ProcessIoNotification_TcpConnect(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    void ProcessIoNotification_TcpRead(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    void ProcessIoNotification_TcpWrite(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    void ProcessIoNotification_UdpRead(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    void ProcessIoNotification_UdpWrite(CZnWorkerConnection* connection, ZnIoCompletion& completion);
    bool PostTcpReceive(ZnTcpReceiveContext& record, CZnWorkerConnection_TcpTransmit* connection);
    bool PostTcpSend(ZnTcpSendContext& record, CZnWorkerConnection_TcpTransmit* connection);
    // Counts `bytes` written from the send record as sent by the connection.
    void CountTcpWritten(CZnWorkerConnection_TcpTransmit* transmit, ZnTcpSendContext& record, uint32_t bytes);
    // After a write: posts the next one for what is left, or ends the sending when
    // nothing is. False when the write could not be posted.
    bool ContinueTcpSend(ZnTcpSendContext& record, CZnWorkerConnection_TcpTransmit* connection);
    bool PostUdpSend(ZnUdpSendContext& record, CZnWorkerConnection_UdpListen* listener);
    bool PostUdpReceive(ZnUdpReceiveContext& record, CZnWorkerConnection_UdpListen* listener);
    bool InternalSendTcpBuffer(CZnWorkerConnection_TcpTransmit* connection, ZnTcpSendContext& record,
                               ZnByteBuffer& data);
    bool InternalSendUdpBuffer(CZnWorkerConnection_UdpListen* listener, const ZnByteBuffer& data,
                               const uint8_t* address, int32_t addressLength);
    void HandleUdpReceive(CZnWorkerConnection* connection, const uint8_t* data, int32_t length,
                          const uint8_t* source, int32_t sourceLength);
    void CloseConnectionSocket(bool graceful, bool wait, CZnWorkerConnection* connection);

    // --- requests ---
    void OnResolveHostRequest(std::unique_ptr<CZnParamMessage> body);
    // Hands the request to the resolve thread with the fewest pending lookups; false
    // (the body left with the caller) when no resolve thread runs.
    bool ForwardResolveHostRequest(std::unique_ptr<CZnParamMessage>& body);
    void OnRegisterAcceptConnectionPolicyRequest(std::unique_ptr<CZnParamMessage> body);
    void OnAcceptUdpStreamConnectionResponse(std::unique_ptr<CZnParamMessage> body);
    void OnCreateConnectionRequest(std::unique_ptr<CZnParamMessage> body);
    void OnConnectRequest(std::unique_ptr<CZnParamMessage> body);
    void OnDisconnectRequest(std::unique_ptr<CZnParamMessage> body);
    void OnSendUdpStreamBufferRequest(std::unique_ptr<CZnParamMessage> body);
    void OnStopConnectionRequest(std::unique_ptr<CZnParamMessage> body);
    void OnNotifyAddrChangedRequest(std::unique_ptr<CZnParamMessage> body);
    void OnUpdateKadLocalContactAddressesRequest(std::unique_ptr<CZnParamMessage> body);
    void OnSendTcpBufferRequest(std::unique_ptr<CZnParamMessage> body);
    void OnAcceptTcpConnectionResponse(std::unique_ptr<CZnParamMessage> body);
    void OnRetrieveUnicastTransportRequest(std::unique_ptr<CZnParamMessage> body);
    void OnSetConnectionParametersRequest(std::unique_ptr<CZnParamMessage> body);
    // 4410: answered with 4411 once no listener is in its first listen steps.
    void OnListListenersRequest(std::unique_ptr<CZnParamMessage> body);
    void AnswerListenerReports();

    // --- start and stop ---
    void ProbeIpVersions();
    // The resolve threads and the address watcher.
    bool StartHelperThreads();
    void StopHelperThreads();
    void OnTimer_RollRateCounters();

    // --- accept policies (safe to read while the module thread appends) ---
    void AddAcceptPolicy(const ZnAcceptConnectionPolicy& policy);
    // The first policy that `match` accepts, copied into `out`.
    template <class Match>
    bool FindAcceptPolicy(Match&& match, ZnAcceptConnectionPolicy& out) const {
        std::shared_lock<std::shared_mutex> guard(m_policyLock);
        for (const ZnAcceptConnectionPolicy& policy : m_acceptPolicies)
            if (match(policy)) {
                out = policy;
                return true;
            }
        return false;
    }
    int32_t GetAcceptPolicyCount() const;

    // --- access ---
    CZnWorkerConnectionGroupGroup& GetGroupGroup(int32_t index) { return *m_groupGroups[size_t(index)]; }
    ZnCompletionPort* GetCompletionPort() const { return m_port.get(); }
    ZnTrafficCounter& GetTraffic(int32_t index) { return m_traffic[size_t(index)]; }
    // Counts bytes moved; the first after a quiet spell releases the roll timer.
    void CountTraffic(int32_t index, uint32_t bytes);
    // Whether the counters have nothing to roll: no bytes this second or the last.
    bool IsTrafficQuiet() const;
    bool IsRollTimerHeld() const { return m_rollTimer.IsHeld(); }
    int32_t GetIoWorkerCount() const { return static_cast<int32_t>(m_ioWorkers.size()); }
    // Whether this module is running (state 2).
    bool IsRunning() const;
    // Whether the global module runs, which the notifying steps wait for.
    static bool IsGlobalModuleRunning();
    // Finds a connection by its object index, pinned for the life of the pin.
    static CZnWorkerConnection* PinConnection(uint32_t index);
    // Adds a new connection to a group of groups (pinned once for the group);
    // `counted` as CZnBaseConnectionGroupGroup::AddConnection takes it.
    CZnWorkerConnection* AddConnection(int32_t groupGroup, CZnWorkerConnection* connection, bool counted = true);

private:
    // Posts a new notify for the connection's master; false when it has none.
    bool PostToMaster(CZnWorkerConnection* connection, uint32_t messageId, std::unique_ptr<CZnParamMessage> body);
    // Counts a received buffer on its way to the master in the node's backlog; false
    // when the connection has more waiting there than its share, to be closed.
    bool HoldReceiveBacklog(CZnWorkerConnection* connection, CZnParamMessageWithBuffer& body);

    int32_t m_socketLibraryStarted = 0;
    std::unique_ptr<ZnCompletionPort> m_port;
    std::atomic<uint32_t> m_initialSequenceCounter{0};
    std::array<CZnHeldTimer, 3> m_udpStreamTimers{CZnHeldTimer(TIMER_DELAY_SEND_ACK),
                                                  CZnHeldTimer(TIMER_DELAY_SEND_DATA),
                                                  CZnHeldTimer(TIMER_RETRANSMIT_UDP_PACKET)};
    ZnUdpStreamTimerList m_streamTimerList{[this] {
        for (CZnHeldTimer& timer : m_udpStreamTimers)
            timer.Release();
    }};
    // Held while the traffic counters are quiet.
    CZnHeldTimer m_rollTimer{platform::UINT_PTR(TIMER_ROLL_RATE_COUNTERS)};
    std::array<std::unique_ptr<CZnWorkerConnectionGroupGroup>, kGroupGroupCount> m_groupGroups;
    mutable std::shared_mutex m_policyLock;
    std::vector<ZnAcceptConnectionPolicy> m_acceptPolicies;
    std::vector<CZnHookedThread*> m_ioWorkers;
    std::vector<CZnHostResolveThread*> m_resolveThreads;
    CZnNotifyAddrChangeThread* m_addressWatcher = nullptr;
    std::mutex m_listenerReportLock;
    std::vector<uint32_t> m_listenerReportWaiters;  // reply threads of 4410
    std::atomic<int32_t> m_addressesChanged{0};
    std::atomic<int64_t> m_addressesChangedTime{0};
    std::atomic<int32_t> m_outerAddressesChanged{0};
    std::atomic<int32_t> m_sourceBindError{0};  // of the last bind to the own source address, 0 after a success
    ZnKadContactAddresses m_localAddresses;
    // The local lists of the address watcher and the outer list of the analysis:
    // read and written only under this lock, which is taken last (no other lock is
    // taken while it is held).
    mutable std::mutex m_addressLock;
    ZnSockAddrList m_localAddresses4And6;  // the IPv4 list, then the IPv6 list
    ZnSockAddrList m_outerAddresses;
    std::array<ZnTrafficCounter, 4> m_traffic;
};
