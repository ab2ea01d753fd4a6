/*
 * Decodes and dispatches buffered messages one by one until a stop condition is met. `needed` and
 * the rate's clock carry an incomplete message over to the next call.
 */
#include "transceiver/ZnFtP2pReceiveLoop.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "transceiver/ZnFtP2pMessage.h"

int32_t RunP2pReceiveLoop(ZnByteBuffer& buffer, ZnFtReceiveRate& rate, int32_t& needed, uint32_t nowMs,
                          const ZnFtP2pDispatcher& dispatch, const std::function<bool()>& turnOver)
{
    // The call that set `needed` has already started the rate's clock, so returning here loses no
    // time from the measurement.
    if (needed > 0 && buffer.GetUnreadCount() < needed)
        return RECEIVE_LOOP_WAITING;
    while (buffer.GetUnreadCount() > 0) {
        rate.OnReadStart(true, nowMs);
        CZnParamMessage message;
        int32_t length = 0;
        const int32_t taken = ReadP2pMessage(buffer, message, &length);
        if (taken == ZN_DECODE_NEED_MORE) {
            needed = length;
            return RECEIVE_LOOP_WAITING;
        }
        if (taken < 0)
            return RECEIVE_LOOP_MALFORMED;
        needed = 0;
        rate.OnMessage(taken, nowMs);
        // Skipped before dispatch, so a message is consumed even when its handler ends streaming.
        buffer.Skip(taken);
        if (!dispatch(message).streaming)
            return RECEIVE_LOOP_STOPPED;
        // Asked only while bytes remain; an emptied buffer always reports drained.
        if (buffer.GetUnreadCount() > 0 && turnOver && turnOver())
            return RECEIVE_LOOP_TURN_OVER;
    }
    return RECEIVE_LOOP_DRAINED;
}
