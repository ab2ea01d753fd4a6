#pragma once
// The Windows Media RTSP client of media servers. Negotiation (ZnRtspClient.cpp):
// DESCRIBE, SETUP of the chosen tracks, PLAY, and the ANNOUNCE of a new playlist
// with the teardown of the old tracks. Streaming (ZnRtspClientStreaming.cpp): the
// RTP-carried ASF in "$" frames filed into packet groups, the server's own requests
// answered, the session kept alive, the statistics report, and the end of the
// stream (a server's end notice, then a teardown unless an ANNOUNCE follows).
#include <cstdint>
#include <string>
#include <utility>

#include "net/ZnHttpRequest.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnRtspClientState.h"
#include "transceiver/protocols/ZnRtspRequests.h"

class CZnHttpHeaderList;
class CZnHttpResponse;
class ZnByteBuffer;

class CZnRtspClient : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnRtspClient"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    int32_t Stream(CZnFtConnection_Stream* connection) override;

    const ZnRtspClientState& GetState() const { return m_state; }

private:
    // --- negotiation (ZnRtspClient.cpp), one step per sub-phase ---
    int32_t DescribeRequest(CZnFtConnection_Stream* connection);
    int32_t DescribeResponse(CZnFtConnection_Stream* connection);
    int32_t SetupRequest(CZnFtConnection_Stream* connection);
    int32_t SetupResponse(CZnFtConnection_Stream* connection);
    int32_t PlayRequest(CZnFtConnection_Stream* connection);
    int32_t PlayResponse(CZnFtConnection_Stream* connection);
    int32_t Announce(CZnFtConnection_Stream* connection);
    int32_t TeardownRequest(CZnFtConnection_Stream* connection);
    int32_t TeardownResponse(CZnFtConnection_Stream* connection);
    // A redirect of the DESCRIBE: the file's source becomes the new location.
    int32_t FollowRedirect(CZnFtConnection_Stream* connection, const std::u16string& location);
    // The description of a DESCRIBE answer or an ANNOUNCE, its header filed: 0 when
    // it was taken, else the code of the failure.
    int32_t ApplyDescription(CZnFtConnection_Stream* connection, const CZnHttpHeaderList& headers,
                             const ZnByteBuffer& body);
    // The answer to the last request, passing over answers to earlier ones: 1 taken,
    // 0 while incomplete, -1 unreadable.
    int32_t TakeAnswer(CZnFtConnection_Stream* connection, CZnHttpResponse& response);
    // The same, with the connection failed (and 0) unless it is there; `result` is
    // what the step returns when it is not. `ok` asks for "200 OK".
    bool TakeAnswerOf(CZnFtConnection_Stream* connection, CZnHttpResponse& response, int32_t& result, bool ok);
    // Sends a request for `uri` and goes on to `next` to wait for its answer; false
    // when it could not be sent. A URI that would split or end the request line is
    // never sent.
    template <class Build>
    bool SendAndAwait(CZnFtConnection_Stream* connection, const std::u16string& uri, int32_t next, Build&& build);
    int32_t FirstSetup() const;

    // --- streaming (ZnRtspClientStreaming.cpp) ---
    // Files the RTP packets of the whole frames at the front of the buffer; false
    // (and the stream failed) for data that cannot be read.
    bool FileInterleavedFrames(CZnFtConnection_Stream* connection);
    // The server's requests ahead in the buffer, answered: 1 when the step ends
    // there (an ANNOUNCE or an end notice, or a failure), 0 to go on.
    int32_t AnswerServerRequests(CZnFtConnection_Stream* connection);
    // A response awaited while streaming: 1 taken with 200, 2 an answer to an earlier
    // request passed over, 0 not yet there, -1 refused or another status (the stream
    // then failed).
    int32_t TakeStreamingResponse(CZnFtConnection_Stream* connection);
    // Sends a session-wide request and awaits its answer in `nextSubPhase`.
    template <class Build>
    int32_t SendStreaming(CZnFtConnection_Stream* connection, int32_t nextSubPhase, Build&& build);

    // --- both ---
    ZnRtspRequestContext MakeContext();
    // `build` (CZnHttpRequest&, ZnRtspRequestContext&) fills the request; the
    // sequence it sent is kept. False when it could not be handed to the comm pool.
    template <class Build>
    bool Send(CZnFtConnection_Stream* connection, Build&& build);
    static int32_t Fail(CZnFtConnection_Stream* connection, int32_t code);
    static int32_t FailStreaming(CZnFtConnection_Stream* connection, int32_t code);

    ZnRtspClientState m_state;
};

template <class Build>
bool CZnRtspClient::Send(CZnFtConnection_Stream* connection, Build&& build)
{
    ZnRtspRequestContext context = MakeContext();
    CZnHttpRequest request;
    std::forward<Build>(build)(request, context);
    m_state.requestSequence = context.sequence;
    return m_host.SendHttpRequest(connection, request);
}
