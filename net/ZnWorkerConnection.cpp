/*
 * Holds the command and state of a connection with the time each last changed, and turns both into
 * text for dumps. SetCommand and SetState stamp the time and mark the connection changed, and
 * DumpDetails later prints how long the present values have lasted. The I/O queries here are the
 * answers of a connection without I/O records; classes that have records override them.
 */
#include "net/ZnWorkerConnection.h"

#include <array>

#include "core/ZnFormatUtils.h"
#include "core/ZnListenConnectionHelper.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection, CZnBaseConnection)

namespace {

// A name's position is its enum value, so names must keep the enum's order. Raising kCommandCount
// without adding a name would still compile but leave a null pointer at the end, which NameOf must
// not turn into a string.
constexpr std::array<const char16_t*, CZnWorkerConnection::kCommandCount> kCommandNames = {
    u"COMMAND_INIT",       u"COMMAND_STANDBY", u"COMMAND_ACCEPT", u"COMMAND_CONNECT",
    u"COMMAND_LISTEN",     u"COMMAND_DISCONNECT", u"COMMAND_ABORT", u"COMMAND_DELETE",
};

// Indexed by the State value in the same way, so a state inserted in the enum needs its name at
// the same position here.
constexpr std::array<const char16_t*, CZnWorkerConnection::kStateCount> kStateNames = {
    u"STATE_INIT",
    u"STATE_STANDBY",
    u"STATE_LISTEN_WAIT",
    u"STATE_LISTEN_REQUEST",
    u"STATE_LISTEN_SUCCESS",
    u"STATE_LISTEN_FAIL",
    u"STATE_LISTENING",
    u"STATE_ACCEPT_PREPARE",
    u"STATE_ACCEPT_REQUEST",
    u"STATE_ACCEPT_WAIT",
    u"STATE_ACCEPT_SUCCESS",
    u"STATE_ACCEPT_FAIL",
    u"STATE_RESOLVE_REQUEST",
    u"STATE_RESOLVE_WAIT",
    u"STATE_RESOLVE_SUCCESS",
    u"STATE_RESOLVE_FAIL",
    u"STATE_CONNECT_REQUEST",
    u"STATE_CONNECT_WAIT",
    u"STATE_CONNECT_SUCCESS",
    u"STATE_CONNECT_FAIL",
    u"STATE_CONNECTED",
    u"STATE_DISCONNECT_REQUEST",
    u"STATE_DISCONNECT_WAIT",
    u"STATE_DISCONNECT_SUCCESS_ACTIVE",
    u"STATE_DISCONNECT_SUCCESS_PASSIVE",
    u"STATE_DISCONNECTED",
    u"STATE_STOP_REQUEST",
    u"STATE_STOP_WAIT",
    u"STATE_STOP_SUCCESS",
    u"STATE_STOP_FAIL",
    u"STATE_STOPPED",
    u"STATE_QUARANTINED",
};

// Accepts any value, so a dump can show a number outside the enum: 8 gives "Unknown 8" as a
// command but "STATE_ACCEPT_REQUEST" as a state.
template <size_t N>
std::u16string NameOf(const std::array<const char16_t*, N>& names, int32_t value) {
    if (value >= 0 && static_cast<size_t>(value) < N)
        return names[size_t(value)];
    return FormatString(u"Unknown %d", value);
}

} // namespace

CZnWorkerConnection::~CZnWorkerConnection() { m_socket.Close(true); }

std::u16string CZnWorkerConnection::GetCommandName(int32_t command) { return NameOf(kCommandNames, command); }

std::u16string CZnWorkerConnection::GetStateName(int32_t state) { return NameOf(kStateNames, state); }

void CZnWorkerConnection::SetCommand(int32_t command) {
    // Setting the same value again keeps the old time, so the age in the dump counts from the real
    // change.
    if (command == m_command)
        return;
    m_command = command;
    m_commandChangedTime = platform::Time64();
    MarkChanged();
}

void CZnWorkerConnection::SetState(int32_t state) {
    if (state == m_state)
        return;
    m_state = state;
    // The TCP idle check also reads this time, so a state change counts as activity there.
    m_stateChangedTime = platform::Time64();
    MarkChanged();
}

// Walks the children in order and returns the first one of the helper's type; children of other
// types are skipped.
CZnListenConnectionHelper* CZnWorkerConnection::GetListenHelper() const {
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (auto* helper = DynamicDownCast<CZnListenConnectionHelper>(child))
            return helper;
    return nullptr;
}

int32_t CZnWorkerConnection::GetPendingIoCount() const { return 0; }

// Goes through the virtual count, so a class that overrides GetPendingIoCount gets a matching
// answer here.
bool CZnWorkerConnection::HasNoPendingIo() const { return GetPendingIoCount() == 0; }

int32_t CZnWorkerConnection::GetUnsentByteCount() const { return 0; }

ZnIoRecord* CZnWorkerConnection::GetIoRecord(int32_t, int32_t) { return nullptr; }

void CZnWorkerConnection::OnSocketClosed() {}

void CZnWorkerConnection::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnBaseConnection::DumpDetails(lines, flags);
    // Read once so that both ages refer to the same moment.
    const int64_t now = platform::Time64();
    lines.AddTail(FormatString(u"State:\t%s for %I64d seconds", GetStateName(m_state), now - m_stateChangedTime));
    lines.AddTail(
        FormatString(u"Command:\t%s for %I64d seconds", GetCommandName(m_command), now - m_commandChangedTime));
    if (m_socket.IsOpen())
        lines.AddTail(FormatString(u"Socket:\t%08x", static_cast<uint32_t>(m_socket.GetHandle())));
    if (m_masterThread != 0)
        lines.AddTail(FormatString(u"Master Thread Index:\t%d(%08x)", m_masterThread, m_masterThread));
    if (m_masterConnectionId != 0)
        lines.AddTail(
            FormatString(u"Master Connection Index:\t%d(%08x)", m_masterConnectionId, m_masterConnectionId));
}
