#pragma once
// The streaming receive loop of a peer connection: reads every complete message
// from the receive buffer and hands each to the dispatcher, feeding the receive
// rate. A message whose handler could not act (returned 0) does not hold back
// the messages behind it; the loop stops only at an incomplete message, at
// malformed bytes, when the connection leaves streaming, or when its turn is
// over: a peer that sends many messages at once must not keep the thread from
// its other connections (the players' among them) while they are all handled;
// the rest wait in the buffer for the connection's next turn.
#include <cstdint>
#include <functional>

class CZnParamMessage;
class ZnByteBuffer;
struct ZnFtReceiveRate;

// How long one connection's messages may keep the thread at a time.
inline constexpr uint32_t kP2pReceiveTurnMs = 10;

enum ZnFtReceiveLoopResult : int32_t {
    RECEIVE_LOOP_MALFORMED = -1, // streaming ends
    RECEIVE_LOOP_WAITING = 0,    // an incomplete message waits for its bytes
    RECEIVE_LOOP_DRAINED = 1,    // the buffer is empty
    RECEIVE_LOOP_STOPPED = 2,    // the connection left streaming
    RECEIVE_LOOP_TURN_OVER = 3,  // messages are left for the next turn
};

// What the dispatcher reports after a message.
struct ZnFtDispatchResult {
    int32_t handled = 0;   // the handler's result; 0 is noted, never a reason to stop
    bool streaming = true; // false once the connection is no longer streaming
};

using ZnFtP2pDispatcher = std::function<ZnFtDispatchResult(const CZnParamMessage&)>;

// `needed`: the bytes the next message needs (0 when unknown); a buffer holding
// fewer returns at once without decoding. `turnOver`, asked after each message,
// ends the turn when it says so.
int32_t RunP2pReceiveLoop(ZnByteBuffer& buffer, ZnFtReceiveRate& rate, int32_t& needed, uint32_t nowMs,
                          const ZnFtP2pDispatcher& dispatch, const std::function<bool()>& turnOver = {});
