/*
 * Splits an SDP description into CRLF-terminated lines and answers prefix searches over them.
 * Parse fills the line list that the lookups read, so it must run first. The media choice walks
 * the sections of one type through FindLine and copies out the control of the widest.
 */
#include "transceiver/protocols/ZnSdpLines.h"

#include <charconv>

int32_t ZnSdpLines::Parse(const ZnByteBuffer& buffer)
{
    m_lines.clear();
    const auto* data = reinterpret_cast<const char*>(buffer.GetReadPointer());
    const std::string_view text(data, static_cast<size_t>(buffer.GetUnreadCount()));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        // An unterminated tail is neither stored nor counted: "v=0\r\ns=x" gives one line and
        // returns 5.
        if (end == std::string_view::npos)
            break;
        // Tested only when another whole line exists, so exactly kMaxLines lines still pass.
        if (GetCount() >= kMaxLines)
            return -1;
        m_lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return static_cast<int32_t>(at);
}

int32_t ZnSdpLines::FindLine(int32_t start, std::string_view prefix) const
{
    for (int32_t i = start < 0 ? 0 : start; i < GetCount(); ++i) {
        if (std::string_view(m_lines[static_cast<size_t>(i)]).substr(0, prefix.size()) == prefix)
            return i;
    }
    return -1;
}

bool ZnSdpLines::GetValue(std::string& out, std::string_view prefix, int32_t start) const
{
    out.clear();
    const int32_t index = FindLine(start, prefix);
    if (index < 0)
        return false;
    out = GetLine(index).substr(prefix.size());
    return true;
}

bool SelectSdpMediaControl(const ZnSdpLines& lines, std::string& out, std::string_view mediaType)
{
    out.clear();
    // The trailing space makes the whole media word match, not just its beginning.
    const std::string section = "m=" + std::string(mediaType) + " ";
    int32_t best = -1;
    // Starts below the lowest weight, 0, so a section without bandwidth can still be chosen.
    int64_t bestWeight = -1;
    for (int32_t start = lines.FindLine(0, section); start >= 0;) {
        const int32_t next = lines.FindLine(start + 1, section);
        const int32_t end = next < 0 ? lines.GetCount() : next;
        int64_t weight = 0;
        const int32_t bandwidth = lines.FindLine(start, "b=AS:");
        if (bandwidth >= 0 && bandwidth < end) {
            const std::string& line = lines.GetLine(bandwidth);
            int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(line.data() + 5, line.data() + line.size(), value);
            weight = ec == std::errc() && value > 0 ? value : 0;
        }
        // Strictly greater, so weights 64, 128, 128 choose the second section.
        if (weight > bestWeight) {
            bestWeight = weight;
            best = start;
        }
        start = next;
    }
    if (best < 0)
        return false;
    const int32_t next = lines.FindLine(best + 1, section);
    const int32_t control = lines.FindLine(best, "a=control:");
    if (control < 0 || (next >= 0 && control >= next))
        return false;
    out = lines.GetLine(control).substr(10);
    return !out.empty();
}
