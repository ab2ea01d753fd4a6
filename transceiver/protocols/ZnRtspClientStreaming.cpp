/*
 * Drives the streaming phase step by step. Each round of Stream first files the "$" frames at the
 * front of the receive buffer, then answers the server's requests, and only then acts on the
 * streaming sub-phase, so stream data and an ANNOUNCE are handled whichever answer is awaited. The
 * steps consume the same m_receiveBuffer from its front, while m_state carries the sequence
 * number, the keep-alive time and the gathered fragments from one call to the next. Stream returns
 * 1 after changing the step, phase or sub-phase, and 0 when it has to wait.
 */
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ZnCaseFolding.h"
#include "core/ZnTimeUtils.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "transceiver/protocols/ZnRtpAsfPacket.h"
#include "transceiver/protocols/ZnRtspClient.h"
#include "transceiver/protocols/ZnRtspDescription.h"

namespace {

// How long the client waits for an ANNOUNCE after the server's end notice.
constexpr uint32_t kRtspAnnounceWaitMs = 500;
// The blank at the end closes the number, so a notice that starts with "21015" does not match.
constexpr std::u16string_view kRtspEndOfPlaylistNotice = u"2101 ";

// False can also mean that too few bytes have arrived: with "RTS" in the buffer the test for
// "RTSP/" fails until the rest is there.
bool RtspBufferStartsWith(const ZnByteBuffer& buffer, std::string_view text) {
    return buffer.GetUnreadCount() >= int32_t(text.size()) &&
           std::memcmp(buffer.GetReadPointer(), text.data(), text.size()) == 0;
}

} // namespace

// Returns 1 so that callers can pass the result straight on; from Stream and AnswerServerRequests
// a 1 ends the step.
int32_t CZnRtspClient::FailStreaming(CZnFtConnection_Stream* connection, int32_t code) {
    connection->SetErrorCode(code);
    connection->SetStreamingStep(STREAMING_STEP_FAILED);
    return 1;
}

// Frames of the RTCP channels (odd numbers) carry reports, not stream data, and
// are passed over.
bool CZnRtspClient::FileInterleavedFrames(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    ZnRtspInterleavedFrame frame;
    ZnRtpAsfPacket packet;
    std::vector<ZnByteBuffer> whole;
    while (RtspBufferStartsWith(buffer, "$")) {
        const int32_t taken = ZnRtspInterleavedFrame::Parse(frame, buffer);
        // A partial frame stays in the buffer and is parsed again from its "$" on a later call;
        // the frames before it are already filed, so this is no failure.
        if (taken == 0)
            return true;
        if (taken < 0) {
            FailStreaming(connection, RTSP_CODE_UNREADABLE);
            return false;
        }
        buffer.Skip(taken);
        if (frame.IsRtcp())
            continue;
        // The RTP packet has to fill its frame exactly; bytes left over fail the stream just as an
        // unreadable packet does.
        if (ZnRtpAsfPacket::Parse(packet, frame.data) != frame.data.GetUnreadCount()) {
            FailStreaming(connection, RTSP_CODE_UNREADABLE);
            return false;
        }
        // Emptied for each frame so that packets completed by an earlier one cannot be inserted a
        // second time.
        whole.clear();
        // Fragments out of place are dropped with what was gathered; the stream goes on.
        ZnRtpAsfReassembler(m_state.fragments).Add(packet, whole);
        // One RTP packet can complete several ASF packets; they are then all inserted under its
        // sequence number.
        for (ZnByteBuffer& asf : whole) {
            if (!m_host.InsertAsfPacket(connection, asf, packet.sequenceNumber)) {
                FailStreaming(connection, RTSP_CODE_UNREADABLE);
                return false;
            }
        }
    }
    return true;
}

int32_t CZnRtspClient::TakeStreamingResponse(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    if (!RtspBufferStartsWith(buffer, "RTSP/"))
        return 0;
    CZnHttpResponse response;
    const int32_t taken = TakeRtspAnswer(buffer, m_state.requestSequence, response);
    // With 2 the old answer is already off the buffer but the awaited one is still to come, so the
    // sub-phase must stay as it is.
    if (taken == 0 || taken == 2)
        return taken;
    if (taken < 0 || response.statusCode != 200) {
        FailStreaming(connection, taken < 0 ? RTSP_CODE_UNREADABLE : RTSP_CODE_NOT_ACCEPTABLE);
        return -1;
    }
    return 1;
}

int32_t CZnRtspClient::AnswerServerRequests(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // Five bytes are the length of "RTSP/": with fewer, the start of a response could be mistaken
    // for a request. Responses are left in place for TakeStreamingResponse, and frames for
    // FileInterleavedFrames.
    while (!RtspBufferStartsWith(buffer, "$") && buffer.GetUnreadCount() >= 5 &&
           !RtspBufferStartsWith(buffer, "RTSP/")) {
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
        // Consumed only now, after the ANNOUNCE case has returned, because that request must still
        // be in the buffer when the negotiation starts.
        buffer.Skip(taken);
        CZnHttpResponse answer;
        BuildRtspAnswer(answer, MakeContext(), request);
        m_host.SendHttpResponse(connection, answer);
        std::u16string type, notice;
        // The end notice is answered like other requests before it is acted on. Requests that fail
        // one of these tests need no more than the answer, and the loop goes on to the next one.
        if (ZnEqualsNoCase(request.method, u"SET_PARAMETER") && request.headers.GetHeaderValue(type, u"Content-Type") &&
            ZnEqualsNoCase(type, u"application/x-wms-extension-cmd") &&
            request.headers.GetHeaderValue(notice, u"X-Notice") && notice.starts_with(kRtspEndOfPlaylistNotice)) {
            connection->SetStreamingSubPhase(RTSP_WAITING_ANNOUNCE);
            return 1;
        }
    }
    return 0;
}

// Send has stored the new sequence number by the time the sub-phase changes, so
// TakeStreamingResponse can match the answer to this request.
template <class Build>
int32_t CZnRtspClient::SendStreaming(CZnFtConnection_Stream* connection, int32_t nextSubPhase, Build&& build) {
    if (!Send(connection, std::forward<Build>(build)))
        return FailStreaming(connection, RTSP_CODE_REFUSED);
    connection->SetStreamingSubPhase(nextSubPhase);
    return 1;
}

int32_t CZnRtspClient::Stream(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    for (;;) {
        if (!FileInterleavedFrames(connection))
            return 1;
        if (AnswerServerRequests(connection))
            return 1;

        const std::u16string uri = RtspSessionUri(m_state.baseUrl);
        switch (connection->GetStreamState().streamingSubPhase) {
        case RTSP_STREAMING_INIT:
            connection->SetStreamingSubPhase(m_state.statisticsReported ? RTSP_STREAMING
                                                                        : RTSP_REPORT_STATISTICS_REQUEST);
            return 1;
        case RTSP_STREAMING: {
            const int32_t got = RtspBufferStartsWith(buffer, "RTSP/") ? TakeStreamingResponse(connection) : 0;
            if (got < 0)
                return 1;
            if (IsRtspKeepAliveDue(m_state.keepAliveTime, m_state.sessionTimeout)) {
                connection->SetStreamingSubPhase(RTSP_KEEP_ALIVE_REQUEST);
                return 1;
            }
            // The response may have hidden frames or requests behind it; another round handles
            // them now instead of waiting for new bytes.
            if (got > 0 && !buffer.IsEmpty())
                continue;
            buffer.Compact();
            return 0;
        }
        case RTSP_KEEP_ALIVE_REQUEST:
            // Stamped when the request goes out, not when it is answered, so a slow answer does
            // not push back the next keep-alive.
            m_state.keepAliveTime = platform::Time64();
            // Capturing the local uri by reference works because Send runs the builder before it
            // returns.
            return SendStreaming(connection, RTSP_KEEP_ALIVE_RESPONSE,
                                 [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                                     BuildRtspKeepAlive(request, context, uri);
                                 });
        case RTSP_REPORT_STATISTICS_REQUEST:
            // Set before the answer is known: if an ANNOUNCE interrupts the wait, a later pass
            // through RTSP_STREAMING_INIT goes directly to RTSP_STREAMING.
            m_state.statisticsReported = true;
            return SendStreaming(connection, RTSP_REPORT_STATISTICS_RESPONSE,
                                 [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                                     BuildRtspStatistics(request, context, uri, platform::Time64());
                                 });
        case RTSP_KEEP_ALIVE_RESPONSE:
        case RTSP_REPORT_STATISTICS_RESPONSE:
        case RTSP_TEARDOWN_RESPONSE: {
            const int32_t got = TakeStreamingResponse(connection);
            if (got < 0)
                return 1;
            if (got == 0) {
                buffer.Compact();
                return 0;
            }
            // Sub-phase unchanged: the next round looks for the awaited answer behind the one
            // passed over.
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
            // An ANNOUNCE that arrives in time is caught by AnswerServerRequests at the top of the
            // loop, so this case only has to watch the clock.
            if (!HasClockElapsed(connection->GetStreamState().streamingSubPhaseClock, kRtspAnnounceWaitMs)) {
                buffer.Compact();
                return 0;
            }
            connection->SetStreamingSubPhase(RTSP_TEARDOWN_REQUEST);
            return 1;
        case RTSP_TEARDOWN_REQUEST:
            return SendStreaming(connection, RTSP_TEARDOWN_RESPONSE,
                                 [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                                     BuildRtspTeardown(request, context, uri, m_state.playlistGenId);
                                 });
        default: return 0;
        }
    }
}
