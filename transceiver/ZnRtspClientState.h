#pragma once
// What the RTSP client keeps in a media-server connection's source state: the
// session's base URL, track controls and playlist generation (and the ones an
// ANNOUNCE replaced, until their tracks are torn down), the session id, the time
// of the last keep-alive and the session time-out, whether the statistics were
// reported, and the ASF fragments gathered from RTP packets so far.
#include <cstdint>
#include <string>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtSourceStreamState.h"

// Negotiate sub-phases of the RTSP client and of a refused local player.
enum ZnRtspNegotiateSubPhase : int32_t {
    RTSP_DESCRIBE_REQUEST = 500,
    RTSP_DESCRIBE_RESPONSE = 501,
    RTSP_SETUP_AUDIO_REQUEST = 504,
    RTSP_SETUP_AUDIO_RESPONSE = 505,
    RTSP_SETUP_VIDEO_REQUEST = 506,
    RTSP_SETUP_VIDEO_RESPONSE = 507,
    RTSP_PLAY_REQUEST = 508,
    RTSP_PLAY_RESPONSE = 509,
    RTSP_ANNOUNCE = 512,
    RTSP_WAITING_COMMAND = 514,
    RTSP_TEARDOWN_AUDIO_REQUEST = 515,
    RTSP_TEARDOWN_AUDIO_RESPONSE = 516,
    RTSP_TEARDOWN_VIDEO_REQUEST = 517,
    RTSP_TEARDOWN_VIDEO_RESPONSE = 518,
};

// Streaming sub-phases of the RTSP client.
enum ZnRtspStreamingSubPhase : int32_t {
    RTSP_STREAMING_INIT = 0,
    RTSP_STREAMING = 1,
    RTSP_KEEP_ALIVE_REQUEST = 2,
    RTSP_KEEP_ALIVE_RESPONSE = 3,
    RTSP_REPORT_STATISTICS_REQUEST = 4,
    RTSP_REPORT_STATISTICS_RESPONSE = 5,
    RTSP_WAITING_ANNOUNCE = 6,
    RTSP_TEARDOWN_REQUEST = 7,
    RTSP_TEARDOWN_RESPONSE = 8,
};

// Result codes the client leaves on its connection.
enum ZnRtspClientCode : int32_t {
    RTSP_CODE_UNREADABLE = 20002,     // a response or interleaved data that cannot be read
    RTSP_CODE_NOT_ACCEPTABLE = 20003, // a status, header or description the client cannot use
    RTSP_CODE_REFUSED = 20008,        // a request that cannot be sent, or RTSP from a local player
    RTSP_CODE_REDIRECTED = 20016,
};

struct ZnRtspClientState {
    explicit ZnRtspClientState(ZnFtSourceStreamState& s)
        : baseUrl(s.texts[0]), audioControl(s.texts[1]), videoControl(s.texts[2]), playlistGenId(s.texts[3]),
          oldBaseUrl(s.texts[4]), oldAudioControl(s.texts[5]), oldVideoControl(s.texts[6]),
          oldPlaylistGenId(s.texts[7]), session(s.texts[8]), requestSequence(s.requestSequence),
          keepAliveTime(s.firstTime), sessionTimeout(s.periodSeconds), statisticsReported(s.words[0]),
          fragments(s.pendingData)
    {
    }

    std::u16string& baseUrl; // ends in "/"
    std::u16string& audioControl;
    std::u16string& videoControl;
    std::u16string& playlistGenId;
    std::u16string& oldBaseUrl;
    std::u16string& oldAudioControl;
    std::u16string& oldVideoControl;
    std::u16string& oldPlaylistGenId;
    std::u16string& session;
    int32_t& requestSequence;
    int64_t& keepAliveTime;  // seconds
    int32_t& sessionTimeout; // seconds; 60 until the server names one
    int32_t& statisticsReported; // the report goes out once per connection, not again after an ANNOUNCE
    ZnByteBuffer& fragments;
};

// A keep-alive is due once half the session time-out has passed since the last
// one, so that it reaches the server well before the session would expire.
bool IsRtspKeepAliveDue(int64_t lastKeepAlive, int32_t sessionTimeoutSeconds);
