#include "net/ZnWorkerConnectionUdpStream.h"

#include <array>

#include "core/ZnFormatUtils.h"
#include "net/ZnUdpStreamIdleRule.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStream, CZnWorkerConnection_UdpTransmit)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStreamActive, CZnWorkerConnection_UdpStream)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnection_UdpStreamPassive, CZnWorkerConnection_UdpStream)

namespace {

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

std::u16string CZnWorkerConnection_UdpStream::GetVirtualSocketStateName(int32_t state) {
    if (state >= 0 && state < kVirtualSocketStateCount)
        return kNames[size_t(state)];
    return FormatString(u"Unknown %d", state);
}

void CZnWorkerConnection_UdpStream::SetVirtualSocketState(int32_t state) {
    if (state == m_virtualSocketState)
        return;
    m_virtualSocketState = state;
    m_virtualSocketStateTime = platform::GetTickCount();
    MarkChanged();
}

bool CZnWorkerConnection_UdpStream::IsIdle(int32_t timeoutMs) const {
    ZnUdpStreamActivity activity;
    activity.virtualStateTime = m_virtualSocketStateTime;
    activity.ackReceived = m_sendSide.m_ackReceived != 0;
    activity.ackReceivedTime = static_cast<uint32_t>(m_sendSide.m_ackReceivedTime);
    activity.dataReceived = m_receiveSide.m_dataReceived != 0;
    activity.dataReceivedTime = static_cast<uint32_t>(m_receiveSide.m_dataReceivedTime);
    return IsUdpStreamIdle(activity, static_cast<uint32_t>(timeoutMs), platform::GetTickCount());
}

void CZnWorkerConnection_UdpStream::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnWorkerConnection_UdpTransmit::DumpDetails(lines, flags);
    lines.AddTail(FormatString(u"Virtual Socket State:\t%s for %d seconds",
                               GetVirtualSocketStateName(m_virtualSocketState),
                               static_cast<int32_t>(MsSince(m_virtualSocketStateTime) / 1000)));
    if (m_receiveSide.m_dataReceived)
        lines.AddTail(u"Last Received Data: \t" +
                      FormatByteSize(MsSince(static_cast<uint32_t>(m_receiveSide.m_dataReceivedTime)) / 1000,
                                     FORMAT_SIZE_EXACT) +
                      u" seconds ago");
    if (m_sendSide.m_ackReceived)
        lines.AddTail(u"Last Sent Data: \t" +
                      FormatByteSize(MsSince(static_cast<uint32_t>(m_sendSide.m_ackReceivedTime)) / 1000,
                                     FORMAT_SIZE_EXACT) +
                      u" seconds ago");
}
