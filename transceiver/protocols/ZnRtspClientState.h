#pragma once
// What the RTSP client keeps of its session: the base URL, track controls and
// playlist generation (and the ones an ANNOUNCE replaced, until their tracks are
// torn down), the session id, the last "CSeq" sent, the time of the last
// keep-alive and the session time-out, whether the statistics were reported, and
// the ASF fragments gathered from RTP packets so far.
#include <cstdint>
#include <string>

#include "core/ZnByteBuffer.h"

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
    static constexpr int32_t kDefaultSessionTimeout = 60;

    std::u16string baseUrl; // ends in "/"
    std::u16string audioControl;
    std::u16string videoControl;
    std::u16string playlistGenId;
    std::u16string oldBaseUrl;
    std::u16string oldAudioControl;
    std::u16string oldVideoControl;
    std::u16string oldPlaylistGenId;
    std::u16string session;
    int32_t requestSequence = 0;
    int64_t keepAliveTime = 0;                       // seconds
    int32_t sessionTimeout = kDefaultSessionTimeout; // seconds; 60 until the server names one
    bool statisticsReported = false; // the report goes out once per connection, not again after an ANNOUNCE
    ZnByteBuffer fragments;
};

// A keep-alive is due once half the session time-out has passed since the last
// one, so that it reaches the server well before the session would expire.
bool IsRtspKeepAliveDue(int64_t lastKeepAlive, int32_t sessionTimeoutSeconds);
