/*
 * Counts a connection's traffic and dumps it as text: each AddReceived or AddSent raises a lasting
 * total and a separate counter and stamps the time, and DumpDetails leaves out whatever is still
 * zero.
 */
#include "net/ZnBaseConnection.h"

#include "core/ZnFormatUtils.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnBaseConnection, CZnCustomContainerObject)

void CZnBaseConnection::AddReceived(uint32_t bytes) {
    m_totalBytesReceived += bytes;
    // The counter is 32 bits wide and wraps to 0 after 4294967295, while the 64-bit total keeps
    // the full sum.
    m_bytesReceivedCounter += bytes;
    m_lastReceivedTime = platform::Time64();
}

void CZnBaseConnection::AddSent(uint32_t bytes) {
    m_totalBytesSent += bytes;
    m_bytesSentCounter += bytes;
    m_lastSentTime = platform::Time64();
}

namespace {

void DumpSecondsAgo(ZnStringList& lines, const char16_t* name, int64_t stamp) {
    // A stamp of 0 means no such traffic yet, so no line is added.
    if (stamp <= 0)
        return;
    lines.AddTail(std::u16string(name) + u": \t" + FormatByteSize(platform::Time64() - stamp, FORMAT_SIZE_EXACT) +
                  u" seconds ago");
}

} // namespace

void CZnBaseConnection::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnCustomContainerObject::DumpDetails(lines, flags);
    if (m_totalBytesReceived != 0)
        DumpNameValue(lines, u"Total Bytes Received",
                      FormatByteSize(static_cast<int64_t>(m_totalBytesReceived), FORMAT_SIZE_EXACT));
    if (m_totalBytesSent != 0)
        DumpNameValue(lines, u"Total Bytes Sent",
                      FormatByteSize(static_cast<int64_t>(m_totalBytesSent), FORMAT_SIZE_EXACT));
    DumpSecondsAgo(lines, u"Last Received Data", m_lastReceivedTime);
    DumpSecondsAgo(lines, u"Last Sent Data", m_lastSentTime);
}
