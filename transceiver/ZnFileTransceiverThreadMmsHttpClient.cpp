// MMS over HTTP: the client of media servers. The file request fetches the stream
// header, the switch request turns the best audio and video streams on, and the
// data the server then sends is filed into packet groups. A server that closes
// after the header is asked for the switch on a new connection.
#include <algorithm>

#include "core/ZnStringUtils.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnMmshRequests.h"
#include "transceiver/ZnMmshStreaming.h"
#include "transceiver/ZnSourceNegotiation.h"
#include "transceiver/ZnSourceReply.h"
#include "transceiver/ZnWmspFramingHeader.h"

using T = CZnFileTransceiverThread;

namespace {

// In a run on one connection the values go 117, 118, 119, 120. When the server ends the connection
// after the header, the next connection enters at 119 straight from its init step, because
// kSwitchRequest is what the recovery object carries over. The response values are set only once
// their request has been sent.
enum MmshSubPhase : int32_t {
    kFileRequest = NEGOTIATE_SUB_PHASE_MMSH_FIRST, // 117
    kFileResponse = kFileRequest + 1,              // 118
    kSwitchRequest = kFileRequest + 2,             // 119
    kSwitchResponse = kFileRequest + 3,            // 120
};

// The client id the server gave, kept in the connection's source texts.
constexpr size_t kClientIdText = 0;


// The true it returns becomes 1 in the negotiation methods, the same result they give after a step
// forward, so a caller can't tell failure from progress by the return value; the recorded error
// and the negotiation state tell it.
bool Fail(CZnFtConnection_Stream* connection, int32_t code) {
    FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, code);
    return true;
}

// Whether the reply's "Pragma" entries hold a "features=" entry with a value.
bool HasFeatures(const std::vector<std::u16string>& entries) {
    std::u16string features;
    // Only a result of 1 counts as found. The client id lookup in the file header step is looser
    // and rejects negative results only.
    return FindMmshPragmaValue(entries, u"features=", features) == 1;
}

// The match is case-sensitive and needs the slash: "ESS/1" passes, "ess/1" and "ESS" do not. A
// text left empty gives false.
bool IsServerEss(const CZnHttpResponse& response) {
    std::u16string server;
    response.headers.GetHeaderValue(server, u"Server");
    return server.starts_with(u"ESS/");
}

// Reads the stream header's "$H" chunks from the unread bytes, skipping "$M" and
// "$P"; stops at any other chunk. What it read is consumed.
enum class Chunks { Done, Incomplete, Malformed, TooLarge };
// Payloads are appended to the header in the order they arrive: for "$H", "$M", "$H" and then a
// data chunk, both "$H" payloads are joined and the data chunk stays unread. On Incomplete or
// Malformed the chunks before the stop are already consumed and already in the header, so a caller
// that wants to try again must restore the bytes and also begin with an empty header.
Chunks ReadHeaderChunks(ZnByteBuffer& bytes, ZnByteBuffer& header) {
    for (;;) {
        if (bytes.IsEmpty())
            return Chunks::Done;
        if (!CZnWmspFramingHeader::IsChunkMark(bytes.GetReadPointer()[0]))
            return Chunks::Malformed;
        CZnWmspFramingHeader chunk;
        const int32_t covered = chunk.Parse(bytes);
        if (covered == 0)
            return Chunks::Incomplete;
        if (covered < 0)
            return Chunks::Malformed;
        if (chunk.type == WMSP_CHUNK_HEADER) {
            // The sum is made in 64 bits so that it can't overflow before the comparison, and it
            // is checked before anything is appended. A header of exactly the limit is still
            // accepted.
            if (int64_t(header.GetUnreadCount()) + chunk.payload.GetUnreadCount() > kMaxSourceReplyBody)
                return Chunks::TooLarge;
            ZnByteBuffer::AppendUnread(chunk.payload, header);
        } else if (chunk.type != WMSP_CHUNK_META && chunk.type != WMSP_CHUNK_P) {
            // Returning before the skip leaves this chunk in the buffer, so the first stream data
            // is not lost to the header reading.
            return Chunks::Done;
        }
        bytes.Skip(covered);
    }
}

} // namespace

// Only the sub phase picks the handler, and a value not listed here does nothing. The file header
// step is not dispatched from here, as it needs a reply that is already parsed.
int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttp(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: return RunConnection_NegotiatePhase_ProtocolMmsHttpActive_Init(connection);
    case kFileRequest: return RunConnection_NegotiatePhase_ProtocolMmsHttpActive_FileRequest(connection);
    case kFileResponse:
        return RunConnection_NegotiatePhaseProcessing_ProtocolMmsHttpActiveOrHttpGetActive_NegotiateSubPhaseFileResponse(
            connection);
    case kSwitchRequest: return RunConnection_NegotiatePhase_ProtocolMmsHttpActive_SwitchRequest(connection);
    case kSwitchResponse: return RunConnection_NegotiatePhase_ProtocolMmsHttpActive_SwitchResponse(connection);
    default: return 0;
    }
}

int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttpActive_Init(CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    CZnFtServent_MediaServer* servent = GetSourceServent(connection);
    auto* recovery = servent ? DynamicDownCast<CZnFtConnectionRecoveryHelperObject>(servent->FindFirstChild(
                                   CZnFtConnectionRecoveryHelperObject::GetThisClass(), true))
                             : nullptr;
    // A recovery object can only be found through a servent, so the servent needs no check of its
    // own inside this branch.
    if (recovery && source) {
        // The connection before ended after the header: go on where it stopped.
        source->source.texts[kClientIdText] = recovery->clientId;
        connection->SetNegotiateSubPhase(recovery->resumeSubPhase);
        // The object serves one connection only and is deleted after its values are taken. If it
        // stayed, every later connection of this servent would skip the file request.
        servent->DeleteChild(recovery);
    } else {
        connection->SetNegotiateSubPhase(kFileRequest);
    }
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttpActive_FileRequest(CZnFtConnection_Stream* connection) {
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    ZnMmshRequestTarget target;
    // The file is tested first because building the target dereferences it.
    if (!file || !ZnMmshRequestTarget::Make(GetCurrentSourceUrl(*file), file->refererUrl, target))
        return Fail(connection, kSourceCodeUnacceptable);
    CZnHttpRequest request;
    BuildMmshFileRequest(request, target);
    if (!SendHttpRequest(connection, request))
        return Fail(connection, kSourceCodeUnacceptable);
    connection->SetNegotiateSubPhase(kFileResponse);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    // After sending there is nothing to do until the reply comes, hence 0; a failure above returns
    // 1.
    return 0;
}

// Checks the reply's entries, stores the stream header, then decides which connection carries the
// switch request. Without a source connection or a servent it returns 0 and changes nothing.
int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttpActive_FileHeader(CZnFtConnection_Stream* connection,
                                                                         const CZnHttpResponse& response,
                                                                         ZnByteBuffer& body) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    CZnFtServent_MediaServer* servent = GetSourceServent(connection);
    if (!source || !servent)
        return 0;
    const std::vector<std::u16string> entries = GetMmshPragmaEntries(response.headers);
    std::u16string clientId;
    if (!HasFeatures(entries) || FindMmshPragmaValue(entries, u"client-id=", clientId) < 0)
        return Fail(connection, kSourceCodeUnacceptable);
    source->source.texts[kClientIdText] = clientId;

    ZnByteBuffer header;
    // Of the reading results only TooLarge is refused by itself. After the others, whatever was
    // gathered must be non-empty and accepted by SetStreamHeader.
    if (ReadHeaderChunks(body, header) == Chunks::TooLarge || header.IsEmpty() || !SetStreamHeader(connection, header))
        return Fail(connection, kSourceCodeUnacceptable);
    connection->SetNegotiateSubPhase(kSwitchRequest);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);

    std::u16string keepAlive;
    response.headers.GetHeaderValue(keepAlive, u"Connection");
    // Both conditions must hold. "Keep-Alive" matches after lowering, while "close" or an absent
    // entry leads to a new connection even if the socket is still open.
    if (ToLowerCaseString(keepAlive) == u"keep-alive" && connection->m_socketConnected)
        return 1;
    // The server ends this connection: the switch goes on the servent's next one.
    auto* recovery = DynamicDownCast<CZnFtConnectionRecoveryHelperObject>(
        CZnContainerObject::FindOrCreateChild(servent, CZnFtConnectionRecoveryHelperObject::GetThisClass()));
    if (!recovery)
        return Fail(connection, kSourceCodeUnacceptable);
    // These two values are what the init step of the next connection reads: where to go on, and
    // the client id that would otherwise be lost with this connection's source texts.
    recovery->resumeSubPhase = kSwitchRequest;
    recovery->clientId = clientId;
    servent->transmitErrorCode = 0;
    servent->transmitErrorType = 1; // go on with a new connection
    connection->SetNegotiateStep(NEGOTIATE_STEP_CONTINUE);
    return 1;
}

// Works the same on the first connection and on a resumed one: the client id was put into the
// source texts by the file header step or by the init step.
int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttpActive_SwitchRequest(CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    CZnFtStreamHeader_Asf* active = GetActiveAsfStreamHeader(connection);
    if (!source || !file || !active)
        return Fail(connection, kSourceCodeUnacceptable);
    // The choice is made on a copy: the header's own list stays as the server sent it.
    ZnAsfStreamList streams = active->GetInfo().streams;
    ZnMmshRequestTarget target;
    // The selection must come before the request is built, since it marks its choice in the list
    // the request is made from. Fewer than one chosen stream leaves nothing to ask for.
    if (SelectBestAsfStreams(streams) < 1 ||
        !ZnMmshRequestTarget::Make(GetCurrentSourceUrl(*file), file->refererUrl, target))
        return Fail(connection, kSourceCodeUnacceptable);
    CZnHttpRequest request;
    BuildMmshSwitchRequest(request, target, source->source.texts[kClientIdText], streams);
    if (!SendHttpRequest(connection, request))
        return Fail(connection, kSourceCodeUnacceptable);
    connection->SetNegotiateSubPhase(kSwitchResponse);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 0;
}

// Parses the reply from its first byte on each pass until the whole stream header is there, then
// stores it and ends the negotiation. Until then the received bytes stay in place.
int32_t T::RunConnection_NegotiatePhase_ProtocolMmsHttpActive_SwitchResponse(CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    // A closed socket lets the method run without new data, so that bytes received before the
    // close are still judged.
    if (!source || (!connection->m_receivedNewData && connection->m_socketConnected))
        return 0;
    ZnByteBuffer& received = connection->m_receiveBuffer;
    CZnHttpResponse response;
    const int32_t covered = ParseSourceReply(received, response);
    if (covered == SOURCE_REPLY_WAIT) {
        connection->m_receivedNewData = 0;
        return 0;
    }
    if (covered < 0)
        return Fail(connection, covered == SOURCE_REPLY_REFUSED ? kSourceCodeRefused : kSourceCodeUnacceptable);
    if (response.statusCode != 200 || response.protocol != u"HTTP")
        return Fail(connection, kSourceCodeUnacceptable);
    // Servers named "ESS/" are excused from the "features=" entry; others must send it.
    if (!IsServerEss(response) && !HasFeatures(GetMmshPragmaEntries(response.headers)))
        return Fail(connection, kSourceCodeUnacceptable);

    // What follows the head is the stream: a bare ASF header, or "$H" chunks.
    const int32_t headLength = covered - static_cast<int32_t>(response.body.GetUnreadCount());
    ZnByteBuffer header;
    {
        // Unless told otherwise, the guard puts the read position back on leaving the block. An
        // early return therefore keeps the reply's head for the next parse, and the header buffer,
        // being local, starts empty again, so no chunk is added twice.
        ZnByteBufferReadGuard guard(received);
        // The covered length includes the body bytes already received: 1000 covered with 700
        // unread in the body gives a head of 300 to skip.
        received.Skip(headLength);
        ZnAsfHeaderInfo info;
        const int32_t bare = AsfHeaderParser(received, info);
        if (bare > 0) {
            header.WriteBytes(received.GetReadPointer(), bare);
            received.Skip(bare);
        } else {
            switch (ReadHeaderChunks(received, header)) {
            case Chunks::Done:
                // With a negative bare result an empty header is not waited for: it leaves the
                // switch and is refused by the emptiness check below.
                if (bare == 0 && header.IsEmpty())
                    return 0; // nothing after the head yet
                break;
            case Chunks::Incomplete: return 0; // the guard leaves everything unread
            case Chunks::TooLarge: return Fail(connection, kSourceCodeUnacceptable);
            case Chunks::Malformed:
                // Bytes that may still become a bare header are waited for.
                if (bare == 0 && header.IsEmpty())
                    return 0;
                return Fail(connection, kSourceCodeUnacceptable);
            }
        }
        // From here the header counts as consumed. Bytes after it, such as the first data chunks,
        // stay in the buffer for the streaming phase.
        guard.SetRestore(false);
    }
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);

    CZnFtStreamHeader_Asf* active = nullptr;
    // The order matters: the active header is looked up only after the new one has been stored.
    if (header.IsEmpty() || !SetStreamHeader(connection, header) || !(active = GetActiveAsfStreamHeader(connection)))
        return Fail(connection, kSourceCodeUnacceptable);
    const ZnAsfHeaderInfo& info = active->GetInfo();
    // The sizes are unsigned and the words signed, so a larger value is capped instead of turning
    // negative: 4000000000 is kept as 2147483647.
    source->source.words[MMSH_WORD_PACKET_SIZE] = static_cast<int32_t>(std::min<uint32_t>(info.maxDataPacketSize, INT32_MAX));
    source->source.words[MMSH_WORD_MIN_PACKET_SIZE] =
        static_cast<int32_t>(std::min<uint32_t>(info.minDataPacketSize, INT32_MAX));
    connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
    return 1;
}

// Hands the buffered bytes to RunMmshStreaming and applies the step it returns. The error code is
// passed on to the servent only for a failed step, before that step is set on the connection.
int32_t T::RunConnection_StreamingPhaseProcessing_ProtocolMmsHttpActive(CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    if (!source || source->m_receiveBuffer.IsEmpty())
        return 0;
    int32_t errorCode = 0;
    const int32_t step = RunMmshStreaming(*source, errorCode);
    if (step == STREAMING_STEP_FAILED)
        SetSourceServentError(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, errorCode);
    // Waiting for bytes is no reason for another pass at once: new bytes bring one.
    return connection->SetStreamingStep(step) ? 1 : 0;
}
