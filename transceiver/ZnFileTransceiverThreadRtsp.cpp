// RTSP: the negotiation of the Windows Media RTSP client (DESCRIBE, SETUP of the
// chosen tracks, PLAY, and the ANNOUNCE of a new playlist with the teardown of the
// old tracks), and the refusal of RTSP from local players.
#include <utility>

#include "core/ZnCaseFolding.h"
#include "core/ZnRandom.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnRtspClientExchange.h"
#include "transceiver/ZnRtspClientState.h"
#include "transceiver/ZnRtspDescription.h"
#include "transceiver/ZnRtspRequests.h"

using T = CZnFileTransceiverThread;

namespace {

// Connection, connection group, servent, servent group, servent group group, file.
constexpr int kServentGeneration = 2;

// Records the code and ends the negotiation as failed. It returns 1, as the steps that change the
// phase do, so a step can leave with "return Fail(...)".
int32_t Fail(CZnFtConnection_Stream* connection, int32_t code) {
    connection->SetErrorCode(code);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

// Null when the connection is not a source stream. The steps check this first, because the RTSP
// client state lives in the source part of such a connection.
CZnFtConnection_SourceStream* Source(CZnFtConnection_Stream* connection) {
    return DynamicDownCast<CZnFtConnection_SourceStream>(connection);
}

// A track control is relative to the session's base URL unless it is a URL itself.
std::u16string TrackUri(const std::u16string& baseUrl, const std::u16string& control) {
    // The two parts are joined without adding a slash, so the base URL has to bring its own: base
    // "clip/" and control "audio" give "clip/audio", while base "clip" would give "clipaudio".
    return control.find(u"://") != std::u16string::npos ? control : baseUrl + control;
}

// Takes what a description gives into the client's state.
void TakeDescription(ZnRtspClientState& state, const ZnRtspDescription& description) {
    // All four fields are overwritten, so a track that the new description lacks ends up with an
    // empty control. The later steps read an empty control as "no such track".
    state.baseUrl = platform::Utf8ToUtf16(description.baseUrl);
    state.audioControl = platform::Utf8ToUtf16(description.audioControl);
    state.videoControl = platform::Utf8ToUtf16(description.videoControl);
    state.playlistGenId = platform::Utf8ToUtf16(description.playlistGenId);
}

// The description of a DESCRIBE answer or an ANNOUNCE, its header filed: 0 when
// it was taken, else the code of the failure.
int32_t ApplyDescription(CZnFtConnection_Stream* connection, ZnRtspClientState& state,
                         const CZnHttpHeaderList& headers, const ZnByteBuffer& body) {
    ZnRtspDescription description;
    // The stream header is set only if the description could be read, and the client state is
    // touched only after both have succeeded. A rejected description therefore never leaves its
    // URLs or controls in the state.
    if (ReadRtspDescription(headers, body, description) != RTSP_DESCRIPTION_OK ||
        !T::SetStreamHeader(connection, description.asfHeader))
        return RTSP_CODE_NOT_ACCEPTABLE;
    TakeDescription(state, description);
    return 0;
}

// The answer to the last request; answers to earlier ones are passed over.
int32_t TakeAnswer(CZnFtConnection_SourceStream* connection, CZnHttpResponse& response) {
    int32_t taken = 0;
    // A result of 2 means an answer with another sequence number was removed, so the next one is
    // tried. If request 5 is pending and the buffer holds the answers to 4 and 5, the first call
    // gives 2 and the second delivers the answer to 5. Zero means incomplete and a negative value
    // unreadable.
    while ((taken = TakeRtspAnswer(connection->m_receiveBuffer, connection->source.requestSequence, response)) == 2) {
    }
    return taken;
}

int32_t FirstSetup(const ZnRtspClientState& state) {
    // Audio goes first when there is any. With neither track this still names video, and the SETUP
    // step then fails on the empty control.
    return state.audioControl.empty() ? RTSP_SETUP_VIDEO_REQUEST : RTSP_SETUP_AUDIO_REQUEST;
}

// Sends a request for `uri` and goes on to `next` to wait for its answer; false when
// it could not be sent. A URI that would split or end the request line is never sent.
template <class Build>
bool SendAndAwait(T& thread, CZnFtConnection_Stream* connection, ZnRtspClientState& state,
                  const std::u16string& uri, int32_t next, Build&& build) {
    // The sub-phase moves on only after the request was sent. On false it is unchanged, and the
    // callers fail the connection.
    if (!IsSafeRtspUri(uri) || !SendRtspRequest(thread, connection, state, std::forward<Build>(build)))
        return false;
    connection->SetNegotiateSubPhase(next);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return true;
}

// The answer to the connection's last request, in `response`: the source connection,
// or null with `result` set (0 while the answer is incomplete, else the connection
// failed).
CZnFtConnection_SourceStream* TakeAnswerOf(CZnFtConnection_Stream* connection, CZnHttpResponse& response,
                                           int32_t& result) {
    // result is written only when null is returned, so callers look at it only in that case.
    auto* source = Source(connection);
    if (!source) {
        result = Fail(connection, RTSP_CODE_REFUSED);
        return nullptr;
    }
    const int32_t taken = TakeAnswer(source, response);
    if (taken <= 0) {
        // Zero leaves the sub-phase as it is, so the same response step runs again when it is next
        // called and finds more bytes in the buffer.
        result = taken == 0 ? 0 : Fail(connection, RTSP_CODE_UNREADABLE);
        return nullptr;
    }
    return source;
}

// The same for an answer that must be "200 OK".
CZnFtConnection_SourceStream* TakeOkAnswerOf(CZnFtConnection_Stream* connection, CZnHttpResponse& response,
                                             int32_t& result) {
    auto* source = TakeAnswerOf(connection, response, result);
    // When the source is already null, result holds the reason and must not be replaced.
    if (source && response.statusCode != 200) {
        result = Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
        return nullptr;
    }
    return source;
}

} // namespace

int32_t T::RunConnection_NegotiatePhase_ProtocolRtsp(CZnFtConnection_Stream* connection) {
    return RunConnection_NegotiatePhase_ProtocolRtspActive(connection);
}

// Runs one step per call, chosen by the sub-phase kept in the connection, so the negotiation can
// pause between calls while an answer is outstanding. The normal path is DESCRIBE, SETUP for
// audio, SETUP for video, PLAY, with missing tracks left out. From an ANNOUNCE it goes through the
// TEARDOWN of the old tracks and back into the SETUP of the new ones, ending in PLAY again. A
// request step fails at once if it cannot send, and a response step returns 0 until its answer is
// complete.
int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(RTSP_DESCRIBE_REQUEST); return 1;
    case RTSP_DESCRIBE_REQUEST: return RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeRequest(connection);
    case RTSP_DESCRIBE_RESPONSE: return RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeResponse(connection);
    case RTSP_SETUP_AUDIO_REQUEST:
    case RTSP_SETUP_VIDEO_REQUEST: return RunConnection_NegotiatePhase_ProtocolRtspActive_SetupRequest(connection);
    case RTSP_SETUP_AUDIO_RESPONSE:
    case RTSP_SETUP_VIDEO_RESPONSE: return RunConnection_NegotiatePhase_ProtocolRtspActive_SetupResponse(connection);
    case RTSP_PLAY_REQUEST: return RunConnection_NegotiatePhase_ProtocolRtspActive_PlayRequest(connection);
    case RTSP_PLAY_RESPONSE: return RunConnection_NegotiatePhase_ProtocolRtspActive_PlayResponse(connection);
    case RTSP_ANNOUNCE: return RunConnection_NegotiatePhase_ProtocolRtspActive_Announce(connection);
    case RTSP_TEARDOWN_AUDIO_REQUEST:
    case RTSP_TEARDOWN_VIDEO_REQUEST: return RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownRequest(connection);
    case RTSP_TEARDOWN_AUDIO_RESPONSE:
    case RTSP_TEARDOWN_VIDEO_RESPONSE:
        return RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownResponse(connection);
    // A sub-phase that does not belong to this negotiation is left alone.
    default: return 0;
    }
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeRequest(CZnFtConnection_Stream* connection) {
    auto* source = Source(connection);
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, kConnectionToFileLevels));
    if (!source || !file)
        return Fail(connection, RTSP_CODE_REFUSED);
    const std::u16string url = GetCurrentSourceUrl(*file);
    const size_t scheme = url.find(u"://");
    // Position 0 means there is a separator but no scheme name before it, which is refused like a
    // URL without a separator.
    if (scheme == std::u16string::npos || scheme == 0)
        return Fail(connection, RTSP_CODE_REFUSED);
    const std::u16string uri = u"rtsp" + url.substr(scheme);
    // The client state is a view over source->source. Steps build it anew, and what one step
    // writes through it is found by the next.
    ZnRtspClientState state(source->source);
    if (!SendAndAwait(*this, connection, state, uri, RTSP_DESCRIBE_RESPONSE,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          BuildRtspDescribe(request, context, uri);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 0;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    // The plain variant is used instead of the one that insists on 200, because a 302 is a valid
    // outcome here.
    auto* source = TakeAnswerOf(connection, response, result);
    if (!source)
        return result;

    std::u16string location;
    // A 302 with a missing or empty Location is not followed. It falls through to the status check
    // below and fails as not acceptable.
    if (response.statusCode == 302 && response.headers.GetHeaderValue(location, u"Location") && !location.empty()) {
        auto* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, kConnectionToFileLevels));
        if (!file)
            return Fail(connection, RTSP_CODE_REFUSED);
        ++file->redirectCount;
        file->refererUrl.clear();
        // The new location becomes the file's single source, so the next DESCRIBE is built from
        // it. The referer is cleared because it belonged to the old address.
        file->SetSingleSource(location);
        // The servent starts over from the new location instead of trying the
        // remaining attempts of the old one; the redirect count bounds a loop.
        if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, kServentGeneration))) {
            servent->transmitErrorType = TRANSMIT_ERROR_TYPE_RESTART;
            servent->transmitErrorCode = RTSP_CODE_REDIRECTED;
        }
        connection->SetErrorCode(RTSP_CODE_REDIRECTED);
        // A redirect does not go through Fail: the transfer is sent straight to its final phase,
        // with the redirect code on both the connection and the servent.
        connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
        return 1;
    }
    if (response.statusCode != 200)
        return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
    ZnRtspClientState state(source->source);
    if (const int32_t code = ApplyDescription(connection, state, response.headers, response.body))
        return Fail(connection, code);
    // Must follow ApplyDescription, since the first SETUP is chosen by the controls that were just
    // stored.
    connection->SetNegotiateSubPhase(FirstSetup(state));
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_SetupRequest(CZnFtConnection_Stream* connection) {
    auto* source = Source(connection);
    if (!source)
        return Fail(connection, RTSP_CODE_REFUSED);
    ZnRtspClientState state(source->source);
    // One function serves both tracks, and the sub-phase is the only thing that tells them apart.
    // It has to be read before SendAndAwait replaces it with the response phase.
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_SETUP_AUDIO_REQUEST;
    const std::u16string& control = audio ? state.audioControl : state.videoControl;
    const std::u16string uri = TrackUri(state.baseUrl, control);
    // Reached with an empty control when the description named no track at all. The URI would then
    // be the bare base URL, so nothing is sent.
    if (control.empty())
        return Fail(connection, RTSP_CODE_REFUSED);
    // A new random value is drawn for each SETUP, so audio and video do not share one.
    uint32_t ssrc = 0;
    GenerateRandomBytes(&ssrc, sizeof ssrc);
    if (!SendAndAwait(*this, connection, state, uri, audio ? RTSP_SETUP_AUDIO_RESPONSE : RTSP_SETUP_VIDEO_RESPONSE,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          // Audio passes 0 and video 2, which keeps the two tracks distinct within
                          // the one session.
                          BuildRtspSetup(request, context, uri, state.playlistGenId, audio ? 0 : 2, ssrc);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_SetupResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    auto* source = TakeOkAnswerOf(connection, response, result);
    if (!source)
        return result;
    ZnRtspClientState state(source->source);
    // The session id is taken from the first SETUP answer only. Later answers, including those
    // after an ANNOUNCE, find it set and are not asked for a Session header. On the first one a
    // missing or unreadable header fails the connection, because the later requests belong to that
    // session.
    if (state.session.empty()) {
        std::u16string value;
        std::string id;
        if (!response.headers.GetHeaderValue(value, u"Session") ||
            !ParseRtspSession(platform::Utf16ToUtf8(value), id, state.sessionTimeout))
            return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
        state.session = platform::Utf8ToUtf16(id);
    }
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_SETUP_AUDIO_RESPONSE;
    // After audio comes video if the description has it, and in all other cases PLAY. For a
    // video-only stream the first SETUP answer therefore leads directly to PLAY.
    connection->SetNegotiateSubPhase(audio && !state.videoControl.empty() ? RTSP_SETUP_VIDEO_REQUEST
                                                                          : RTSP_PLAY_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_PlayRequest(CZnFtConnection_Stream* connection) {
    auto* source = Source(connection);
    if (!source)
        return Fail(connection, RTSP_CODE_REFUSED);
    ZnRtspClientState state(source->source);
    // PLAY addresses the session as a whole, so its URI is made from the base URL and not from a
    // track control.
    const std::u16string uri = RtspSessionUri(state.baseUrl);
    if (!SendAndAwait(*this, connection, state, uri, RTSP_PLAY_RESPONSE,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          BuildRtspPlay(request, context, uri, state.playlistGenId);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_PlayResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    auto* source = TakeOkAnswerOf(connection, response, result);
    if (!source)
        return result;
    // The temporary writes through to source->source, so the time outlives it. The keep-alive
    // interval starts counting at the accepted PLAY.
    ZnRtspClientState(source->source).keepAliveTime = platform::Time64();
    connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_Announce(CZnFtConnection_Stream* connection) {
    auto* source = Source(connection);
    if (!source)
        return Fail(connection, RTSP_CODE_REFUSED);
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // Media frames can sit in the buffer ahead of the server's request and are removed first. If a
    // frame is incomplete or nothing follows, the step waits.
    if (!SkipRtspInterleavedFrames(buffer) || buffer.IsEmpty())
        return 0;
    CZnHttpRequest request;
    const int32_t taken = ReadRtspRequest(buffer, request);
    if (taken == 0)
        return 0;
    if (taken < 0)
        return Fail(connection, RTSP_CODE_UNREADABLE);
    // ReadRtspRequest returns the length of the request but leaves the bytes in place. They must
    // be skipped here, or the next step would read the ANNOUNCE again where it expects an answer.
    buffer.Skip(taken);
    if (!ZnEqualsNoCase(request.method, u"ANNOUNCE"))
        return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);

    ZnRtspClientState state(source->source);
    // The current tracks are moved aside before the new description overwrites them. The base URL
    // and playlist id go with them, because the TEARDOWN of an old track has to name the old
    // values.
    state.oldAudioControl = std::exchange(state.audioControl, {});
    state.oldVideoControl = std::exchange(state.videoControl, {});
    state.oldBaseUrl = std::exchange(state.baseUrl, {});
    state.oldPlaylistGenId = std::exchange(state.playlistGenId, {});
    // If the new description is rejected the connection fails without answering the ANNOUNCE.
    if (const int32_t code = ApplyDescription(connection, state, request.headers, request.body))
        return Fail(connection, code);
    CZnHttpResponse answer;
    BuildRtspAnswer(answer, MakeRtspRequestContext(*this, state), request);
    SendHttpResponse(connection, answer);
    // Starts with the old audio track, or with video if there was none. If there was no old video
    // either, the teardown step itself goes on to the new tracks.
    connection->SetNegotiateSubPhase(state.oldAudioControl.empty() ? RTSP_TEARDOWN_VIDEO_REQUEST
                                                                   : RTSP_TEARDOWN_AUDIO_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownRequest(CZnFtConnection_Stream* connection) {
    auto* source = Source(connection);
    if (!source)
        return Fail(connection, RTSP_CODE_REFUSED);
    ZnRtspClientState state(source->source);
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_TEARDOWN_AUDIO_REQUEST;
    // Uses the old controls: the current ones already describe the new playlist, whose tracks have
    // not been set up yet.
    const std::u16string& control = audio ? state.oldAudioControl : state.oldVideoControl;
    if (state.oldBaseUrl.empty() || control.empty()) {
        // No old track of this kind: straight on to the new tracks.
        connection->SetNegotiateSubPhase(FirstSetup(state));
        return 1;
    }
    // Both parts come from the old description. Joining the old control to the new base URL could
    // name a track the server does not know.
    const std::u16string uri = TrackUri(state.oldBaseUrl, control);
    const int32_t next = audio ? RTSP_TEARDOWN_AUDIO_RESPONSE : RTSP_TEARDOWN_VIDEO_RESPONSE;
    if (!SendAndAwait(*this, connection, state, uri, next,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          BuildRtspTeardown(request, context, uri, state.oldPlaylistGenId);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    auto* source = TakeOkAnswerOf(connection, response, result);
    if (!source)
        return result;
    ZnRtspClientState state(source->source);
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_TEARDOWN_AUDIO_RESPONSE;
    // With old audio and video the order is teardown audio, teardown video, then the first new
    // SETUP. The new tracks are requested only once the server has confirmed the last teardown
    // with 200.
    connection->SetNegotiateSubPhase(audio && !state.oldVideoControl.empty() ? RTSP_TEARDOWN_VIDEO_REQUEST
                                                                             : FirstSetup(state));
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

// ---------------------------------------------------------------- local players

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspPassive(CZnFtConnection_Stream* connection) {
    // The passive side has just two stages: the first call switches to waiting, and later calls
    // look for a request until one arrives or the bytes prove unreadable.
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT:
        connection->SetNegotiateSubPhase(RTSP_WAITING_COMMAND);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case RTSP_WAITING_COMMAND: return RunConnection_NegotiatePhase_ProtocolRtspPassive_WaitingCommand(connection);
    default: return 0;
    }
}

int32_t T::RunConnection_NegotiatePhase_ProtocolRtspPassive_WaitingCommand(CZnFtConnection_Stream* connection) {
    // The local server does not speak RTSP: the player's request is taken and the
    // connection closed without an answer, so the player tries its next protocol.
    CZnHttpRequest request;
    const int32_t taken = ReadRtspRequest(connection->m_receiveBuffer, request);
    // Nothing is decided on a partial request; the connection stays open and the bytes stay in the
    // buffer.
    if (taken == 0)
        return 0;
    // Only a complete request that names RTSP as its protocol is removed from the buffer. Other or
    // unreadable bytes are left there, and the connection is refused in either case.
    if (taken > 0 && request.protocol == u"RTSP")
        connection->m_receiveBuffer.Skip(taken);
    return Fail(connection, RTSP_CODE_REFUSED);
}
