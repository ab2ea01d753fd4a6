// The negotiation of the MMS-over-HTTP client: the file request and the stream
// header its answer carries, then the switch request for the best audio and video
// streams. A server that closes after the header is asked for the switch on the
// servent's next connection.
#include "transceiver/protocols/ZnMmshClient.h"

#include "core/ZnStringUtils.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnWmspFramingHeader.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnMmshRequests.h"
#include "transceiver/protocols/ZnSourceFileResponse.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"
#include "transceiver/protocols/ZnSourceReply.h"

namespace {

// The normal path runs through these values in order. One of them also travels in the recovery
// object to the next connection, where Init sets it as the starting sub-phase.
enum MmshSubPhase : int32_t {
    kMmshFileRequest = NEGOTIATE_SUB_PHASE_MMSH_FIRST, // 117
    kMmshFileResponse = kMmshFileRequest + 1,          // 118
    kMmshSwitchRequest = kMmshFileRequest + 2,         // 119
    kMmshSwitchResponse = kMmshFileRequest + 3,        // 120
};

// Returns 1, as a step does when it has moved the negotiation on, so that a caller can fail and
// leave in one statement. Steps that wait for bytes return 0.
int32_t FailMmshNegotiation(CZnFtConnection_Stream* connection, int32_t code) {
    FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, code);
    return 1;
}

// The server answered 200 but sent no stream header this program reads.
int32_t FailUnreadableMmsh(CZnFtConnection_Stream* connection) {
    FailUnreadableSource(connection, kSourceCodeUnacceptable);
    return 1;
}

bool IsMmshServerEss(const CZnHttpResponse& response) {
    std::u16string server;
    response.headers.GetHeaderValue(server, u"Server");
    return server.starts_with(u"ESS/");
}

// Reads the stream header's "$H" chunks from the unread bytes, skipping "$M" and
// "$P"; stops at any other chunk. What it read is consumed.
enum class MmshHeaderChunks { Done, Incomplete, Malformed, TooLarge };
// Payloads are appended, so a header split over several chunks comes out whole. Done only says
// that reading stopped at the end of the bytes or at another chunk type; callers must still check
// whether the header is empty. Incomplete can follow chunks already consumed, so a caller that
// means to retry has to restore the bytes itself.
MmshHeaderChunks ReadMmshHeaderChunks(ZnByteBuffer& bytes, ZnByteBuffer& header) {
    for (;;) {
        if (bytes.IsEmpty())
            return MmshHeaderChunks::Done;
        if (!CZnWmspFramingHeader::IsChunkMark(bytes.GetReadPointer()[0]))
            return MmshHeaderChunks::Malformed;
        CZnWmspFramingHeader chunk;
        const int32_t covered = chunk.Parse(bytes);
        if (covered == 0)
            return MmshHeaderChunks::Incomplete;
        if (covered < 0)
            return MmshHeaderChunks::Malformed;
        if (chunk.type == WMSP_CHUNK_HEADER) {
            // The sum is made in 64 bits so that it cannot wrap, and is checked before the append,
            // so an oversized payload is never added.
            if (int64_t(header.GetUnreadCount()) + chunk.payload.GetUnreadCount() > kMaxSourceReplyBody)
                return MmshHeaderChunks::TooLarge;
            ZnByteBuffer::AppendUnread(chunk.payload, header);
        } else if (chunk.type != WMSP_CHUNK_META && chunk.type != WMSP_CHUNK_P) {
            // Returns before the Skip below, so this chunk, a data packet for instance, stays
            // unread for whoever reads the buffer next.
            return MmshHeaderChunks::Done;
        }
        bytes.Skip(covered);
    }
}

} // namespace

int32_t CZnMmshClient::Negotiate(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: return Init(connection);
    case kMmshFileRequest: return FileRequest(connection);
    case kMmshFileResponse: return FileResponse(connection);
    case kMmshSwitchRequest: return SwitchRequest(connection);
    case kMmshSwitchResponse: return SwitchResponse(connection);
    default: return 0;
    }
}

int32_t CZnMmshClient::Init(CZnFtConnection_Stream* connection) {
    CZnFtServent_MediaServer* servent = GetSourceServent(connection);
    auto* recovery = servent ? DynamicDownCast<CZnFtConnectionRecoveryHelperObject>(servent->FindFirstChild(
                                   CZnFtConnectionRecoveryHelperObject::GetThisClass(), true))
                             : nullptr;
    if (recovery) {
        // The connection before ended after the header: go on where it stopped.
        m_state.clientId = recovery->clientId;
        // FileHeader stores kMmshSwitchRequest here, so the new connection skips the file request
        // and sends the switch with the client id given on the connection before.
        connection->SetNegotiateSubPhase(recovery->resumeSubPhase);
        // Both fields are read before the child is deleted. Once it is gone, a later connection
        // starts with the file request again, unless FileHeader leaves another one.
        servent->DeleteChild(recovery);
    } else {
        connection->SetNegotiateSubPhase(kMmshFileRequest);
    }
    return 1;
}

int32_t CZnMmshClient::FileRequest(CZnFtConnection_Stream* connection) {
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    ZnMmshRequestTarget target;
    if (!file || !ZnMmshRequestTarget::Make(GetCurrentSourceUrl(*file), file->refererUrl, target))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    CZnHttpRequest request;
    BuildMmshFileRequest(request, target);
    if (!m_host.SendHttpRequest(connection, request))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    connection->SetNegotiateSubPhase(kMmshFileResponse);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 0;
}

// The file answer is read as the HTTP GET client reads it; what carries the stream
// header goes on here.
int32_t CZnMmshClient::FileResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    ZnByteBuffer body;
    bool header = false;
    const int32_t result = ReadSourceFileResponse(connection, response, body, header);
    // The shared reader's result counts only while the flag is unset; once the answer is found to
    // carry the stream header, FileHeader decides what is returned.
    return header ? FileHeader(connection, response, body) : result;
}

int32_t CZnMmshClient::FileHeader(CZnFtConnection_Stream* connection, const CZnHttpResponse& response,
                                  ZnByteBuffer& body) {
    CZnFtServent_MediaServer* servent = GetSourceServent(connection);
    if (!servent)
        return 0;
    const std::vector<std::u16string> entries = GetMmshPragmaEntries(response.headers);
    std::u16string clientId;
    if (!HasMmshFeatures(entries) || FindMmshPragmaValue(entries, u"client-id=", clientId) < 0)
        return FailUnreadableMmsh(connection);
    // This copy serves a switch on the same connection; the one put into the recovery object below
    // serves a switch on the next.
    m_state.clientId = clientId;

    ZnByteBuffer header;
    // Apart from the size limit, the collected bytes decide: chunks that stop short are no failure
    // here as long as some header was gathered and TakeStreamHeader accepts it.
    if (ReadMmshHeaderChunks(body, header) == MmshHeaderChunks::TooLarge || header.IsEmpty() ||
        !m_host.TakeStreamHeader(connection, header))
        return FailUnreadableMmsh(connection);
    connection->SetNegotiateSubPhase(kMmshSwitchRequest);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);

    std::u16string keepAlive;
    response.headers.GetHeaderValue(keepAlive, u"Connection");
    // Both conditions are needed to go on here: "Keep-Alive" in any case passes, but "close", or a
    // socket that has already dropped, leads to the recovery path below.
    if (ToLowerCaseString(keepAlive) == u"keep-alive" && connection->m_socketConnected)
        return 1;
    // The server ends this connection: the switch goes on the servent's next one.
    auto* recovery = DynamicDownCast<CZnFtConnectionRecoveryHelperObject>(
        CZnContainerObject::FindOrCreateChild(servent, CZnFtConnectionRecoveryHelperObject::GetThisClass()));
    if (!recovery)
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    recovery->resumeSubPhase = kMmshSwitchRequest;
    recovery->clientId = clientId;
    servent->transmitErrorCode = 0;
    servent->transmitErrorType = 1; // go on with a new connection
    connection->SetNegotiateStep(NEGOTIATE_STEP_CONTINUE);
    return 1;
}

int32_t CZnMmshClient::SwitchRequest(CZnFtConnection_Stream* connection) {
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    CZnFtStreamHeader_Asf* active = GetActiveAsfStreamHeader(connection);
    if (!file || !active)
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    // The choice is made on a copy: the header's own list stays as the server sent it.
    ZnAsfStreamList streams = active->GetInfo().streams;
    ZnMmshRequestTarget target;
    // The selection marks streams in the local copy, which BuildMmshSwitchRequest then turns into
    // switch entries. A result below 1 fails the negotiation before any request is sent.
    if (SelectBestAsfStreams(streams) < 1 ||
        !ZnMmshRequestTarget::Make(GetCurrentSourceUrl(*file), file->refererUrl, target))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    CZnHttpRequest request;
    BuildMmshSwitchRequest(request, target, m_state.clientId, streams);
    if (!m_host.SendHttpRequest(connection, request))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    connection->SetNegotiateSubPhase(kMmshSwitchResponse);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 0;
}

int32_t CZnMmshClient::SwitchResponse(CZnFtConnection_Stream* connection) {
    // With the socket still up and no new bytes since the last attempt, parsing would only give
    // the same answer again.
    if (!connection->m_receivedNewData && connection->m_socketConnected)
        return 0;
    ZnByteBuffer& received = connection->m_receiveBuffer;
    CZnHttpResponse response;
    const int32_t covered = ParseSourceReply(received, response);
    if (covered == SOURCE_REPLY_WAIT) {
        connection->m_receivedNewData = 0;
        return 0;
    }
    if (covered < 0)
        return FailMmshNegotiation(connection,
                                   covered == SOURCE_REPLY_REFUSED ? kSourceCodeRefused : kSourceCodeUnacceptable);
    // Noted before the status is checked, so an answer that is then rejected for its status has
    // been noted too.
    NoteSourceAnswer(GetSourceFile(connection), response);
    if (response.statusCode != 200 || response.protocol != u"HTTP")
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    if (!IsMmshServerEss(response) && !HasMmshFeatures(GetMmshPragmaEntries(response.headers)))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);

    // What follows the head is the stream: a bare ASF header, or "$H" chunks.
    const int32_t headLength = covered - static_cast<int32_t>(response.body.GetUnreadCount());
    ZnByteBuffer header;
    {
        // While the guard is set to restore, leaving this block makes all received bytes unread
        // again, so the next pass parses the answer from its first byte. The header collected so
        // far is a local and is dropped as well, so a retry does not append chunks twice.
        ZnByteBufferReadGuard guard(received);
        // The covered length includes the body bytes already taken into the response, which are
        // read again here as stream data: 900 covered bytes with 600 of body give a head of 300.
        received.Skip(headLength);
        ZnAsfHeaderInfo info;
        // A positive result is the length of a bare header, and zero means more bytes may still
        // complete one. Below zero only chunks can supply the header.
        const int32_t bare = AsfHeaderParser(received, info);
        if (bare > 0) {
            header.WriteBytes(received.GetReadPointer(), bare);
            received.Skip(bare);
        } else {
            switch (ReadMmshHeaderChunks(received, header)) {
            case MmshHeaderChunks::Done:
                // If a bare header is already ruled out and no "$H" was found, control leaves the
                // switch with an empty header and fails at the check after this block.
                if (bare == 0 && header.IsEmpty())
                    return 0; // nothing after the head yet
                break;
            case MmshHeaderChunks::Incomplete: return 0; // the guard leaves everything unread
            case MmshHeaderChunks::TooLarge: return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
            case MmshHeaderChunks::Malformed:
                // Bytes that may still become a bare header are waited for.
                if (bare == 0 && header.IsEmpty())
                    return 0;
                return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
            }
        }
        // From here the head and the header count as consumed; what follows them stays in the
        // receive buffer for Stream.
        guard.SetRestore(false);
    }
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);

    CZnFtStreamHeader_Asf* active = nullptr;
    // The order matters: the header is filed first, and only then is the active one looked up, so
    // the sizes below come from what was just taken.
    if (header.IsEmpty() || !m_host.TakeStreamHeader(connection, header) ||
        !(active = GetActiveAsfStreamHeader(connection)))
        return FailMmshNegotiation(connection, kSourceCodeUnacceptable);
    const ZnAsfHeaderInfo& info = active->GetInfo();
    // ReadStream passes these sizes to its reader. Both start at 0, and with a size of 0 the
    // reader fails on unframed packets.
    SetPacketSizes(info.maxDataPacketSize, info.minDataPacketSize);
    connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
    return 1;
}
