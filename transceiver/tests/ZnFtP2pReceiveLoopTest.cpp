/*
 * Runs RunP2pReceiveLoop over buffers of encoded block requests and checks which result ends the
 * loop and how many messages reached the handler. The loop reads a message, hands it to the
 * handler and goes on until the buffer is empty, the handler stops it, a message is incomplete or
 * malformed, or the turn is over. Buffer, rate and needed belong to the caller and carry over from
 * one run to the next.
 */
#include "transceiver/ZnFtP2pReceiveLoop.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace {

void Append(ZnByteBuffer& buffer, int32_t aliasId)
{
    CZnParamMessage message;
    BuildStreamBlockRequest(message, aliasId, 100);
    CZnParamMessage::Encode(message, buffer);
}

// Handler that notes each message type. It is passed through std::ref, so the notes land in the
// test's own object and not in a copy.
struct Recorder {
    std::vector<int32_t> types;
    // A negative value never stops the loop; with 2, the second message is the last one handled.
    int32_t stopAfter = -1;
    ZnFtDispatchResult operator()(const CZnParamMessage& message)
    {
        types.push_back(GetP2pMessageType(message));
        // Every handler "fails": the rest of the buffer must be read all the same.
        return {0, stopAfter < 0 || static_cast<int32_t>(types.size()) < stopAfter};
    }
};

TEST(P2pReceiveLoop, AHandlerThatFailsDoesNotHoldBackTheRest)
{
    ZnByteBuffer buffer;
    for (int32_t k = 0; k < 5; ++k)
        Append(buffer, k);
    ZnFtReceiveRate rate;
    int32_t needed = 0;
    Recorder recorder;
    EXPECT_EQ(RunP2pReceiveLoop(buffer, rate, needed, 1000, std::ref(recorder)), RECEIVE_LOOP_DRAINED);
    EXPECT_EQ(recorder.types.size(), 5u);
    EXPECT_EQ(buffer.GetUnreadCount(), 0);
}

TEST(P2pReceiveLoop, StopsAtTheEndOfStreamingAnIncompleteOrAMalformedMessage)
{
    ZnByteBuffer buffer;
    for (int32_t k = 0; k < 3; ++k)
        Append(buffer, k);
    ZnFtReceiveRate rate;
    int32_t needed = 0;
    Recorder stopper;
    stopper.stopAfter = 2;
    EXPECT_EQ(RunP2pReceiveLoop(buffer, rate, needed, 1000, std::ref(stopper)), RECEIVE_LOOP_STOPPED);
    EXPECT_EQ(stopper.types.size(), 2u);

    // A message cut in half waits; the bytes it needs are remembered.
    ZnByteBuffer whole;
    Append(whole, 9);
    ZnByteBuffer half;
    half.WriteBytes(whole.GetReadPointer(), whole.GetUnreadCount() - 2);
    Recorder recorder;
    EXPECT_EQ(RunP2pReceiveLoop(half, rate, needed, 1000, std::ref(recorder)), RECEIVE_LOOP_WAITING);
    // The remembered figure is the length of the whole message, not the two bytes still missing.
    EXPECT_EQ(needed, whole.GetUnreadCount());
    // Nothing new has arrived, so the loop waits again without calling the handler.
    EXPECT_EQ(RunP2pReceiveLoop(half, rate, needed, 1000, std::ref(recorder)), RECEIVE_LOOP_WAITING);
    half.WriteBytes(whole.GetReadPointer() + whole.GetUnreadCount() - 2, 2);
    EXPECT_EQ(RunP2pReceiveLoop(half, rate, needed, 1000, std::ref(recorder)), RECEIVE_LOOP_DRAINED);
    // One recorder served all three runs, so a single entry shows that the message was delivered
    // once, when complete.
    EXPECT_EQ(recorder.types, std::vector<int32_t>{P2P_STREAM_BLOCK_REQUEST});

    ZnByteBuffer bad;
    bad.WriteUInt8(0x00);
    bad.WriteUInt8(0x05);
    needed = 0;
    EXPECT_EQ(RunP2pReceiveLoop(bad, rate, needed, 1000, std::ref(recorder)), RECEIVE_LOOP_MALFORMED);
}

TEST(P2pReceiveLoop, ATurnThatIsOverLeavesTheRestForTheNextTurn)
{
    ZnByteBuffer buffer;
    for (int32_t k = 0; k < 5; ++k)
        Append(buffer, k);
    ZnFtReceiveRate rate;
    int32_t needed = 0;
    Recorder recorder;
    int32_t asked = 0;
    // Turns true on the second call. The loop asks once per handled message, so each turn takes
    // two.
    const auto afterTwo = [&] { return ++asked >= 2; };
    EXPECT_EQ(RunP2pReceiveLoop(buffer, rate, needed, 1000, std::ref(recorder), afterTwo), RECEIVE_LOOP_TURN_OVER);
    EXPECT_EQ(recorder.types.size(), 2u);
    // Without the reset the count would already be past 2 and the next turn would end after one
    // message.
    asked = 0;
    EXPECT_EQ(RunP2pReceiveLoop(buffer, rate, needed, 1000, std::ref(recorder), afterTwo), RECEIVE_LOOP_TURN_OVER);
    EXPECT_EQ(recorder.types.size(), 4u);
    // The last message ends the buffer: no turn is over with nothing left.
    asked = 0;
    // The condition is true at once, yet the result is DRAINED because an empty buffer takes
    // precedence.
    EXPECT_EQ(RunP2pReceiveLoop(buffer, rate, needed, 1000, std::ref(recorder), [] { return true; }),
              RECEIVE_LOOP_DRAINED);
    EXPECT_EQ(recorder.types.size(), 5u);
    EXPECT_EQ(buffer.GetUnreadCount(), 0);
}

} // namespace
