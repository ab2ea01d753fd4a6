#include "transceiver/protocols/ZnSourceFileResponse.h"

#include <algorithm>
#include <string_view>

#include "core/ZnStringUtils.h"
#include "core/ZnTimeUtils.h"
#include "core/ZnUrlUtils.h"
#include "net/ZnHttpResponse.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnHttpContentDecoder.h"
#include "transceiver/protocols/ZnMmshRequests.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"
#include "transceiver/ZnSourcePageResolver.h"
#include "transceiver/protocols/ZnSourceReply.h"

namespace {

// A reply without a length is taken once the server closes or stays silent this long.
constexpr int64_t kBodyQuietSeconds = 5;

// What the page or playlist says, as text: decoded by its content encoding and
// read up to the first zero. Empty when the encoding is unknown or the bytes damaged.
std::u16string BodyText(const CZnHttpResponse& response, const ZnByteBuffer& body) {
    std::u16string encoding;
    response.headers.GetHeaderValue(encoding, u"Content-Encoding");
    ZnByteBuffer decoded;
    if (!CZnHttpContentDecoder::Decode(encoding, body, decoded))
        return {};
    std::string_view bytes(reinterpret_cast<const char*>(decoded.GetReadPointer()),
                           static_cast<size_t>(decoded.GetUnreadCount()));
    return platform::Utf8ToUtf16(bytes.substr(0, bytes.find('\0')));
}

// The Location of a redirect, resolved against the current source when relative;
// empty when there is none or it cannot be resolved.
std::u16string RedirectTarget(const CZnHttpResponse& response, const std::u16string& current) {
    std::u16string location;
    if (!response.headers.GetHeaderValue(location, u"Location") || location.empty())
        return {};
    if (!IsRelativeUrl(location))
        return location;
    std::u16string resolved;
    return ResolveRelativeUrl(resolved, location, current) ? resolved : std::u16string();
}

// Whether a page's text, read as BodyText reads it, is complete in the bytes after
// the head: they are not encoded and hold a zero byte.
bool PageTextEnded(const CZnHttpResponse& response, const ZnByteBuffer& received, int32_t covered) {
    std::u16string encoding;
    response.headers.GetHeaderValue(encoding, u"Content-Encoding");
    if (!encoding.empty() && ToLowerCaseString(encoding) != u"identity")
        return false;
    const uint8_t* bytes = received.GetReadPointer() + covered;
    const uint8_t* end = received.GetReadPointer() + received.GetUnreadCount();
    return bytes < end && std::find(bytes, end, uint8_t(0)) != end;
}

} // namespace

int32_t ReadSourceFileResponse(CZnFtConnection_Stream* connection, CZnHttpResponse& response, ZnByteBuffer& body,
                               bool& header) {
    header = false;
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    if (!GetSourceServent(connection) || !file)
        return 0;
    // A server that closed has said all it will: what it left is read once more.
    const bool linkUp = connection->m_socketConnected != 0;
    if (!connection->m_receivedNewData && linkUp)
        return 0;

    ZnByteBuffer& received = connection->m_receiveBuffer;
    const int32_t covered = ParseSourceReply(received, response);
    switch (covered) {
    case SOURCE_REPLY_WAIT: connection->m_receivedNewData = 0; return 0;
    case SOURCE_REPLY_REFUSED:
        FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeRefused);
        return 1;
    case SOURCE_REPLY_TOO_LARGE:
        FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable);
        return 1;
    default: break;
    }

    NoteSourceAnswer(file, response);
    const std::u16string current = GetCurrentSourceUrl(*file);
    const std::u16string base = ReplaceUrlScheme(current, u"http");
    if (response.statusCode == 302) {
        const std::u16string target = RedirectTarget(response, current);
        if (target.empty())
            FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable);
        else
            RestartWithSources(connection, *file, {target}, base);
        return 1;
    }
    if (response.statusCode != 200 || response.protocol != u"HTTP") {
        FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable);
        return 1;
    }
    const int32_t protocol = connection->GetStreamState().protocol;
    std::u16string server;
    response.headers.GetHeaderValue(server, u"Server");
    if (protocol == STREAM_PROTOCOL_MMSH && server.starts_with(u"ESS/")) {
        // This server's first answer already carries the stream.
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_MMSH_FIRST + 3);
        return 1;
    }

    // Only a playlist or a page names other sources, and only a media server that
    // speaks MMS over HTTP sends a stream header here: what fits neither holds
    // nothing this program reads, whatever its body, which is not waited for.
    std::u16string contentType;
    response.headers.GetHeaderValue(contentType, u"Content-Type");
    const std::u16string type = ToLowerCaseString(contentType);
    const bool mayNameSources =
        type.find(u"video/x-ms-asf") != std::u16string::npos || type.find(u"text/html") != std::u16string::npos;
    const bool mayStream = protocol == STREAM_PROTOCOL_MMSH && HasMmshFeatures(GetMmshPragmaEntries(response.headers));
    if (!mayNameSources && !mayStream) {
        FailUnreadableSource(connection, protocol == STREAM_PROTOCOL_MMSH ? kSourceCodeUnacceptable
                                                                          : kSourceCodeNothingFound);
        return 1;
    }

    if (response.headers.HasHeader(u"Content-Length")) {
        body = std::move(response.body);
        received.Skip(covered);
    } else {
        // Without a length the body runs until the server closes or falls silent,
        // and is never taken beyond the bound of a reply; a page's text ends at its
        // first zero byte, so once one came what follows cannot name a source.
        const int64_t after = int64_t(received.GetUnreadCount()) - covered;
        if (linkUp && after <= kMaxSourceReplyBody && !HasSecondsElapsed(connection->m_lastDataTime, kBodyQuietSeconds) &&
            (mayStream || !PageTextEnded(response, received, covered)))
            return 0;
        received.Skip(covered);
        body.WriteBytes(received.GetReadPointer(),
                        static_cast<int32_t>(std::min<int64_t>(received.GetUnreadCount(), kMaxSourceReplyBody)));
        received.Clear();
    }
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);

    if (mayNameSources) {
        const std::vector<std::u16string> urls = ResolveSourcePage(contentType, BodyText(response, body), base);
        if (!urls.empty()) {
            RestartWithSources(connection, *file, urls, base);
            return 1;
        }
    }
    if (protocol != STREAM_PROTOCOL_MMSH) {
        FailUnreadableSource(connection, kSourceCodeNothingFound);
        return 1;
    }
    header = true;
    return 0;
}
