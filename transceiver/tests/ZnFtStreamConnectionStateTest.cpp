/*
 * Checks two sides of the stream connection state: the texts shown for its numeric codes, and the
 * setters that record a change together with its time. The texts are run from one table through
 * static functions, with no state object involved. The setters run under a manual clock, so the
 * stamps can be compared exactly. A setter returns true and stamps only when the value differs
 * from the stored one, and the test repeats values to prove it.
 */
#include "transceiver/ZnFtStreamConnectionState.h"

#include <gtest/gtest.h>

#include <string>

#include "FtTestStrings.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using TextFunction = std::u16string (*)(int32_t);

// One row is a call and its result. The text functions share one signature, so a single loop can
// cover them all, and a new code needs only a new row.
struct TextCase {
    TextFunction function;
    int32_t value;
    const char* text;
};

TEST(ZnFtStreamConnectionState, DisplayTexts)
{
    // Must come before the first lookup, since the expected texts are the built-in ones.
    LoadBuiltInStringsOnce();
    using S = ZnFtStreamConnectionState;
    // Where a range ends, the table takes its last code and the one after it, such as 27 and 28
    // for the protocol. A code without a text gives "Unknown" and the signed number, while
    // protocol 0 is plain "Unknown". The same number differs by function: 2 is "Unknown 2" as a
    // negotiate sub-phase but a keep-alive request as a streaming one.
    const TextCase cases[] = {
        {&S::GetProtocolDisplayText, 0, "Unknown"},
        {&S::GetProtocolDisplayText, 1, "RTSP"},
        {&S::GetProtocolDisplayText, 9, "MMS"},
        {&S::GetProtocolDisplayText, 14, "MMSH(Proxy: HTTP Get)"},
        {&S::GetProtocolDisplayText, 19, "Share"},
        {&S::GetProtocolDisplayText, 23, "Share(Proxy: Socks5)"},
        {&S::GetProtocolDisplayText, 24, "Track"},
        {&S::GetProtocolDisplayText, 27, "Track(Proxy: Socks5)"},
        {&S::GetProtocolDisplayText, 28, "Unknown 28"},
        {&S::GetProtocolDisplayText, -1, "Unknown -1"},
        {&S::GetTransferPhaseDisplayText, 0, "Init"},
        {&S::GetTransferPhaseDisplayText, 1, "Estimate Protocol"},
        {&S::GetTransferPhaseDisplayText, 8, "Finalize Failed"},
        {&S::GetTransferPhaseDisplayText, 9, "Unknown 9"},
        {&S::GetNegotiateStepDisplayText, 0, "Init"},
        {&S::GetNegotiateStepDisplayText, 7, "Continue Negotiate"},
        {&S::GetNegotiateStepDisplayText, 8, "Unknown 8"},
        {&S::GetNegotiateSubPhaseDisplayText, 0, "Init"},
        {&S::GetNegotiateSubPhaseDisplayText, 1, "Negotiate Succeeded"},
        {&S::GetNegotiateSubPhaseDisplayText, 2, "Unknown 2"},
        {&S::GetNegotiateSubPhaseDisplayText, 100, "MMS Bind Request"},
        {&S::GetNegotiateSubPhaseDisplayText, 116, "MMS Packet Response"},
        {&S::GetNegotiateSubPhaseDisplayText, 117, "MMSH File Request"},
        {&S::GetNegotiateSubPhaseDisplayText, 121, "MMSH Waiting Command"},
        {&S::GetNegotiateSubPhaseDisplayText, 122, "Unknown 122"},
        {&S::GetNegotiateSubPhaseDisplayText, 300, "Share Bind Request"},
        {&S::GetNegotiateSubPhaseDisplayText, 310, "Share Start Response"},
        {&S::GetNegotiateSubPhaseDisplayText, 311, "Unknown 311"},
        {&S::GetNegotiateSubPhaseDisplayText, 400, "Unknown 400"}, // no built-in text
        {&S::GetNegotiateSubPhaseDisplayText, 500, "RTSP Describe Request"},
        {&S::GetNegotiateSubPhaseDisplayText, 518, "RTSP Teardown Video Response"},
        {&S::GetNegotiateSubPhaseDisplayText, 600, "HTTP Get File Request"},
        {&S::GetNegotiateSubPhaseDisplayText, 603, "HTTP Post File Response"},
        {&S::GetNegotiateSubPhaseDisplayText, 700, "Unknown 700"},
        {&S::GetStreamingStepDisplayText, 0, "Init"},
        {&S::GetStreamingStepDisplayText, 6, "Stream Stopped"},
        {&S::GetStreamingStepDisplayText, 7, "Unknown 7"},
        {&S::GetStreamingSubPhaseDisplayText, 2, "RTSP Keep Alive Request"},
        {&S::GetStreamingSubPhaseDisplayText, 8, "RTSP Teardown Response"},
        {&S::GetStreamingSubPhaseDisplayText, 9, "Unknown 9"},
    };
    // The functions return UTF-16, so the text is converted before it is compared. A failure
    // prints the code but not which function was called.
    for (const TextCase& c : cases)
        EXPECT_EQ(platform::Utf16ToUtf8(c.function(c.value)), c.text) << c.value;
}

TEST(ZnFtStreamConnectionState, SettersStampOnlyRealChanges)
{
    // The clock carries two readings, both in milliseconds: a running count of 5000 and a wall
    // time. The Time fields hold the wall time in seconds, 1'700'000'000'000 / 1000, and the Clock
    // fields hold the running count as it is.
    platform::ManualClock clock(5000, 1'700'000'000'000);
    // Declared after the clock, so it is destroyed before the clock it refers to.
    platform::ScopedClock scoped(clock);
    ZnFtStreamConnectionState state;

    EXPECT_TRUE(state.SetNegotiateSubPhase(300));
    EXPECT_EQ(state.negotiateSubPhaseTime, 1'700'000'000);
    EXPECT_EQ(state.negotiateSubPhaseClock, 5000u);
    // Moves both readings: the running count to 25'000 and the wall time to 1'700'000'020 seconds.
    clock.Advance(20'000);
    // The reply time-out counts from the last real change: a repeat must not restamp.
    EXPECT_FALSE(state.SetNegotiateSubPhase(300));
    EXPECT_EQ(state.negotiateSubPhaseTime, 1'700'000'000);
    EXPECT_EQ(state.negotiateSubPhaseClock, 5000u);

    // Each value has its own stamps: this one takes the advanced time while the negotiate
    // sub-phase keeps its old one.
    EXPECT_TRUE(state.SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY));
    EXPECT_EQ(state.exchangeTime, 1'700'000'020);
    EXPECT_EQ(state.exchangeClock, 25'000u);

    // The values chosen here must differ from those of a new state, or the setters would return
    // false and leave the stamps alone.
    EXPECT_TRUE(state.SetTransferPhase(TRANSFER_PHASE_NEGOTIATING));
    EXPECT_TRUE(state.SetNegotiateStep(NEGOTIATE_STEP_NEGOTIATING));
    EXPECT_TRUE(state.SetStreamingStep(STREAMING_STEP_STREAMING));
    EXPECT_TRUE(state.SetStreamingSubPhase(1));
    EXPECT_EQ(state.transferPhaseTime, 1'700'000'020);
    EXPECT_EQ(state.negotiateStepTime, 1'700'000'020);
    EXPECT_EQ(state.streamingStepTime, 1'700'000'020);
    EXPECT_EQ(state.streamingSubPhaseClock, 25'000u);

    EXPECT_TRUE(state.SetProtocol(STREAM_PROTOCOL_RTMP));
    EXPECT_FALSE(state.SetProtocol(STREAM_PROTOCOL_RTMP));
    EXPECT_FALSE(state.SetStreamingSubPhase(1));
}

} // namespace
