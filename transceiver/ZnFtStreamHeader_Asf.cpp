/*
 * Sizes the sequence ring of an ASF stream from its parsed header record, and writes that record
 * out as text lines for a dump. The ring size depends only on whether the record describes an
 * archive and on its send duration. The dump starts with the base class's lines, adds the record's
 * fields as name and value pairs, and ends with a hex listing of the raw header when one is held.
 */
#include "transceiver/ZnFtStreamHeader_Asf.h"

#include <cstdio>

#include "platform/Utf.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtStreamHeader_Asf, CZnFtBaseStreamHeader)

namespace {

constexpr uint64_t kHundredNanosecondsPerSecond = 10'000'000;

} // namespace

uint32_t CZnFtStreamHeader_Asf::GetSequenceRingSize() const
{
    // The send duration counts 100-ns units; a sequence is a whole second, and the
    // last packets of a file lie in the second the duration ends in, so the ring
    // holds one second more than the whole seconds of the duration.
    if (IsAsfArchive(m_info)) {
        const uint64_t seconds = m_info.sendDuration / kHundredNanosecondsPerSecond + 1;
        // A duration of 25,000,000 units gives 2 + 1 = 3, for the seconds 0, 1 and 2. The
        // comparison is made in 64 bits, before the narrowing cast, so a huge duration falls
        // through to the live size instead of wrapping to a small ring.
        if (seconds < ZnFtSequenceRing::kLiveRingSize)
            return static_cast<uint32_t>(seconds);
    }
    return ZnFtSequenceRing::kLiveRingSize;
}

namespace {

// "1,234,567"; empty for 0; a leading minus sign is not separated.
std::string FormatInt64WithCommas(int64_t value)
{
    if (value == 0)
        return {};
    const bool negative = value < 0;
    // Through uint64 so that the lowest value has a magnitude too.
    std::string digits = std::to_string(negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: with 1234567
        // that is before index 1 (6 left) and index 4 (3 left).
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return negative ? "-" + out : out;
}

} // namespace

void DumpAsfHeaderBuffer(const ZnByteBuffer& buffer, ZnStringList& lines)
{
    const int32_t count = buffer.GetUnreadCount();
    char line[96];
    std::snprintf(line, sizeof line, "%s(%d(0x%x) bytes):", "ASF Header Buffer", count, static_cast<uint32_t>(count));
    lines.AddTail(platform::Utf8ToUtf16(line));
    const uint8_t* data = buffer.GetReadPointer();
    for (int32_t at = 0; at < count; at += 16) {
        int n = std::snprintf(line, sizeof line, "%08x:", static_cast<uint32_t>(at));
        // A full row takes 9 + 16 * 3 = 57 characters, which fits line with its terminator; n is
        // where the next byte's text starts, and the last row may be shorter.
        for (int32_t i = at; i < count && i < at + 16; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", data[i]);
        lines.AddTail(platform::Utf8ToUtf16(line));
    }
}

void CZnFtStreamHeader_Asf::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnFtBaseStreamHeader::DumpDetails(lines, flags);
    if (!m_info.title.empty())
        DumpNameValue(lines, "Title", platform::Utf16ToUtf8(m_info.title));
    const std::pair<const char*, uint64_t> sizes[] = {
        {"Packet Count", m_info.dataPacketCount},
        {"Play Duration", m_info.playDuration},
        {"Send Duration", m_info.sendDuration},
    };
    for (const auto& [name, value] : sizes)
        DumpNameValue(lines, name, FormatInt64WithCommas(static_cast<int64_t>(value)));
    DumpNameValueIfSet(lines, "Min Packet Size", static_cast<int32_t>(m_info.minDataPacketSize));
    DumpNameValueIfSet(lines, "Max Packet Size", static_cast<int32_t>(m_info.maxDataPacketSize));
    DumpNameValueIfSet(lines, "Max Bit Rate", static_cast<int32_t>(m_info.maxBitrate));
    DumpNameValueIfSet(lines, "Flags", static_cast<int32_t>(m_info.flags));
    DumpNameValueIfSet(lines, "File Property Offset", m_info.filePropertiesOffset);
    if (m_info.flags & ZnAsfHeaderInfo::kFlagBroadcast)
        DumpNameValue(lines, "Is Broadcast", "yes");
    if (IsAsfArchive(m_info))
        DumpNameValue(lines, "Is Archieve", "yes");
    if (m_info.flags & ZnAsfHeaderInfo::kFlagSeekable)
        DumpNameValue(lines, "Is Seakable", "yes");
    if (!m_info.rawHeader.IsEmpty())
        DumpAsfHeaderBuffer(m_info.rawHeader, lines);
}
