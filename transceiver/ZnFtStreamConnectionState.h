#pragma once
// The transfer-phase state that every stream connection carries: protocol,
// transfer phase, request/reply exchange, negotiate and streaming steps and
// sub-phases, each with the time (and for the exchange and sub-phases the tick
// clock) of its last real change, plus their user texts.
//
// The stream connection class holds one of these and, when a setter reports a
// change, marks itself changed so its connection machine makes another pass.
#include <cstdint>
#include <string>

enum ZnFtStreamProtocol : int32_t {
    STREAM_PROTOCOL_UNKNOWN = 0,
    STREAM_PROTOCOL_RTSP = 1,
    STREAM_PROTOCOL_RTSPH = 5,
    STREAM_PROTOCOL_MMS = 9,
    STREAM_PROTOCOL_MMSH = 13,
    STREAM_PROTOCOL_HTTP_GET = 17,
    STREAM_PROTOCOL_HTTP_POST = 18,
    STREAM_PROTOCOL_SHARE = 19,
    STREAM_PROTOCOL_TRACK = 24,
    STREAM_PROTOCOL_RTMP = 28, // has no display text
};

enum ZnFtTransferPhase : int32_t {
    TRANSFER_PHASE_INIT = 0,
    TRANSFER_PHASE_ESTIMATE_PROTOCOL = 1,
    TRANSFER_PHASE_NEGOTIATING = 2,
    TRANSFER_PHASE_NEGOTIATED = 3,
    TRANSFER_PHASE_STREAMING = 4,
    TRANSFER_PHASE_FINALIZE_REQUEST = 5,
    TRANSFER_PHASE_FINALIZING = 6,
    TRANSFER_PHASE_FINALIZE_SUCCEEDED = 7,
    TRANSFER_PHASE_FINALIZE_FAILED = 8,
};

enum ZnFtExchangeState : int32_t {
    EXCHANGE_STATE_AWAITING_REPLY = 3,
    EXCHANGE_STATE_RECEIVING = 4,
};

enum ZnFtNegotiateStep : int32_t {
    NEGOTIATE_STEP_INIT = 0,
    NEGOTIATE_STEP_NEGOTIATING = 1,
    NEGOTIATE_STEP_FAILED = 2,
    NEGOTIATE_STEP_SUCCEEDED = 3,
    NEGOTIATE_STEP_TRY_NEXT = 4,
    NEGOTIATE_STEP_TRY_AGAIN = 5,
    NEGOTIATE_STEP_ALL_FAILED = 6,
    NEGOTIATE_STEP_CONTINUE = 7,
};

// First numbers of the protocols' negotiate sub-phase families.
enum ZnFtNegotiateSubPhaseBase : int32_t {
    NEGOTIATE_SUB_PHASE_INIT = 0,
    NEGOTIATE_SUB_PHASE_SUCCEEDED = 1,
    NEGOTIATE_SUB_PHASE_MMS_FIRST = 100,  // 100..116
    NEGOTIATE_SUB_PHASE_MMSH_FIRST = 117, // 117..121
    NEGOTIATE_SUB_PHASE_MMSH_WAITING_COMMAND = 121,
    NEGOTIATE_SUB_PHASE_SHARE_FIRST = 300,
    NEGOTIATE_SUB_PHASE_TRACK_FIRST = 400,
    NEGOTIATE_SUB_PHASE_RTSP_FIRST = 500,
    NEGOTIATE_SUB_PHASE_HTTP_FIRST = 600,
    NEGOTIATE_SUB_PHASE_RTMP_FIRST = 700, // no display texts
};

enum ZnFtStreamingStep : int32_t {
    STREAMING_STEP_INIT = 0,
    STREAMING_STEP_STREAMING = 1,
    STREAMING_STEP_CONTINUE = 2,
    STREAMING_STEP_SUCCEEDED = 3,
    STREAMING_STEP_FAILED = 4,
    STREAMING_STEP_FINALIZING = 5,
    STREAMING_STEP_STOPPED = 6,
};

struct ZnFtStreamConnectionState {
    // Each stores the value only when it differs and then stamps its time (and
    // tick clock where noted); returns true on a change.
    bool SetProtocol(int32_t value);          // no stamp
    bool SetTransferPhase(int32_t value);
    bool SetExchangeState(int32_t value);     // time and clock
    bool SetNegotiateStep(int32_t value);
    bool SetNegotiateSubPhase(int32_t value); // time and clock
    bool SetStreamingStep(int32_t value);
    bool SetStreamingSubPhase(int32_t value); // time and clock

    static std::u16string GetProtocolDisplayText(int32_t protocol);
    static std::u16string GetTransferPhaseDisplayText(int32_t phase);
    static std::u16string GetNegotiateStepDisplayText(int32_t step);
    static std::u16string GetNegotiateSubPhaseDisplayText(int32_t subPhase);
    static std::u16string GetStreamingStepDisplayText(int32_t step);
    static std::u16string GetStreamingSubPhaseDisplayText(int32_t subPhase);

    int32_t protocol = STREAM_PROTOCOL_UNKNOWN;
    int32_t transferPhase = TRANSFER_PHASE_INIT;
    int64_t transferPhaseTime = 0;
    int32_t exchangeState = 0;
    int64_t exchangeTime = 0;
    uint32_t exchangeClock = 0;
    int32_t negotiateStep = NEGOTIATE_STEP_INIT;
    int64_t negotiateStepTime = 0;
    int32_t negotiateSubPhase = NEGOTIATE_SUB_PHASE_INIT;
    int64_t negotiateSubPhaseTime = 0;
    uint32_t negotiateSubPhaseClock = 0;
    int32_t streamingStep = STREAMING_STEP_INIT;
    int64_t streamingStepTime = 0;
    int32_t streamingSubPhase = 0;
    int64_t streamingSubPhaseTime = 0;
    uint32_t streamingSubPhaseClock = 0;
    int32_t errorCode = 0;
    // Peer-to-peer values the connection list shows (columns 18 and 17); the
    // second comes from each block map the peer sends.
    int32_t peerValueA = 0;
    int32_t peerValueB = 0;
};
