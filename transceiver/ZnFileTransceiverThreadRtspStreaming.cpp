// RTSP streaming: the RTP-carried ASF in "$" frames filed into packet groups, the
// server's own requests answered, the session kept alive, the statistics report,
// and the end of the stream (a server's end notice, then a teardown unless an
// ANNOUNCE of a new playlist follows).
#include <cstring>
#include <vector>

#include "core/ZnCaseFolding.h"
#include "core/ZnTimeUtils.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnRtpAsfPacket.h"
#include "transceiver/ZnRtspClientExchange.h"
#include "transceiver/ZnRtspClientState.h"
#include "transceiver/ZnRtspDescription.h"
#include "transceiver/ZnRtspRequests.h"

using T = CZnFileTransceiverThread;

namespace {

// How long the client waits for an ANNOUNCE after the server's end notice.
constexpr uint32_t kAnnounceWaitMs = 500;
constexpr std::u16string_view kEndOfPlaylistNotice = u"2101 ";

bool StartsWith(const ZnByteBuffer& buffer, std::string_view text) {
    return buffer.GetUnreadCount() >= int32_t(text.size()) &&
           std::memcmp(buffer.GetReadPointer(), text.data(), text.size()) == 0;
}

int32_t FailStreaming(CZnFtConnection_Stream* connection, int32_t code) {
    connection->SetErrorCode(code);
    connection->SetStreamingStep(STREAMING_STEP_FAILED);
    return 1;
}

// Files the RTP packets of the whole frames at the front of the buffer. Frames of
// the RTCP channels (odd numbers) carry reports, not stream data, and are passed
// over. False (and the stream failed) for data that cannot be read.
bool FileInterleavedFrames(CZnFtConnection_SourceStream* connection, ZnRtspClientState& state) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    ZnRtspInterleavedFrame frame;
    ZnRtpAsfPacket packet;
    std::vector<ZnByteBuffer> whole;
    while (StartsWith(buffer, "$")) {
        const int32_t taken = ZnRtspInterleavedFrame::Parse(frame, buffer);
        if (taken == 0)
            return true;
        if (taken < 0) {
            FailStreaming(connection, RTSP_CODE_UNREADABLE);
            return false;
        }
        buffer.Skip(taken);
        if (frame.IsRtcp())
            continue;
        if (ZnRtpAsfPacket::Parse(packet, frame.data) != frame.data.GetUnreadCount()) {
            FailStreaming(connection, RTSP_CODE_UNREADABLE);
            return false;
        }
        whole.clear();
        // Fragments out of place are dropped with what was gathered; the stream goes on.
        ZnRtpAsfReassembler(state.fragments).Add(packet, whole);
        for (ZnByteBuffer& asf : whole) {
            if (!T::InsertStreamPacket_Asf(connection, asf, packet.sequenceNumber)) {
                FailStreaming(connection, RTSP_CODE_UNREADABLE);
                return false;
            }
        }
    }
    return true;
}

// A response awaited in the streaming sub-phases: 1 taken with 200, 2 an answer to
// an earlier request taken and passed over, 0 not yet there, -1 refused or another
// status (the stream then failed).
int32_t TakeStreamingResponse(CZnFtConnection_SourceStream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    if (!StartsWith(buffer, "RTSP/"))
        return 0;
    CZnHttpResponse response;
    const int32_t taken = TakeRtspAnswer(buffer, connection->source.requestSequence, response);
    if (taken == 0 || taken == 2)
        return taken;
    if (taken < 0 || response.statusCode != 200) {
        FailStreaming(connection, taken < 0 ? RTSP_CODE_UNREADABLE : RTSP_CODE_NOT_ACCEPTABLE);
        return -1;
    }
    return 1;
}

} // namespace

int32_t T::RunConnection_StreamingPhaseProcessing_ProtocolRtsp(CZnFtConnection_Stream* connection) {
    return RunConnection_StreamingPhase_ProtocolRtsp(connection);
}

int32_t T::RunConnection_StreamingPhase_ProtocolRtsp(CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    if (!source)
        return 0;
    ZnRtspClientState state(source->source);
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // Sends a session-wide request and awaits its answer in `nextSubPhase`.
    const auto send = [&](int32_t nextSubPhase, auto&& build) {
        if (!SendRtspRequest(*this, connection, state, build))
            return FailStreaming(connection, RTSP_CODE_REFUSED);
        connection->SetStreamingSubPhase(nextSubPhase);
        return 1;
    };

    for (;;) {
        if (!FileInterleavedFrames(source, state))
            return 1;

        // The server's own requests.
        while (!StartsWith(buffer, "$") && buffer.GetUnreadCount() >= 5 && !StartsWith(buffer, "RTSP/")) {
            CZnHttpRequest request;
            const int32_t taken = ReadRtspRequest(buffer, request);
            if (taken == 0)
                break;
            if (taken < 0)
                return FailStreaming(connection, RTSP_CODE_UNREADABLE);
            if (ZnEqualsNoCase(request.method, u"ANNOUNCE")) {
                // A new playlist: the request stays for the negotiation to read.
                connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
                connection->SetNegotiateStep(NEGOTIATE_STEP_NEGOTIATING);
                connection->SetNegotiateSubPhase(RTSP_ANNOUNCE);
                connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
                return 1;
            }
            buffer.Skip(taken);
            CZnHttpResponse answer;
            BuildRtspAnswer(answer, MakeRtspRequestContext(*this, state), request);
            SendHttpResponse(connection, answer);
            std::u16string type, notice;
            if (ZnEqualsNoCase(request.method, u"SET_PARAMETER") &&
                request.headers.GetHeaderValue(type, u"Content-Type") &&
                ZnEqualsNoCase(type, u"application/x-wms-extension-cmd") &&
                request.headers.GetHeaderValue(notice, u"X-Notice") && notice.starts_with(kEndOfPlaylistNotice)) {
                connection->SetStreamingSubPhase(RTSP_WAITING_ANNOUNCE);
                return 1;
            }
        }

        const std::u16string uri = RtspSessionUri(state.baseUrl);
        switch (connection->GetStreamState().streamingSubPhase) {
        case RTSP_STREAMING_INIT:
            connection->SetStreamingSubPhase(state.statisticsReported ? RTSP_STREAMING : RTSP_REPORT_STATISTICS_REQUEST);
            return 1;
        case RTSP_STREAMING: {
            const int32_t got = StartsWith(buffer, "RTSP/") ? TakeStreamingResponse(source) : 0;
            if (got < 0)
                return 1;
            if (IsRtspKeepAliveDue(state.keepAliveTime, state.sessionTimeout)) {
                connection->SetStreamingSubPhase(RTSP_KEEP_ALIVE_REQUEST);
                return 1;
            }
            if (got > 0 && !buffer.IsEmpty())
                continue;
            buffer.Compact();
            return 0;
        }
        case RTSP_KEEP_ALIVE_REQUEST:
            state.keepAliveTime = platform::Time64();
            return send(RTSP_KEEP_ALIVE_RESPONSE, [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                BuildRtspKeepAlive(request, context, uri);
            });
        case RTSP_REPORT_STATISTICS_REQUEST:
            state.statisticsReported = 1;
            return send(RTSP_REPORT_STATISTICS_RESPONSE, [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                BuildRtspStatistics(request, context, uri, platform::Time64());
            });
        case RTSP_KEEP_ALIVE_RESPONSE:
        case RTSP_REPORT_STATISTICS_RESPONSE:
        case RTSP_TEARDOWN_RESPONSE: {
            const int32_t got = TakeStreamingResponse(source);
            if (got < 0)
                return 1;
            if (got == 0) {
                buffer.Compact();
                return 0;
            }
            if (got == 2)
                continue;
            if (connection->GetStreamState().streamingSubPhase == RTSP_TEARDOWN_RESPONSE) {
                connection->SetStreamingStep(STREAMING_STEP_SUCCEEDED);
                return 1;
            }
            connection->SetStreamingSubPhase(RTSP_STREAMING);
            continue;
        }
        case RTSP_WAITING_ANNOUNCE:
            if (!HasClockElapsed(connection->GetStreamState().streamingSubPhaseClock, kAnnounceWaitMs)) {
                buffer.Compact();
                return 0;
            }
            connection->SetStreamingSubPhase(RTSP_TEARDOWN_REQUEST);
            return 1;
        case RTSP_TEARDOWN_REQUEST:
            return send(RTSP_TEARDOWN_RESPONSE, [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                BuildRtspTeardown(request, context, uri, state.playlistGenId);
            });
        default: return 0;
        }
    }
}
