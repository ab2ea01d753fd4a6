/*
 * Converts a response between its fields and the bytes on a connection, and builds small HTML
 * answers. Parse clears the object, then lets ZnHttpMessageReader call ParseStatusLine for the
 * first line and fill headers and body. Serialize writes the fields as they are, so a caller that
 * sets a body has to add the matching length header, as MakeHttpHtmlResponse does.
 */
#include "net/ZnHttpResponse.h"

#include "core/ZnDebugFlags.h"
#include "net/ZnHttpDate.h"
#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpText.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Utf.h"

#include <limits>

CZnHttpResponse::~CZnHttpResponse() = default;

void CZnHttpResponse::Reset()
{
    *this = CZnHttpResponse();
}

void CZnHttpResponse::Serialize(ZnByteBuffer& buffer) const
{
    // The reason is tested for line breaks only, since it may hold blanks, as in "Not Found".
    if (!IsHttpToken(protocol) || !IsHttpToken(version) || reason.empty() || HasHttpLineBreak(reason)) {
        ZN_DEBUG_FLAG("HTTP response without a whole status line");
        return;
    }
    buffer.WriteAnsiString(platform::Format(u"%s/%s %d %s\r\n", protocol, version, statusCode, reason));
    ZnHttpMessageReader::WriteHeadersAndBody(buffer, headers, body);
}

int32_t CZnHttpResponse::ParseStatusLine(std::string_view line)
{
    // PROTOCOL "/" VERSION SP CODE [SP REASON]; a missing reason is read as empty.
    const size_t slash = line.find('/');
    if (slash == std::string_view::npos)
        return -1;
    const std::string_view protocolText = line.substr(0, slash);
    const std::string_view rest = line.substr(slash + 1);
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return -1;
    const std::string_view versionText = rest.substr(0, blank);
    const std::string_view codeAndReason = rest.substr(blank + 1);
    // Without a blank, find gives npos and the minimum turns it into the size. "404 Not Found"
    // gives code end 3 and a reason from 4; for "200" both are 3, so the reason is empty.
    const size_t codeEnd = std::min(codeAndReason.find(' '), codeAndReason.size());
    const std::string_view codeText = codeAndReason.substr(0, codeEnd);
    const std::string_view reasonText = codeAndReason.substr(std::min(codeEnd + 1, codeAndReason.size()));
    int64_t code = 0;
    // The token test comes first because ParseDecimal would accept blanks around the number. The
    // maximum makes the later cast to int32_t lossless.
    if (!IsHttpToken(protocolText) || !IsHttpToken(versionText) || !IsHttpToken(codeText) ||
        !ZnHttpMessageReader::ParseDecimal(codeText, std::numeric_limits<int32_t>::max(), code))
        return -1;
    protocol = platform::Utf8ToUtf16(protocolText);
    version = platform::Utf8ToUtf16(versionText);
    statusCode = static_cast<int32_t>(code);
    reason = platform::Utf8ToUtf16(reasonText);
    return 1;
}

int32_t CZnHttpResponse::Parse(const ZnByteBuffer& buffer)
{
    // Clears contentLength too, which would otherwise carry over to a response without that
    // header.
    Reset();
    const int32_t result = ZnHttpMessageReader::ReadMessage(
        buffer, [this](std::string_view line) { return ParseStatusLine(line); }, headers, contentLength, body);
    // Also taken when more bytes are needed; the next call reads the response again from its first
    // byte.
    if (result <= 0)
        Reset();
    return result;
}

CZnHttpResponse MakeHttpHtmlResponse(std::u16string_view protocol, std::u16string_view version, int32_t statusCode,
                                     std::u16string_view reason, std::u16string_view bodyText) {
    CZnHttpResponse response;
    response.protocol = protocol;
    response.version = version;
    response.statusCode = statusCode;
    response.reason = reason;
    response.headers.AddHeader(u"Date", FormatHttpDate(platform::Time64()));
    response.headers.AddHeader(u"Pragma", u"no-cache");
    response.headers.AddHeader(u"Content-Type", u"text/html");
    // Written before the length header, which counts the bytes as stored; that can differ from the
    // number of characters in bodyText.
    response.body.WriteAnsiString(bodyText);
    // Only this header line carries the length. The contentLength field stays 0, and Serialize
    // does not read it.
    response.headers.AddHeader(u"Content-Length",
                               platform::Utf8ToUtf16(std::to_string(response.body.GetUnreadCount())));
    response.headers.AddHeader(u"Connection", u"close");
    return response;
}
