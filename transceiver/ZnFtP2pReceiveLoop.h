#pragma once
// The streaming receive loop of a peer connection: reads every complete message
// from the receive buffer and hands each to the dispatcher, feeding the receive
// rate. A message whose handler could not act (returned 0) does not hold back
// the messages behind it; the loop stops only at an incomplete message, at
// malformed bytes, or when the connection leaves streaming.
#include <cstdint>
#include <functional>

class CZnParamMessage;
class ZnByteBuffer;
struct ZnFtReceiveRate;

enum ZnFtReceiveLoopResult : int32_t {
    RECEIVE_LOOP_MALFORMED = -1, // streaming ends
    RECEIVE_LOOP_WAITING = 0,    // an incomplete message waits for its bytes
    RECEIVE_LOOP_DRAINED = 1,    // the buffer is empty
    RECEIVE_LOOP_STOPPED = 2,    // the connection left streaming
};

// What the dispatcher reports after a message.
struct ZnFtDispatchResult {
    int32_t handled = 0;   // the handler's result; 0 is noted, never a reason to stop
    bool streaming = true; // false once the connection is no longer streaming
};

using ZnFtP2pDispatcher = std::function<ZnFtDispatchResult(const CZnParamMessage&)>;

// `needed`: the bytes the next message needs (0 when unknown); a buffer holding
// fewer returns at once without decoding.
int32_t RunP2pReceiveLoop(ZnByteBuffer& buffer, ZnFtReceiveRate& rate, int32_t& needed, uint32_t nowMs,
                          const ZnFtP2pDispatcher& dispatch);
