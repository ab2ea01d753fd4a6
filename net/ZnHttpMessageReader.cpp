/*
 * Splits the unread bytes of a buffer into start line, headers and body for requests and responses
 * alike. ReadMessage drives it: CheckHead makes sure the head is complete, then each step takes
 * its part and moves m_offset, and the first result other than 1 ends the run. Nothing is
 * remembered between calls, so a caller short of bytes starts over once more have arrived. The
 * reader holds a bare pointer into the buffer, which must stay unchanged while the reader or a
 * line from it is in use.
 */
#include "net/ZnHttpMessageReader.h"

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpHeaderList.h"
#include "platform/Utf.h"

#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

ZnHttpMessageReader::ZnHttpMessageReader(const ZnByteBuffer& buffer)
    : m_data(buffer.GetReadPointer()), m_size(buffer.GetUnreadCount())
{
}

// The head is bounded, so a peer that never ends its head is refused instead of being
// waited for with an ever-growing buffer.
int32_t ZnHttpMessageReader::FindLineEnd(int32_t from, int32_t& end) const
{
    // Counted from the first unread byte and not from `from`, so the limit covers the whole head
    // although it is scanned line by line.
    const int32_t limit = std::min(m_size, kMaxHeadSize);
    for (int32_t i = from; i < limit; ++i) {
        const uint8_t c = m_data[i];
        if (c == 0 || c == '\n')
            return -1;
        if (c != '\r')
            continue;
        // A CR as the last byte at hand decides nothing yet: its LF may still arrive.
        if (i + 1 >= limit)
            break;
        if (m_data[i + 1] != '\n')
            return -1;
        end = i;
        return 1;
    }
    // No line end was found. With 65536 bytes or more present the head is too long; with fewer,
    // the rest may still come.
    return m_size >= kMaxHeadSize ? -1 : 0;
}

int32_t ZnHttpMessageReader::CheckHead() const
{
    // Works on a copy of the offset, so the lines can be read again afterwards. For "A\r\n\r\n"
    // the first line ends at 1, the next starts at 3 and ends at 3, which is the empty line.
    int32_t start = m_offset;
    for (;;) {
        int32_t end = 0;
        const int32_t result = FindLineEnd(start, end);
        if (result != 1)
            return result;
        if (end == start)
            return 1; // the empty line, or an empty start line that the parse refuses
        start = end + 2;
    }
}

int32_t ZnHttpMessageReader::ReadLine(std::string_view& line)
{
    int32_t end = 0;
    const int32_t result = FindLineEnd(m_offset, end);
    if (result != 1)
        return result;
    line = std::string_view(reinterpret_cast<const char*>(m_data) + m_offset, static_cast<size_t>(end - m_offset));
    m_offset = end + 2;
    return 1;
}

// When this fails, `headers` may already hold the lines before the bad one; the Parse methods
// clear them with Reset.
int32_t ZnHttpMessageReader::ReadHeaders(CZnHttpHeaderList& headers, int64_t& contentLength)
{
    bool haveLength = false;
    for (;;) {
        std::string_view line;
        const int32_t result = ReadLine(line);
        if (result != 1)
            return result;
        if (line.empty())
            return 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return -1;
        if (EqualsNoCaseAscii(line.substr(0, colon), "Content-Length")) {
            int64_t length = 0;
            if (!ParseDecimal(line.substr(colon + 1), std::numeric_limits<int64_t>::max(), length))
                return -1;
            // Two different lengths leave the end of the message in doubt.
            if (haveLength && length != contentLength)
                return -1;
            contentLength = length;
            haveLength = true;
        }
        headers.AddLine(platform::Utf8ToUtf16(line));
    }
}

int32_t ZnHttpMessageReader::ReadBody(int64_t length, ZnByteBuffer& body)
{
    body.Clear();
    if (length <= 0)
        return 1;
    // A message must fit one buffer; a longer one could never complete.
    if (length > std::numeric_limits<int32_t>::max() - m_offset)
        return -1;
    if (m_size - m_offset < length)
        return 0;
    // The checks above keep the length within the bytes present, so the cast loses nothing and
    // m_offset cannot pass m_size.
    const int32_t n = static_cast<int32_t>(length);
    body.WriteBytes(m_data + m_offset, n);
    m_offset += n;
    return 1;
}

// Signs are refused like any other non-digit, so a negative length fails here. `value` is written
// only on success.
bool ZnHttpMessageReader::ParseDecimal(std::string_view text, int64_t max, int64_t& value)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tests before multiplying, so nothing overflows. With max 2147483647 and result
        // 214748364, digit 7 passes (2147483640 / 10 = 214748364) but digit 8 fails (2147483639 /
        // 10 = 214748363).
        if (result > (max - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

int32_t ZnHttpMessageReader::ReadMessage(const ZnByteBuffer& buffer,
                                         const std::function<int32_t(std::string_view)>& parseStartLine,
                                         CZnHttpHeaderList& headers, int64_t& contentLength, ZnByteBuffer& body)
{
    ZnHttpMessageReader reader(buffer);
    std::string_view line;
    // Once this gives 1, the line and header steps cannot run short of bytes; only the body can
    // still ask for more.
    int32_t result = reader.CheckHead();
    if (result == 1)
        result = reader.ReadLine(line);
    if (result == 1)
        result = parseStartLine(line);
    if (result == 1)
        result = reader.ReadHeaders(headers, contentLength);
    if (result == 1)
        result = reader.ReadBody(contentLength, body);
    return result == 1 ? reader.GetConsumed() : result;
}

void ZnHttpMessageReader::WriteHeadersAndBody(ZnByteBuffer& out, const CZnHttpHeaderList& headers,
                                              const ZnByteBuffer& body)
{
    headers.Serialize(out);
    // Written even without headers or body, because a reader finds the end of the head by this
    // empty line.
    out.WriteBytes("\r\n", 2);
    ZnByteBuffer::AppendUnread(body, out);
}
