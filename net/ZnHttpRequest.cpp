/*
 * Converts a request between its fields and the bytes on a connection. Both directions check the
 * parts of the request line with IsHttpToken and leave headers and body to ZnHttpMessageReader.
 * Parse hands ParseRequestLine over as a callback, so the line fills this object's fields before
 * the headers and body are read into it.
 */
#include "net/ZnHttpRequest.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnUrlUtils.h"
#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpText.h"
#include "platform/Utf.h"

CZnHttpRequest::~CZnHttpRequest() = default;

void CZnHttpRequest::SetGetDefaults(std::u16string_view text)
{
    method = u"GET";
    uri = text;
    protocol = u"HTTP";
    version = u"1.1";
}

void CZnHttpRequest::Reset()
{
    *this = CZnHttpRequest();
}

std::u16string CZnHttpRequest::EscapeUri(std::u16string_view text)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const std::u16string wide = EscapeWideCharsForUrl(text);
    std::u16string out;
    out.reserve(wide.size());
    for (char16_t c : wide) {
        // Runs after the wide characters were escaped and leaves "%" alone, so those escapes
        // survive. The largest value here is 0x9F, so two hex digits are enough: a blank gives
        // "%20".
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += u'%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

void CZnHttpRequest::Serialize(ZnByteBuffer& buffer) const
{
    // Checked before the first write, so the buffer never receives part of a request.
    if (!IsHttpToken(method) || uri.empty() || !IsHttpToken(protocol) || !IsHttpToken(version)) {
        ZN_DEBUG_FLAG("HTTP request without a whole request line");
        return;
    }
    buffer.WriteAnsiString(method + u' ' + EscapeUri(uri) + u' ' + protocol + u'/' + version + u"\r\n");
    ZnHttpMessageReader::WriteHeadersAndBody(buffer, headers, body);
}

int32_t CZnHttpRequest::ParseRequestLine(std::string_view line)
{
    // METHOD SP URI SP PROTOCOL "/" VERSION
    const size_t firstBlank = line.find(' ');
    if (firstBlank == std::string_view::npos)
        return -1;
    const std::string_view methodText = line.substr(0, firstBlank);
    const std::string_view rest = line.substr(firstBlank + 1);
    const size_t secondBlank = rest.find(' ');
    if (secondBlank == std::string_view::npos)
        return -1;
    const std::string_view uriText = rest.substr(0, secondBlank);
    // Holds everything after the second blank, so a further blank is refused by the token checks:
    // "GET /a b HTTP/1.1" yields the protocol "b HTTP".
    const std::string_view protocolAndVersion = rest.substr(secondBlank + 1);
    const size_t slash = protocolAndVersion.find('/');
    if (slash == std::string_view::npos)
        return -1;
    const std::string_view protocolText = protocolAndVersion.substr(0, slash);
    const std::string_view versionText = protocolAndVersion.substr(slash + 1);
    if (!IsHttpToken(methodText) || uriText.empty() || !IsHttpToken(protocolText) || !IsHttpToken(versionText))
        return -1;
    method = platform::Utf8ToUtf16(methodText);
    uri = platform::Utf8ToUtf16(uriText);
    protocol = platform::Utf8ToUtf16(protocolText);
    version = platform::Utf8ToUtf16(versionText);
    return 1;
}

int32_t CZnHttpRequest::Parse(const ZnByteBuffer& buffer)
{
    // Needed for a reused object: ReadHeaders leaves contentLength alone when no such header
    // comes, so an old value would be taken as this body's length.
    Reset();
    const int32_t result = ZnHttpMessageReader::ReadMessage(
        buffer, [this](std::string_view line) { return ParseRequestLine(line); }, headers, contentLength, body);
    // With a body still arriving, the request line and headers are already filled in; they are
    // dropped so that no half request is visible.
    if (result <= 0)
        Reset();
    return result;
}
