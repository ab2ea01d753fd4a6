/*
 * Negotiates an RTSP session as the client: DESCRIBE, one SETUP per track with audio first, then
 * PLAY. An ANNOUNCE from the server brings a new description, after which the old tracks are torn
 * down, the new ones set up and PLAY sent again. Negotiate picks a handler by the connection's
 * sub-phase; request handlers move on to the matching response sub-phase, and response handlers
 * choose the next request. The URLs, track controls, session and request sequence that link these
 * steps are kept in m_state.
 */
#include "transceiver/protocols/ZnRtspClient.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnRandom.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/protocols/ZnRtspDescription.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"

namespace {

// Connection, connection group, servent, servent group, servent group group, file.
constexpr int kRtspServentGeneration = 2;

// Null when the ancestor at that level is not a live stream file.
CZnFtFile_LiveStream* RtspFileOf(CZnFtConnection_Stream* connection) {
    return DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, kConnectionToFileLevels));
}

// A track control is relative to the session's base URL unless it is a URL itself.
std::u16string RtspTrackUri(const std::u16string& baseUrl, const std::u16string& control) {
    // The two are joined without adding a separator, so the base URL has to end in its own slash:
    // "base/" and "audio" give "base/audio".
    return control.find(u"://") != std::u16string::npos ? control : baseUrl + control;
}

} // namespace

// Returns 1 so that a handler can end with it directly.
int32_t CZnRtspClient::Fail(CZnFtConnection_Stream* connection, int32_t code) {
    connection->SetErrorCode(code);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

ZnRtspRequestContext CZnRtspClient::MakeContext() {
    return ZnRtspRequestContext{MakeRtspClientName(m_host.GetClientGuidText()), m_state.session,
                                m_state.requestSequence};
}

// Audio is set up first when there is any. With neither track this still names video, and
// SetupRequest then refuses the empty control.
int32_t CZnRtspClient::FirstSetup() const {
    return m_state.audioControl.empty() ? RTSP_SETUP_VIDEO_REQUEST : RTSP_SETUP_AUDIO_REQUEST;
}

// The URI can contain text from the server's description, so it is checked before it goes into a
// request. The sub-phase changes only after the request was sent; on false it still names the
// request, and the callers fail the connection.
template <class Build>
bool CZnRtspClient::SendAndAwait(CZnFtConnection_Stream* connection, const std::u16string& uri, int32_t next,
                                 Build&& build) {
    if (!IsSafeRtspUri(uri) || !Send(connection, std::forward<Build>(build)))
        return false;
    connection->SetNegotiateSubPhase(next);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return true;
}

// Returns 0 or the error code to fail with. The URLs and controls in m_state are replaced only
// after the description was read and the host accepted its stream header. The text arrives as
// UTF-8 and is kept as UTF-16, the form the request URIs are built in.
int32_t CZnRtspClient::ApplyDescription(CZnFtConnection_Stream* connection, const CZnHttpHeaderList& headers,
                                        const ZnByteBuffer& body) {
    ZnRtspDescription description;
    if (ReadRtspDescription(headers, body, description) != RTSP_DESCRIPTION_OK ||
        !m_host.TakeStreamHeader(connection, description.asfHeader))
        return RTSP_CODE_NOT_ACCEPTABLE;
    m_state.baseUrl = platform::Utf8ToUtf16(description.baseUrl);
    m_state.audioControl = platform::Utf8ToUtf16(description.audioControl);
    m_state.videoControl = platform::Utf8ToUtf16(description.videoControl);
    m_state.playlistGenId = platform::Utf8ToUtf16(description.playlistGenId);
    return 0;
}

// A result of 2 asks for another try on the same buffer, so the loop ends only if such a call
// makes progress. What comes back is 0 to wait for more bytes, a negative value for an unreadable
// answer, or a positive one for an answer taken.
int32_t CZnRtspClient::TakeAnswer(CZnFtConnection_Stream* connection, CZnHttpResponse& response) {
    int32_t taken = 0;
    while ((taken = TakeRtspAnswer(connection->m_receiveBuffer, m_state.requestSequence, response)) == 2) {
    }
    return taken;
}

// True means an answer is ready in `response`. On false, `result` holds what the caller must
// return: 0 to wait for more bytes, or the outcome of Fail. With `ok` set, any status but 200
// fails the connection; DescribeResponse leaves it unset because it handles 302 itself.
bool CZnRtspClient::TakeAnswerOf(CZnFtConnection_Stream* connection, CZnHttpResponse& response, int32_t& result,
                                 bool ok) {
    const int32_t taken = TakeAnswer(connection, response);
    if (taken <= 0) {
        result = taken == 0 ? 0 : Fail(connection, RTSP_CODE_UNREADABLE);
        return false;
    }
    // Done before the status check, so that refusals and redirects are noted for the source as
    // well.
    NoteSourceAnswer(RtspFileOf(connection), response);
    if (ok && response.statusCode != 200) {
        result = Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
        return false;
    }
    return true;
}

// The audio and video sub-phases share a handler, which reads the sub-phase again to tell the
// track. None of these handlers moves to RTSP_ANNOUNCE, so that sub-phase has to be set from
// elsewhere. An unknown sub-phase does nothing.
int32_t CZnRtspClient::Negotiate(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(RTSP_DESCRIBE_REQUEST); return 1;
    case RTSP_DESCRIBE_REQUEST: return DescribeRequest(connection);
    case RTSP_DESCRIBE_RESPONSE: return DescribeResponse(connection);
    case RTSP_SETUP_AUDIO_REQUEST:
    case RTSP_SETUP_VIDEO_REQUEST: return SetupRequest(connection);
    case RTSP_SETUP_AUDIO_RESPONSE:
    case RTSP_SETUP_VIDEO_RESPONSE: return SetupResponse(connection);
    case RTSP_PLAY_REQUEST: return PlayRequest(connection);
    case RTSP_PLAY_RESPONSE: return PlayResponse(connection);
    case RTSP_ANNOUNCE: return Announce(connection);
    case RTSP_TEARDOWN_AUDIO_REQUEST:
    case RTSP_TEARDOWN_VIDEO_REQUEST: return TeardownRequest(connection);
    case RTSP_TEARDOWN_AUDIO_RESPONSE:
    case RTSP_TEARDOWN_VIDEO_RESPONSE: return TeardownResponse(connection);
    default: return 0;
    }
}

int32_t CZnRtspClient::DescribeRequest(CZnFtConnection_Stream* connection) {
    CZnFtFile_LiveStream* file = RtspFileOf(connection);
    if (!file)
        return Fail(connection, RTSP_CODE_REFUSED);
    const std::u16string url = GetCurrentSourceUrl(*file);
    const size_t scheme = url.find(u"://");
    // A URL without "://", or with nothing before it, has no scheme to replace and is refused.
    if (scheme == std::u16string::npos || scheme == 0)
        return Fail(connection, RTSP_CODE_REFUSED);
    // Whatever scheme the source has is replaced by rtsp. For one that begins with mms, `scheme`
    // is 3, and the text from "://" onwards is kept unchanged.
    const std::u16string uri = u"rtsp" + url.substr(scheme);
    if (!SendAndAwait(connection, uri, RTSP_DESCRIBE_RESPONSE,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          BuildRtspDescribe(request, context, uri);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 0;
}

int32_t CZnRtspClient::DescribeResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    if (!TakeAnswerOf(connection, response, result, false))
        return result;
    std::u16string location;
    // A 302 without a usable Location falls through to the status check below and fails like any
    // other refusal.
    if (response.statusCode == 302 && response.headers.GetHeaderValue(location, u"Location") && !location.empty())
        return FollowRedirect(connection, location);
    if (response.statusCode != 200)
        return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
    if (const int32_t code = ApplyDescription(connection, response.headers, response.body))
        return Fail(connection, code);
    // SendAndAwait left the connection awaiting a reply. Now that the reply is in, that state is
    // ended before the next request is made.
    connection->SetNegotiateSubPhase(FirstSetup());
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t CZnRtspClient::FollowRedirect(CZnFtConnection_Stream* connection, const std::u16string& location) {
    CZnFtFile_LiveStream* file = RtspFileOf(connection);
    if (!file)
        return Fail(connection, RTSP_CODE_REFUSED);
    // Fail is not used here: the file gets its new source first, and the connection then goes to
    // the finalize phase with the redirect code instead of a failed negotiate step.
    ++file->redirectCount;
    file->refererUrl.clear();
    file->SetSingleSource(location);
    // The servent starts over from the new location instead of trying the
    // remaining attempts of the old one; the redirect count bounds a loop.
    if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, kRtspServentGeneration))) {
        servent->transmitErrorType = TRANSMIT_ERROR_TYPE_RESTART;
        servent->transmitErrorCode = RTSP_CODE_REDIRECTED;
    }
    connection->SetErrorCode(RTSP_CODE_REDIRECTED);
    connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
    return 1;
}

int32_t CZnRtspClient::SetupRequest(CZnFtConnection_Stream* connection) {
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_SETUP_AUDIO_REQUEST;
    const std::u16string& control = audio ? m_state.audioControl : m_state.videoControl;
    const std::u16string uri = RtspTrackUri(m_state.baseUrl, control);
    // An empty control would make the URI equal to the base URL, asking for the session instead of
    // a track. A description without tracks ends here too.
    if (control.empty())
        return Fail(connection, RTSP_CODE_REFUSED);
    // Drawn anew for each SETUP, so the audio and video tracks each ask with their own number.
    uint32_t ssrc = 0;
    GenerateRandomBytes(&ssrc, sizeof ssrc);
    if (!SendAndAwait(connection, uri, audio ? RTSP_SETUP_AUDIO_RESPONSE : RTSP_SETUP_VIDEO_RESPONSE,
                      [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
                          BuildRtspSetup(request, context, uri, m_state.playlistGenId, audio ? 0 : 2, ssrc);
                      }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t CZnRtspClient::SetupResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    if (!TakeAnswerOf(connection, response, result, true))
        return result;
    // Only the first SETUP answer has to bring a session id. Later ones, including those after an
    // ANNOUNCE, keep the id and time-out already held, because the teardown steps do not clear
    // them.
    if (m_state.session.empty()) {
        std::u16string value;
        std::string id;
        if (!response.headers.GetHeaderValue(value, u"Session") ||
            !ParseRtspSession(platform::Utf16ToUtf8(value), id, m_state.sessionTimeout))
            return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);
        m_state.session = platform::Utf8ToUtf16(id);
    }
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_SETUP_AUDIO_RESPONSE;
    // After audio comes video if the description named one, otherwise PLAY. With both tracks the
    // order is audio, video, PLAY; with video alone, FirstSetup starts at video and PLAY follows
    // directly.
    connection->SetNegotiateSubPhase(audio && !m_state.videoControl.empty() ? RTSP_SETUP_VIDEO_REQUEST
                                                                            : RTSP_PLAY_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t CZnRtspClient::PlayRequest(CZnFtConnection_Stream* connection) {
    // PLAY names the session rather than a track, so one request starts everything that was set
    // up.
    const std::u16string uri = RtspSessionUri(m_state.baseUrl);
    if (!SendAndAwait(connection, uri, RTSP_PLAY_RESPONSE, [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
            BuildRtspPlay(request, context, uri, m_state.playlistGenId);
        }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t CZnRtspClient::PlayResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    if (!TakeAnswerOf(connection, response, result, true))
        return result;
    // Taken at each accepted PLAY, so the time starts afresh when an announced description is
    // played.
    m_state.keepAliveTime = platform::Time64();
    connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t CZnRtspClient::Announce(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // Frames of the running stream can stand in front of the server's request and are stepped over
    // first. With nothing left after them, the step waits for more bytes.
    if (!SkipRtspInterleavedFrames(buffer) || buffer.IsEmpty())
        return 0;
    CZnHttpRequest request;
    const int32_t taken = ReadRtspRequest(buffer, request);
    if (taken == 0)
        return 0;
    if (taken < 0)
        return Fail(connection, RTSP_CODE_UNREADABLE);
    // The request is removed as soon as it is complete, whatever is then decided about it. Its
    // headers and body are still used below, so it must not depend on the buffer's bytes.
    buffer.Skip(taken);
    if (!ZnEqualsNoCase(request.method, u"ANNOUNCE"))
        return Fail(connection, RTSP_CODE_NOT_ACCEPTABLE);

    // This must come before ApplyDescription, which overwrites the current fields: the old
    // controls and base URL are still needed to tear the old tracks down. The exchange also leaves
    // the current fields empty, so nothing of the old description remains if the new one is
    // refused.
    m_state.oldAudioControl = std::exchange(m_state.audioControl, {});
    m_state.oldVideoControl = std::exchange(m_state.videoControl, {});
    m_state.oldBaseUrl = std::exchange(m_state.baseUrl, {});
    m_state.oldPlaylistGenId = std::exchange(m_state.playlistGenId, {});
    if (const int32_t code = ApplyDescription(connection, request.headers, request.body))
        return Fail(connection, code);
    // The answer is built from the server's request and sent before our own first TEARDOWN, so the
    // server has its reply before new requests arrive.
    CZnHttpResponse answer;
    BuildRtspAnswer(answer, MakeContext(), request);
    m_host.SendHttpResponse(connection, answer);
    // Old audio goes first, as in setup. If there was no old track at all, TeardownRequest finds
    // the video control empty and goes on to the new tracks.
    connection->SetNegotiateSubPhase(m_state.oldAudioControl.empty() ? RTSP_TEARDOWN_VIDEO_REQUEST
                                                                     : RTSP_TEARDOWN_AUDIO_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t CZnRtspClient::TeardownRequest(CZnFtConnection_Stream* connection) {
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_TEARDOWN_AUDIO_REQUEST;
    const std::u16string& control = audio ? m_state.oldAudioControl : m_state.oldVideoControl;
    if (m_state.oldBaseUrl.empty() || control.empty()) {
        // No old track of this kind: straight on to the new tracks.
        connection->SetNegotiateSubPhase(FirstSetup());
        return 1;
    }
    // The old base URL is needed here, since m_state.baseUrl already belongs to the announced
    // description. The old playlist id is sent for the same reason.
    const std::u16string uri = RtspTrackUri(m_state.oldBaseUrl, control);
    const int32_t next = audio ? RTSP_TEARDOWN_AUDIO_RESPONSE : RTSP_TEARDOWN_VIDEO_RESPONSE;
    if (!SendAndAwait(connection, uri, next, [&](CZnHttpRequest& request, ZnRtspRequestContext& context) {
            BuildRtspTeardown(request, context, uri, m_state.oldPlaylistGenId);
        }))
        return Fail(connection, RTSP_CODE_REFUSED);
    return 1;
}

int32_t CZnRtspClient::TeardownResponse(CZnFtConnection_Stream* connection) {
    CZnHttpResponse response;
    int32_t result = 0;
    // A TEARDOWN answered with anything but 200 fails the whole connection, even though the new
    // description was already accepted.
    if (!TakeAnswerOf(connection, response, result, true))
        return result;
    const bool audio = connection->GetStreamState().negotiateSubPhase == RTSP_TEARDOWN_AUDIO_RESPONSE;
    // Old video follows old audio if there was any; then the new tracks begin. Going from audio
    // and video to audio alone gives TEARDOWN audio, TEARDOWN video, SETUP audio, PLAY.
    connection->SetNegotiateSubPhase(audio && !m_state.oldVideoControl.empty() ? RTSP_TEARDOWN_VIDEO_REQUEST
                                                                               : FirstSetup());
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}
