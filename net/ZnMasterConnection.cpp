/*
 * Keeps the record of one peer connection: its state with the time of the last change, the
 * received bytes not yet consumed, and the text forms used for display and dumps. State numbers
 * index a fixed table, and numbers outside it fall back to an "Unknown" text. Received data goes
 * in under a limit that a connection takes from a process-wide default when it is constructed, and
 * the memory of a large buffer is given back on destruction.
 */
#include "net/ZnMasterConnection.h"

#include <atomic>
#include <string>

#include "core/ZnLocalizedString.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnStringUtils.h"
#include "platform/Clock.h"
#include "platform/MemoryTuning.h"
#include "platform/Utf.h"

ZN_IMPLEMENT_DYNCREATE(CZnMasterConnection, CZnBaseConnection)

namespace {

// Rows must follow the order of the State enum. A new state needs its row as well as a larger
// kStateCount: the array takes its size from the count, so a forgotten row would still compile and
// leave a null name.
struct StateEntry {
    const char16_t* name;
    // Ids do not run in step with the states, so they cannot be computed: state 16 has 10241 but
    // state 17 has 10208.
    int32_t textId;
};

// Indexed by state.
constexpr StateEntry kStates[CZnMasterConnection::kStateCount] = {
    {u"STATE_INIT", 10203},
    {u"STATE_STANDBY", 10204},
    {u"STATE_QUEUED", 10205},
    {u"STATE_DETERMINE_REMOTE_HOST_REQUEST", 10229},
    {u"STATE_DETERMINE_REMOTE_HOST_WAIT", 10230},
    {u"STATE_DETERMINE_REMOTE_HOST_SUCCESS", 10231},
    {u"STATE_DETERMINE_REMOTE_HOST_FAIL", 10232},
    {u"STATE_RESOLVE_REQUEST", 10233},
    {u"STATE_RESOLVE_WAIT", 10234},
    {u"STATE_RESOLVE_SUCCESS", 10235},
    {u"STATE_RESOLVE_FAIL", 10236},
    {u"STATE_CANCEL_RESOLVE_REQUEST", 10237},
    {u"STATE_CANCEL_RESOLVE_WAIT", 10238},
    {u"STATE_CANCEL_RESOLVE_SUCCESS", 10239},
    {u"STATE_CANCEL_RESOLVE_FAIL", 10240},
    {u"STATE_START_REQUEST", 10206},
    {u"STATE_START_WAIT", 10241},
    {u"STATE_START_SUCCESS", 10208},
    {u"STATE_START_FAIL", 10242},
    {u"STATE_CONNECT_REQUEST", 10243},
    {u"STATE_CONNECT_WAIT", 10244},
    {u"STATE_CONNECT_SUCCESS", 10245},
    {u"STATE_CONNECT_FAIL", 10246},
    {u"STATE_ACCEPT_WAIT", 10247},
    {u"STATE_ACCEPT_SUCCESS", 10248},
    {u"STATE_ACCEPT_FAIL", 10249},
    {u"STATE_CONNECTED", 10250},
    {u"STATE_DISCONNECT_REQUEST", 10251},
    {u"STATE_DISCONNECT_WAIT", 10252},
    {u"STATE_DISCONNECT_SUCCESS_ACTIVE", 10253},
    {u"STATE_DISCONNECT_SUCCESS_PASSIVE", 10254},
    {u"STATE_DISCONNECT_FAIL", 10255},
    {u"STATE_STOP_REQUEST", 10214},
    {u"STATE_STOP_WAIT", 10256},
    {u"STATE_STOP_SUCCESS", 10216},
    {u"STATE_STOP_FAIL", 10257},
    {u"STATE_QUARANTINED", 10258},
    {u"STATE_STOPPED", 10218},
};

constexpr int32_t kUnknownTextId = 10039; // "Unknown %1"

// Atomic, so the setting can change on one thread while another constructs a connection.
std::atomic<int32_t> g_defaultReceiveBufferLimit{CZnMasterConnection::kDefaultReceiveBufferLimit};

bool IsKnownState(int32_t state) { return state >= 0 && state < CZnMasterConnection::kStateCount; }

std::u16string Decimal(int64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

} // namespace

void CZnMasterConnection::SetDefaultReceiveBufferLimit(int32_t bytes) { g_defaultReceiveBufferLimit = bytes; }

int32_t CZnMasterConnection::GetDefaultReceiveBufferLimit() { return g_defaultReceiveBufferLimit; }

// Later changes of the default do not reach a connection that already exists.
CZnMasterConnection::CZnMasterConnection() : m_receiveBufferLimit(g_defaultReceiveBufferLimit) {}

bool CZnMasterConnection::SetConnectionState(int32_t state) { return SetStateValue(m_state, state, &m_stateChangedTime); }

std::u16string CZnMasterConnection::GetStateName(int32_t state) {
    if (IsKnownState(state))
        return kStates[state].name;
    return u"Unknown " + Decimal(state);
}

std::u16string CZnMasterConnection::GetStateText(int32_t state) {
    if (IsKnownState(state))
        return GetLocalizedString(kStates[state].textId);
    return FormatPlaceholders(GetLocalizedString(kUnknownTextId), Decimal(state));
}

bool CZnMasterConnection::AppendReceivedData(const uint8_t* data, int32_t length) {
    // Null is refused even with length 0.
    if (length < 0 || !data)
        return false;
    // Added in 64 bits, so a large length cannot overflow the sum. Reaching the limit is allowed:
    // with the default of 16777216 and 16777000 unread, 216 more bytes fit and 217 do not.
    if (static_cast<int64_t>(m_receiveBuffer.GetUnreadCount()) + length > m_receiveBufferLimit)
        return false;
    m_receiveBuffer.WriteBytes(data, length);
    m_receivedNewData = 1;
    m_lastDataTime = platform::Time64();
    return true;
}

CZnMasterConnection::~CZnMasterConnection() {
    // Capacity counts, not unread bytes, so a buffer that grew large and was since consumed still
    // qualifies.
    if (m_receiveBuffer.GetCapacity() < kReturnMemoryAfterBytes)
        return;
    // Replaced here because members are destroyed after this body, too late for ReturnFreeMemory
    // to hand their pages back.
    m_receiveBuffer = ZnByteBuffer();
    platform::ReturnFreeMemory();
}

void CZnMasterConnection::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnBaseConnection::DumpDetails(lines, flags);
    if (m_state != STATE_INIT)
        DumpNameValue(lines, u"State", GetStateName(m_state));
    DumpTimeValue(m_stateChangedTime, lines, "State Changed Time");
    if (!m_remoteAddress.empty())
        DumpNameValue(lines, u"Remote Address", SockAddrBufferToString(m_remoteAddress));
    if (!m_localAddress.empty())
        DumpNameValue(lines, u"Local Address", SockAddrBufferToString(m_localAddress));
    DumpNameValue(lines, u"Worker Connection Id", Decimal(m_workerConnectionId));
    DumpNameValue(lines, u"Worker Thread Id", Decimal(m_workerThreadId));
    DumpNameValue(lines, u"Last Received Time", Decimal(m_lastDataTime));
    if (m_socketConnected)
        DumpNameValue(lines, u"Socket Connected", u"yes");
    if (m_receivedNewData)
        DumpNameValue(lines, u"Received New Data", u"yes");
    DumpNameValue(lines, u"Received Buffer Size", Decimal(m_receiveBuffer.GetUnreadCount()));
}
