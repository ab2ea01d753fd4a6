// The comm pool as a module: its start and stop, message map, timers, accept
// policies, the small requests it answers itself, summary and dump.
#include "net/ZnCommPoolThread.h"
#include "net/ZnParamMessageWithListenerList.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnHookedThread.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnStringUtils.h"
#include "net/ZnObjectPin.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdpStream.h"

ZN_IMPLEMENT_DYNCREATE(CZnCommPoolThread, CZnBaseWorkerModuleThread)

namespace {

// String ids of the summary.
constexpr int32_t kIpVersionLabel = 10057;
// A pattern filled with two numbers: the connections held now, then those ever added.
constexpr int32_t kAddUpText = 10059;
constexpr int32_t kSentTcpBytes = 10067;
constexpr int32_t kReceivedTcpBytes = 10068;
constexpr int32_t kSentUdpBytes = 10069;
constexpr int32_t kReceivedUdpBytes = 10070;
constexpr int32_t kTcpSendingSpeed = 10071;
constexpr int32_t kTcpReceivingSpeed = 10072;
constexpr int32_t kUdpSendingSpeed = 10073;
constexpr int32_t kUdpReceivingSpeed = 10074;

// Summary rows of the groups of groups, in the order shown.
struct GroupRow {
    // Index into m_groupGroups, one of the module's GROUP_ values.
    int32_t groupGroup;
    int32_t labelId;
};
// The label ids do not rise with the rows, so each row names its own; moving a row changes the
// display order and nothing else.
constexpr GroupRow kGroupRows[] = {
    {CZnCommPoolThread::GROUP_TCP_LISTEN, 10061},
    {CZnCommPoolThread::GROUP_TCP_ACTIVE, 10058},
    {CZnCommPoolThread::GROUP_TCP_PASSIVE, 10060},
    {CZnCommPoolThread::GROUP_UDP_LISTEN, 10066},
    {CZnCommPoolThread::GROUP_UDP_STREAM_ACTIVE, 10062},
    {CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE, 10063},
    {CZnCommPoolThread::GROUP_UDP_DATAGRAM_ACTIVE, 10064},
    {CZnCommPoolThread::GROUP_UDP_DATAGRAM_PASSIVE, 10065},
};

// The standard library may answer 0 when it cannot tell the count; InternalStart treats that as a
// reason not to start.
int32_t ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return static_cast<int32_t>(count);
}

// Tells whether the system will open a stream socket of this family. It connects to nothing, so
// true does not mean that a peer can be reached over that family.
bool CanOpenStreamSocket(int domain) {
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// Creates the groups of groups up front, so the code that indexes m_groupGroups can use an entry
// without a null test, even before the start.
CZnCommPoolThread::CZnCommPoolThread() {
    for (auto& groups : m_groupGroups)
        groups = std::make_unique<CZnWorkerConnectionGroupGroup>();
    // The classes this module makes by name.
    CZnWorkerConnection::GetThisClass();
    CZnWorkerConnection_TcpActive::GetThisClass();
    CZnWorkerConnection_TcpListen::GetThisClass();
    CZnWorkerConnection_TcpPassive::GetThisClass();
    CZnWorkerConnection_UdpDatagramPassive::GetThisClass();
    CZnWorkerConnection_UdpListen::GetThisClass();
    CZnWorkerConnection_UdpStreamActive::GetThisClass();
    CZnWorkerConnection_UdpStreamPassive::GetThisClass();
    CZnWorkerConnection_UdpTransmit::GetThisClass();
    CZnHookedThread::GetThisClass();
    CZnCustomThread::GetThisClass();
}

// Also cleans up after a start that failed halfway, since the port and the workers made so far
// stay in their members. A finished InternalStop has emptied both, so it does not run twice.
// Within a destructor virtual calls reach no further than this class, so a derived class must do
// its own stopping earlier.
CZnCommPoolThread::~CZnCommPoolThread() {
    // A module deleted without its stop still ends its threads and sockets first.
    if (m_port || !m_ioWorkers.empty())
        InternalStop();
    // Connections that never saw a stop give up the groups' pins before they go.
    for (auto& groups : m_groupGroups)
        ClearConnectionGroups(groups.get(), true, true);
}

// Maps a message id to a handler, then takes the body out of wParam in one place and gives it to
// that handler. A handler owns its body: it either posts it on as the reply or lets it be
// destroyed on return. A new request needs just a case here and a handler of the same signature.
bool CZnCommPoolThread::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                             platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    using Handler = void (CZnCommPoolThread::*)(std::unique_ptr<CZnParamMessage>);
    Handler handler = nullptr;
    switch (message) {
    case MSG_RESOLVE_HOST_REQUEST: handler = &CZnCommPoolThread::OnResolveHostRequest; break;
    case MSG_RESOLVE_HOST_RESPONSE: handler = &CZnCommPoolThread::OnResolveHostResponse; break;
    case MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST:
        handler = &CZnCommPoolThread::OnRegisterAcceptConnectionPolicyRequest;
        break;
    case MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE:
        handler = &CZnCommPoolThread::OnAcceptUdpStreamConnectionResponse;
        break;
    case MSG_CREATE_CONNECTION_REQUEST: handler = &CZnCommPoolThread::OnCreateConnectionRequest; break;
    case MSG_CONNECT_REQUEST: handler = &CZnCommPoolThread::OnConnectRequest; break;
    case MSG_DISCONNECT_REQUEST: handler = &CZnCommPoolThread::OnDisconnectRequest; break;
    case MSG_SEND_UDP_STREAM_BUFFER_REQUEST: handler = &CZnCommPoolThread::OnSendUdpStreamBufferRequest; break;
    case MSG_STOP_CONNECTION_REQUEST: handler = &CZnCommPoolThread::OnStopConnectionRequest; break;
    case MSG_NOTIFY_ADDR_CHANGED_REQUEST: handler = &CZnCommPoolThread::OnNotifyAddrChangedRequest; break;
    case MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST:
        handler = &CZnCommPoolThread::OnUpdateKadLocalContactAddressesRequest;
        break;
    case MSG_SEND_TCP_BUFFER_REQUEST: handler = &CZnCommPoolThread::OnSendTcpBufferRequest; break;
    case MSG_ACCEPT_TCP_CONNECTION_RESPONSE: handler = &CZnCommPoolThread::OnAcceptTcpConnectionResponse; break;
    case MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST:
        handler = &CZnCommPoolThread::OnRetrieveUnicastTransportRequest;
        break;
    case MSG_SET_CONNECTION_PARAMETERS_REQUEST:
        handler = &CZnCommPoolThread::OnSetConnectionParametersRequest;
        break;
    case MSG_LIST_LISTENERS_REQUEST: handler = &CZnCommPoolThread::OnListListenersRequest; break;
    // Left before the body is taken, so the base class still finds it in wParam.
    default:
        return CZnBaseWorkerModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    // A known message counts as handled even when its body is missing, so it does not go on to the
    // base class.
    result = 0;
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    if (!body) {
        ZN_DEBUG_FLAG("comm pool request without a body");
        return true;
    }
    (this->*handler)(std::move(body));
    return true;
}

// Runs the pass that belongs to the timer, then lets the stream and rate timers go to sleep if
// there is nothing left for them. Work that arrives later has to release them: AddConnection does
// so for streams and CountTraffic for the rates.
platform::LRESULT CZnCommPoolThread::OnTimer(platform::UINT message, platform::UINT_PTR timerId,
                                             platform::LPARAM lParam, bool& handled) {
    handled = true;
    switch (static_cast<int32_t>(timerId)) {
    case TIMER_DELAY_SEND_ACK:
    case TIMER_DELAY_SEND_DATA:
    case TIMER_RETRANSMIT_UDP_PACKET:
        // The three stream passes are skipped while the module is not in its running state, but
        // the idle test below still takes place.
        if (IsRunning()) {
            if (static_cast<int32_t>(timerId) == TIMER_DELAY_SEND_ACK)
                OnTimer_DelaySendAck();
            else if (static_cast<int32_t>(timerId) == TIMER_DELAY_SEND_DATA)
                OnTimer_DelaySendData();
            else
                OnTimer_RetransmitUdpPacket();
        }
        // With no stream these passes find nothing: the timer does not wake its
        // thread until a stream is added.
        FindUdpStreamTimer(int32_t(timerId))->HoldWhileIdle([this] { return !HasUdpStreamWork(); });
        return 0;
    case TIMER_PROCESS_CONNECTION_COMMAND: ProcessConnectionCommand(); return 0;
    // The counters are rolled before the quiet test, so the decision to hold the timer rests on
    // the values that the summary will show from then on.
    case TIMER_ROLL_RATE_COUNTERS:
        OnTimer_RollRateCounters();
        m_rollTimer.HoldWhileIdle([this] { return IsTrafficQuiet(); });
        return 0;
    case TIMER_ANALYZE_OUTER_ADDRESS: OnTimer_AnalyzeOuterAddress(); return 0;
    default: handled = false; return CZnBaseWorkerModuleThread::OnTimer(message, timerId, lParam, handled);
    }
}

// Brings up the port, the workers, the helper threads, the listeners and the timers in that order.
// A failure returns false without undoing the earlier steps; what was made stays in the members
// for InternalStop or the destructor to end.
bool CZnCommPoolThread::InternalStart() {
    if (!CZnBaseWorkerModuleThread::InternalStart())
        return false;
    // Sockets need no library start here; the flag keeps the record of it.
    m_socketLibraryStarted = 1;
    ProbeIpVersions();

    const int32_t processors = ProcessorCount();
    // A port or workers left from an earlier start would be lost or mixed with the new ones, so a
    // stop must have cleared them first.
    if (m_port || processors <= 0 || !m_ioWorkers.empty()) {
        ZN_DEBUG_FLAG("comm pool start with a port, workers or no processors");
        return false;
    }
    m_port = std::make_unique<ZnCompletionPort>();
    // Four workers for each processor and four more: 1 processor gives 8 threads, 8 processors
    // give 36.
    const int32_t workerCount = 4 * processors + 4;
    for (int32_t i = 0; i < workerCount; ++i) {
        auto* worker = new CZnHookedThread;
        worker->SetHooks(this, &CZnCommPoolThread::WorkerThread_InitInstance, nullptr);
        // The thread starts suspended so that it is in m_ioWorkers before it runs. One that fails
        // to start is deleted without being listed, so the list holds started threads alone and
        // its size can be given to EndWorkers.
        if (!worker->StartThread(0, CZnBaseThread::START_SUSPENDED)) {
            delete worker;
            return false;
        }
        m_ioWorkers.push_back(worker);
        worker->Resume();
    }
    if (!StartHelperThreads())
        return false;
    if (!LoadListeners())
        return false;
    // Timers come last, so a start that fails at the helper threads or the listeners has set none
    // of these.
    SetTimer(TIMER_DELAY_SEND_ACK, 200);
    SetTimer(TIMER_DELAY_SEND_DATA, 100);
    SetTimer(TIMER_RETRANSMIT_UDP_PACKET, 500);
    SetTimer(TIMER_PROCESS_CONNECTION_COMMAND, 500);
    SetTimers({{TIMER_ROLL_RATE_COUNTERS, 1000}, {TIMER_ANALYZE_OUTER_ADDRESS, 5000}});
    return true;
}

// Goes down in the order that use demands: threads first, then sockets, then the completions still
// due, then the connections, and the port once nothing refers to it. The checks on m_port let it
// run after a start that failed before the port was made.
bool CZnCommPoolThread::InternalStop() {
    // The workers are told to end before the loop below waits for them; their number is read here
    // while the list is still full.
    if (m_port)
        m_port->EndWorkers(m_ioWorkers.size());
    DestroyTimerThreads();
    // The thread is stopped before its object is deleted, since a running thread would still use
    // that object.
    for (CZnHookedThread* worker : m_ioWorkers) {
        worker->StopThread();
        delete worker;
    }
    m_ioWorkers.clear();
    StopHelperThreads();
    DoGarbageCollect();

    // Every socket is closed, so every operation still outstanding completes as
    // aborted; the drain runs those completions to nothing before any connection
    // is deleted, and no worker is left to see them.
    for (auto& groups : m_groupGroups)
        groups->ForEachConnection<CZnWorkerConnection>(
            [&](CZnWorkerConnection* connection) { CloseConnectionSocket(true, false, connection); });
    if (m_port)
        m_port->Drain();
    m_socketLibraryStarted = 0;
    for (auto& groups : m_groupGroups)
        ClearConnectionGroups(groups.get(), true, true);
    // The port goes after the groups are cleared, so it outlives the connections whose operations
    // were bound to it.
    m_port.reset();
    return CZnBaseWorkerModuleThread::InternalStop();
}

// Tries both families and stores the two answers under one write lock, so a reader such as the
// summary does not see one new answer beside an old one.
void CZnCommPoolThread::ProbeIpVersions() {
    ZnAppProfile& profile = GetAppProfile();
    CZnScopedLock guard = profile.LockForWriting();
    profile.SetIpv4Available(CanOpenStreamSocket(AF_INET));
    profile.SetIpv6Available(CanOpenStreamSocket(AF_INET6));
}

// Moves all the counters on in the same pass, so the speeds in the summary cover the same span of
// time.
void CZnCommPoolThread::OnTimer_RollRateCounters() {
    for (ZnTrafficCounter& counter : m_traffic)
        counter.Roll();
}

// The bytes are added before the timer is released. The other way round, the timer could wake,
// find the counters still quiet and be held again with these bytes not yet rolled.
void CZnCommPoolThread::CountTraffic(int32_t index, uint32_t bytes) {
    m_traffic[size_t(index)].Add(bytes);
    m_rollTimer.Release();
}

// Both values have to be zero. The summary shows the last second as the speed, so holding the
// timer while that value is above zero would leave an old speed on display after traffic has
// ended.
bool CZnCommPoolThread::IsTrafficQuiet() const {
    for (const ZnTrafficCounter& counter : m_traffic)
        if (counter.GetCurrentSecond() != 0 || counter.GetLastSecond() != 0)
            return false;
    return true;
}

bool CZnCommPoolThread::IsRunning() const { return GetState() == kRunning; }

bool CZnCommPoolThread::IsGlobalModuleRunning() { return GetGlobalModuleThread().GetState() == kRunning; }

// Index 0 stands for no connection and is not looked up. The class passed to the table limits the
// result to worker connections, which the static_cast relies on.
CZnWorkerConnection* CZnCommPoolThread::PinConnection(uint32_t index) {
    if (index == 0)
        return nullptr;
    return static_cast<CZnWorkerConnection*>(CZnObjectIndexTable::Global().Lookup(
        nullptr, index, CZnWorkerConnection::GetThisClass(), false, true));
}

// Returns the connection itself on success and null when the group refuses it, so a caller can add
// and test in one expression.
CZnWorkerConnection* CZnCommPoolThread::AddConnection(int32_t groupGroup, CZnWorkerConnection* connection,
                                                     bool counted) {
    if (!m_groupGroups[size_t(groupGroup)]->AddConnection(connection, CZnWorkerConnectionGroup::GetThisClass(),
                                                          counted))
        return nullptr;
    // Released after the add, so a timer that wakes at once can find the new stream. The other
    // groups give these timers no work and leave them held.
    if (groupGroup == GROUP_UDP_STREAM_ACTIVE || groupGroup == GROUP_UDP_STREAM_PASSIVE)
        for (CZnHeldTimer& timer : m_udpStreamTimers)
            timer.Release();
    return connection;
}

// Takes over the body in both outcomes: with no master thread it is destroyed on return, so a
// caller cannot send it elsewhere after a false result.
bool CZnCommPoolThread::PostToMaster(CZnWorkerConnection* connection, uint32_t messageId,
                                     std::unique_ptr<CZnParamMessage> body) {
    if (connection->GetMasterThread() == 0) {
        ZN_DEBUG_FLAG("notify for a connection without a master");
        return false;
    }
    return PostProtocolMessage(connection->GetMasterThread(), messageId, std::move(body));
}

// --- accept policies ---

void CZnCommPoolThread::AddAcceptPolicy(const ZnAcceptConnectionPolicy& policy) {
    std::unique_lock<std::shared_mutex> guard(m_policyLock);
    // Grows the list by its own rule: room for 1 at first, then 4, then double, so 4 becomes 8 and
    // 8 becomes 16. Growth moves the stored policies, so no pointer to one may be kept after the
    // lock is released.
    if (m_acceptPolicies.size() == m_acceptPolicies.capacity())
        m_acceptPolicies.reserve(m_acceptPolicies.empty() ? 1 : std::max<size_t>(4, 2 * m_acceptPolicies.size()));
    m_acceptPolicies.push_back(policy);
}

// A shared lock lets several readers in at once; the count may be out of date as soon as it is
// returned.
int32_t CZnCommPoolThread::GetAcceptPolicyCount() const {
    std::shared_lock<std::shared_mutex> guard(m_policyLock);
    return static_cast<int32_t>(m_acceptPolicies.size());
}

// Turns the request into its own reply: the result is added to the same body, so the sender gets
// its parameters back with it. A request without a required key is dropped with a debug report and
// gets no reply.
void CZnCommPoolThread::OnRegisterAcceptConnectionPolicyRequest(std::unique_ptr<CZnParamMessage> body) {
    ZnAcceptConnectionPolicy policy;
    int32_t missingKey = 0;
    if (!ReadRegisterAcceptPolicyRequest(*body, policy, &missingKey)) {
        ZN_DEBUG_FLAG("accept policy without a required key");
        return;
    }
    AddAcceptPolicy(policy);
    AddRegisterAcceptPolicyResult(*body);
    PostProtocolMessage(policy.masterThread, MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE, std::move(body));
}

// --- small requests ---

void CZnCommPoolThread::OnResolveHostRequest(std::unique_ptr<CZnParamMessage> body) {
    // The body goes by reference, so there are three outcomes: true means it was forwarded, false
    // with an empty body means it is gone, and false with the body still here leads to the answer
    // below.
    if (ForwardResolveHostRequest(body) || !body)
        return;
    // No resolve thread took it: the master still gets its answer.
    ZnResolveHostRequest request;
    // Without a reply thread there is nowhere to send even a failure, so the request ends here.
    if (!ReadResolveHostRequest(*body, request) || request.replyThread == 0) {
        ZN_DEBUG_FLAG("resolve request without a reply thread");
        return;
    }
    // Answers as a failed lookup with no addresses. The request's own parameters stay in the body,
    // so the master can match the answer to its connection.
    AddResolveHostResult(*body, false, {}, kResolveUnavailableError);
    PostProtocolMessage(request.replyThread, MSG_RESOLVE_HOST_RESPONSE, std::move(body));
}

// Looks for the first listener that offers the wanted service and replies with its URL. If none
// fits, the reply still goes out, with a null URL as the result.
void CZnCommPoolThread::OnRetrieveUnicastTransportRequest(std::unique_ptr<CZnParamMessage> body) {
    std::u16string url;
    GetGroupGroup(GROUP_TCP_LISTEN).ForEachConnection<CZnWorkerConnection_TcpListen>(
        [&](CZnWorkerConnection_TcpListen* listener) {
            // The listener needs a helper, service bit 8 and the listening state: a mask of 12
            // passes, since 12 & 8 is 8, while 7 does not. Returning true goes on to the next
            // listener, and the false further down ends the search.
            CZnListenConnectionHelper* helper = listener->GetListenHelper();
            if (!helper || (helper->m_servicesMask & 8) == 0 ||
                listener->GetState() != CZnWorkerConnection::STATE_LISTENING)
                return true;
            // A listener bound to one address is reached there, not on the loopback.
            if (helper->m_ipVersion != 4 && helper->m_ipVersion != 6)
                return true;
            const std::u16string host = LocalClientHost(helper->m_ipVersion, helper->m_listenAddress);
            // Uses the port the listener is bound to at this moment, not one from its settings.
            url = FormatString(u"http://%s:%d", host.c_str(), static_cast<int32_t>(listener->GetBoundPort()));
            return false;
        });
    AddRetrieveUnicastTransportResult(*body, url.empty() ? nullptr : &url);
    // A reply window takes precedence: when both reply addresses are present, the thread gets
    // nothing.
    if (body->HasParam(PARAM_REPLY_WINDOW)) {
        // Read before the release below, which leaves body null.
        const auto window = static_cast<platform::HWND>(body->GetParamUInt(PARAM_REPLY_WINDOW));
        CZnParamMessage* raw = body.release();
        // A window message carries just a number, so the body is kept in the table and its handle
        // is posted. Once the post succeeds, the receiver has to take it out.
        const int32_t handle = GetMessageObjectTable().Store(raw);
        // Settles who deletes the body when it cannot be delivered. A handle of 0 means that it
        // was not stored, so no post is tried and raw is deleted; with handle 7 and a failed post,
        // it is taken back out of the table and then deleted.
        if (handle <= 0 || !CZnBaseThread::PostToWindow(window, MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE,
                                                        static_cast<platform::WPARAM>(handle)))
            delete (handle > 0 ? GetMessageObjectTable().Take(handle) : raw);
        return;
    }
    if (body->HasParam(PARAM_REPLY_THREAD)) {
        // Read into a local first, because the order in which call arguments are evaluated is not
        // fixed and the body is moved in the same call.
        const uint32_t thread = body->GetParamUInt(PARAM_REPLY_THREAD);
        PostProtocolMessage(thread, MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE, std::move(body));
        return;
    }
    ZN_DEBUG_FLAG("unicast transport request without a reply address");
}

void CZnCommPoolThread::OnSetConnectionParametersRequest(std::unique_ptr<CZnParamMessage> body) {
    uint32_t id = 0;
    if (!ReadWorkerConnectionId(*body, id))
        return;
    ZnObjectPin<CZnWorkerConnection> connection(id);
    if (!connection) {
        ZN_DEBUG_FLAG("connection parameters for no connection");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection.Get()));
    const uint32_t flags = body->HasParam(PARAM_FLAGS) ? body->GetParamUInt(PARAM_FLAGS) : 0;
    if ((flags & 2) != 0 && (connection->GetCommand() != CZnWorkerConnection::COMMAND_STANDBY ||
                             connection->GetState() != CZnWorkerConnection::STATE_CONNECTED))
        ZN_DEBUG_FLAG("connection parameters for a connection that is not connected");
}

// --- summary and dump ---

namespace {

// Whether a connection in the groups holds a connection: not the connection of a
// posted accept that no peer has taken yet (each TCP listener keeps several), and
// not one stopped that only waits for the collector.
bool HoldsConnection(CZnWorkerConnection& connection) {
    if (connection.GetState() == CZnWorkerConnection::STATE_STOPPED)
        return false;
    // The cast gives null for other kinds of connection, which count as held; the accepted test
    // applies to passive TCP connections alone.
    const auto* passive = DynamicDownCast<CZnWorkerConnection_TcpPassive>(&connection);
    return !passive || passive->IsAccepted();
}

} // namespace

// Adds one row with two numbers: five connections added, of which two have stopped, give 3 and 5.
// A kind that was never used gets no row, while one whose connections have gone still shows 0
// beside its total.
void CZnCommPoolThread::AppendConnectionGroupSummary(ZnStringList& lines, int32_t groupGroup, int32_t labelId) {
    CZnWorkerConnectionGroupGroup& groups = GetGroupGroup(groupGroup);
    const uint64_t added = groups.GetAddedConnectionCount();
    if (added == 0)
        return;
    // The connections held now: each group is read under its lock, the lock of its
    // connections' states.
    int64_t now = 0;
    // One group is locked at a time, so the sum is not a picture of a single moment: a connection
    // may come or go in a group already counted.
    for (CZnBaseConnectionGroup* group : groups.GetGroups()) {
        std::lock_guard<std::recursive_mutex> guard(group->GetLock());
        for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child))
            if (auto* connection = DynamicDownCast<CZnWorkerConnection>(child); connection && HoldsConnection(*connection))
                ++now;
    }
    const std::u16string text =
        FormatPlaceholders(GetLocalizedString(kAddUpText), FormatByteSize(now, FORMAT_SIZE_EXACT),
                           FormatByteSize(static_cast<int64_t>(added), FORMAT_SIZE_EXACT));
    AppendSummaryText(lines, GetLocalizedString(labelId), text);
}

void CZnCommPoolThread::InternalGetSummary(ZnStringList& lines) {
    CZnBaseWorkerModuleThread::InternalGetSummary(lines);
    std::u16string versions;
    {
        // The braces end the read lock before the localized strings are fetched and the rows are
        // built.
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock guard = profile.LockForReading();
        if (profile.IsIpv4Available())
            versions = u"IPv4";
        // The comma depends on what is there already: both give "IPv4,IPv6", the second alone
        // gives "IPv6", and neither leaves the text empty.
        if (profile.IsIpv6Available())
            versions += versions.empty() ? u"IPv6" : u",IPv6";
    }
    AppendSummaryText(lines, GetLocalizedString(kIpVersionLabel), versions);
    for (const GroupRow& row : kGroupRows)
        AppendConnectionGroupSummary(lines, row.groupGroup, row.labelId);

    // Ties a counter to its two labels, so a total and a speed cannot be taken from different
    // counters.
    struct TrafficRow {
        int32_t counter;
        int32_t totalLabel;
        int32_t speedLabel;
    };
    static constexpr TrafficRow kRows[] = {
        {TRAFFIC_TCP_SENT, kSentTcpBytes, kTcpSendingSpeed},
        {TRAFFIC_TCP_RECEIVED, kReceivedTcpBytes, kTcpReceivingSpeed},
        {TRAFFIC_UDP_SENT, kSentUdpBytes, kUdpSendingSpeed},
        {TRAFFIC_UDP_RECEIVED, kReceivedUdpBytes, kUdpReceivingSpeed},
    };
    // Two passes over the same rows keep the totals together and put the speeds after them.
    for (const TrafficRow& row : kRows)
        AppendSummaryValue(lines, GetLocalizedString(row.totalLabel),
                           static_cast<int64_t>(GetTraffic(row.counter).GetTotal()), FORMAT_SIZE_EXACT);
    // A speed row appears once its counter has seen a byte. From then on it stays, and the flag
    // asks for a zero to be shown, so the row does not come and go with pauses in the traffic.
    for (const TrafficRow& row : kRows)
        if (GetTraffic(row.counter).GetTotal() != 0)
            AppendSummaryValue(lines, GetLocalizedString(row.speedLabel), GetTraffic(row.counter).GetLastSecond(),
                               FORMAT_SIZE_EXACT | kSummaryShowZero);
}

// Puts the base class's lines first, then locks one group of groups at a time for its own dump, so
// the others stay free meanwhile.
void CZnCommPoolThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnBaseWorkerModuleThread::InternalDumpInfo(lines, flags);
    for (auto& groups : m_groupGroups) {
        std::lock_guard<std::recursive_mutex> guard(groups->GetLock());
        groups->Dump(lines, flags);
    }
}
