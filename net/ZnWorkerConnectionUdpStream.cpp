/*
 * Ties a connection object to the engine that runs its reliable stream. A placeholder engine
 * exists from construction until ResetEngine swaps in a real one for a connect or an accept. From
 * then on, work run through RunEngine puts the stream on its timer list, if it was given one, and
 * LeaveTimersIfQuiet takes it off again. All of this is unsynchronised here, so callers hold the
 * stream's lock.
 */
#include "net/ZnWorkerConnectionUdpStream.h"

#include <array>

#include "core/ZnFormatUtils.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStream, CZnWorkerConnection_UdpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStreamActive, CZnWorkerConnection_UdpStream)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStreamPassive, CZnWorkerConnection_UdpStream)

namespace {

// Indexed by the enum value, so the order must match VirtualSocketState; a missing entry would
// leave a null pointer at the end.
constexpr std::array<const char16_t*, CZnWorkerConnection_UdpStream::kVirtualSocketStateCount> kNames = {
    u"VIRTUAL_SOCKET_STATE_INIT",
    u"VIRTUAL_SOCKET_STATE_CLOSED",
    u"VIRTUAL_SOCKET_STATE_SYN_SENT",
    u"VIRTUAL_SOCKET_STATE_SYN_RECEIVED",
    u"VIRTUAL_SOCKET_STATE_ESTABLISHED",
    u"VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE",
    u"VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE",
    u"VIRTUAL_SOCKET_STATE_LAST_ACK",
    u"VIRTUAL_SOCKET_STATE_FIN_WAIT_1",
    u"VIRTUAL_SOCKET_STATE_FIN_WAIT_2",
    u"VIRTUAL_SOCKET_STATE_CLOSING",
    u"VIRTUAL_SOCKET_STATE_TIME_WAIT",
};

// Milliseconds from a tick stamp to now.
uint32_t MsSince(uint32_t stamp) { return platform::TickElapsed(platform::GetTickCount(), stamp); }

} // namespace

// The placeholder keeps m_engine non-null, so the state getters work before any connect; its
// sender refuses every packet and HasEngine stays false.
CZnWorkerConnection_UdpStream::CZnWorkerConnection_UdpStream()
    : m_engine(std::make_unique<ZnUdpStream>(0, std::vector<uint8_t>(),
                                             [](const CZnParamMessage&) { return false; }))
{
}

CZnWorkerConnection_UdpStream::~CZnWorkerConnection_UdpStream() = default;

std::u16string CZnWorkerConnection_UdpStream::GetVirtualSocketStateName(int32_t state) {
    // Both bounds are tested before the cast, since -1 would turn into a huge index; 12 yields
    // "Unknown 12".
    if (state >= 0 && state < kVirtualSocketStateCount)
        return kNames[size_t(state)];
    return FormatString(u"Unknown %d", state);
}

void CZnWorkerConnection_UdpStream::SetVirtualSocketState(int32_t state) {
    // Setting the same state again must not restart its time stamp, which the dump reads.
    if (state == m_engine->GetVirtualState())
        return;
    m_engine->SetVirtualState(state, platform::GetTickCount());
    MarkChanged();
}

ZnUdpStream& CZnWorkerConnection_UdpStream::ResetEngine(ZnUdpStream::SendPacket send, ZnUdpStreamTimerList* timers) {
    // The object index and remote address are read now, so both must be set beforehand.
    m_engine = std::make_unique<ZnUdpStream>(GetObjectIndex(), GetRemoteAddress(), std::move(send));
    m_engineStarted = true;
    m_timers = timers;
    return *m_engine;
}

void CZnWorkerConnection_UdpStream::LeaveTimersIfQuiet() {
    if (m_timers && m_onTimers && !m_engine->NeedsTimers()) {
        // Cleared so that the next RunEngine joins the list again.
        m_onTimers = false;
        m_timers->Leave(GetObjectIndex());
    }
}

bool CZnWorkerConnection_UdpStream::IsIdle(int32_t timeoutMs) const {
    return m_engine->IsIdle(static_cast<uint32_t>(timeoutMs), platform::GetTickCount());
}

void CZnWorkerConnection_UdpStream::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnWorkerConnection_UdpTransmit::DumpDetails(lines, flags);
    lines.AddTail(FormatString(u"Virtual Socket State:\t%s for %d seconds",
                               GetVirtualSocketStateName(GetVirtualSocketState()),
                               static_cast<int32_t>(MsSince(GetVirtualSocketStateTime()) / 1000)));
    const ZnUdpStreamReceiveSide& receive = m_engine->GetReceiveSide();
    if (receive.HasReceivedData())
        lines.AddTail(u"Last Received Data: \t" +
                      FormatByteSize(MsSince(receive.GetDataReceivedTime()) / 1000, FORMAT_SIZE_EXACT) +
                      u" seconds ago");
    const ZnUdpStreamSendSide& send = m_engine->GetSendSide();
    // Timed from the last acknowledgement's arrival, not from the send; 2999 ms shows as 2.
    if (send.HasAckReceived())
        lines.AddTail(u"Last Sent Data: \t" +
                      FormatByteSize(MsSince(send.GetAckReceivedTime()) / 1000, FORMAT_SIZE_EXACT) +
                      u" seconds ago");
}
