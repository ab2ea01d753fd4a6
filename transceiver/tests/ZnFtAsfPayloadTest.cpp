/*
 * Checks how ASF payloads are placed in their streams, where a position is a media object number
 * plus a byte offset inside that object. CheckPayloadContinuity holds one payload against the
 * record its stream has in a list, writes the verdict into the payload and returns it;
 * CheckPacketContinuity does this for a packet's payloads against the same kind of records.
 * ComparePayloadOrder and ContinuesPast need no records and set two payload lists against each
 * other. The records carry over between calls, so the order of calls within a test matters.
 */
#include "transceiver/ZnFtAsfPayload.h"

#include <gtest/gtest.h>

namespace {

// When offset plus size reaches objectSize the payload ends its object, and the next one expected
// is the following object at offset 0. Otherwise the same object is expected to go on at offset
// plus size.
ZnFtAsfPayload Payload(uint8_t stream, uint32_t object, uint32_t offset, uint32_t size, uint32_t objectSize)
{
    ZnFtAsfPayload p;
    p.streamNumber = stream;
    p.mediaObjectNumber = object;
    p.offsetIntoMediaObject = offset;
    p.payloadSize = size;
    p.mediaObjectSize = objectSize;
    return p;
}

TEST(GetContinuityStateName, KnownAndUnknown)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "STATE_INIT"}, {1, "STATE_DISORDERING"}, {2, "STATE_CONTINUOUS"},
        {3, "STATE_DISCONTINUOUS"}, {4, "Unknown 4"}, {-1, "Unknown -1"},
    };
    for (const auto& [state, name] : cases)
        EXPECT_EQ(GetContinuityStateName(state), name);
}

TEST(CheckPayloadContinuity, AgainstTheStreamsRecord)
{
    struct Case {
        const char* what;
        ZnFtAsfPayload payload;
        int32_t expected;
        bool recordMoves;
    };
    // The stream stands at object 10, bytes 0..99 of 250: next is object 10 at 100.
    const ZnFtAsfPayload record = Payload(1, 10, 0, 100, 250);
    // The expected position is object 10 at 100. Offset 150 leaves a gap, which gives 3, and the
    // record still moves there so that later payloads are judged from the new place. Offset 50
    // lies behind, which gives 1, and the record stays, so a late payload can't pull the expected
    // position back. A stream without a record has nothing to contradict it and starts as
    // continuous.
    const Case cases[] = {
        {"next fragment", Payload(1, 10, 100, 50, 250), 2, true},
        {"fragment skipped", Payload(1, 10, 150, 50, 250), 3, true},
        {"fragment behind", Payload(1, 10, 50, 50, 250), 1, false},
        {"object one behind", Payload(1, 9, 0, 250, 250), 1, false},
        {"object ahead", Payload(1, 11, 0, 250, 250), 3, true},
        {"first of another stream", Payload(2, 77, 5, 1, 9), 2, true},
    };
    for (const auto& c : cases) {
        ZnFtAsfPayloadList records;
        records.Add(record);
        // The check writes continuityState into its argument, so it works on a copy of the const
        // table entry.
        ZnFtAsfPayload payload = c.payload;
        EXPECT_EQ(CheckPayloadContinuity(records, payload), c.expected) << c.what;
        EXPECT_EQ(payload.continuityState, c.expected) << c.what;
        // Stream 1 updates the entry already at index 0, while a new stream is appended at index
        // 1. The assertion below keeps the index within the list.
        const int32_t at = payload.streamNumber == 1 ? 0 : 1;
        ASSERT_GT(records.GetCount(), at) << c.what;
        const bool moved = records[at].mediaObjectNumber == c.payload.mediaObjectNumber
            && records[at].offsetIntoMediaObject == c.payload.offsetIntoMediaObject;
        EXPECT_EQ(moved, c.recordMoves) << c.what;
    }
}

TEST(CheckPayloadContinuity, ObjectNumbersWrapAfter255)
{
    ZnFtAsfPayloadList records;
    // The list is empty, so this payload is continuous and becomes the record. It holds all 10
    // bytes of object 255, which makes object 0 the next one expected.
    ZnFtAsfPayload last = Payload(1, 255, 0, 10, 10);
    ASSERT_EQ(CheckPayloadContinuity(records, last), 2);
    ZnFtAsfPayload next = Payload(1, 0, 0, 10, 10);
    EXPECT_EQ(CheckPayloadContinuity(records, next), 2);
    // After object 0 is complete, object 1 is expected. Counted round the byte, 250 is 7 behind
    // that and not 249 ahead, so it is disorder and not a gap.
    ZnFtAsfPayload late = Payload(1, 250, 0, 10, 10);
    EXPECT_EQ(CheckPayloadContinuity(records, late), 1);
}

TEST(CheckPacketContinuity, DisorderAnywhereMarksThePacket)
{
    ZnFtAsfPayloadList records;
    ZnFtAsfPayloadList first;
    first.Add(Payload(1, 3, 0, 10, 10));
    // Only 10 of 20 bytes have come, so stream 2 stays inside object 8 and the second packet can
    // continue it at offset 10.
    first.Add(Payload(2, 8, 0, 10, 20));
    EXPECT_EQ(CheckPacketContinuity(first, records), 2);
    ZnFtAsfPayloadList second;
    second.Add(Payload(2, 8, 10, 10, 20));
    second.Add(Payload(1, 3, 0, 10, 10)); // again
    // One payload in state 1 is enough to give the packet state 3, although the payload before it
    // was continuous. The payloads keep their own verdicts, as the next two checks show.
    EXPECT_EQ(CheckPacketContinuity(second, records), 3);
    EXPECT_EQ(second[0].continuityState, 2);
    EXPECT_EQ(second[1].continuityState, 1);
    ZnFtAsfPayloadList none;
    // A packet without payloads has nothing out of place and counts as continuous.
    EXPECT_EQ(CheckPacketContinuity(none, records), 2);
}

TEST(ComparePayloadOrder, FirstSharedStreamDecides)
{
    struct Case {
        const char* what;
        std::vector<ZnFtAsfPayload> a, b;
        int32_t expected;
    };
    // A negative result means a comes before b. In the last case stream 3 is first in a, and
    // offset 0 against 5 gives -1; stream 1 would have given 1, as object 9 is after object 2.
    const Case cases[] = {
        {"no stream in common", {Payload(1, 1, 0, 1, 1)}, {Payload(2, 1, 0, 1, 1)}, 0},
        {"same object, b further", {Payload(1, 4, 10, 1, 1)}, {Payload(1, 4, 20, 1, 1)}, -1},
        {"same object, b earlier", {Payload(1, 4, 20, 1, 1)}, {Payload(1, 4, 10, 1, 1)}, 1},
        {"same position", {Payload(1, 4, 20, 1, 1)}, {Payload(1, 4, 20, 1, 1)}, 0},
        {"b's object after", {Payload(1, 4, 0, 1, 1)}, {Payload(1, 5, 0, 1, 1)}, -1},
        {"b's object before", {Payload(1, 5, 0, 1, 1)}, {Payload(1, 4, 0, 1, 1)}, 1},
        {"294 ahead still after", {Payload(1, 0, 0, 1, 1)}, {Payload(1, 294, 0, 1, 1)}, -1},
        {"295 ahead counts as before", {Payload(1, 0, 0, 1, 1)}, {Payload(1, 295, 0, 1, 1)}, 1},
        {"a's first stream decides", {Payload(3, 1, 0, 1, 1), Payload(1, 9, 0, 1, 1)},
         {Payload(1, 2, 0, 1, 1), Payload(3, 1, 5, 1, 1)}, -1},
    };
    for (const auto& c : cases) {
        ZnFtAsfPayloadList a, b;
        for (const auto& p : c.a)
            a.Add(p);
        for (const auto& p : c.b)
            b.Add(p);
        EXPECT_EQ(ComparePayloadOrder(a, b), c.expected) << c.what;
    }
}

TEST(ContinuesPast, FirstSharedStreamAgainstTheOthersLastPayload)
{
    struct Case {
        const char* what;
        std::vector<ZnFtAsfPayload> a, b;
        bool expected;
    };
    // The payload of a is held against the last one b has for that stream: object 5 is past b's 4
    // but not past its later 6, so the answer is false. Equal positions are not past each other.
    // Streams of a that b lacks are passed over, as stream 3 is in the last case.
    const Case cases[] = {
        {"no stream in common", {Payload(1, 5, 0, 1, 1)}, {Payload(2, 1, 0, 1, 1)}, false},
        {"later object", {Payload(1, 5, 0, 1, 1)}, {Payload(1, 4, 0, 1, 1)}, true},
        {"earlier object", {Payload(1, 3, 0, 1, 1)}, {Payload(1, 4, 0, 1, 1)}, false},
        {"same object, later offset", {Payload(1, 4, 50, 1, 1)}, {Payload(1, 4, 0, 1, 1)}, true},
        {"same place", {Payload(1, 4, 0, 1, 1)}, {Payload(1, 4, 0, 1, 1)}, false},
        {"round the byte", {Payload(1, 0, 0, 1, 1)}, {Payload(1, 255, 0, 1, 1)}, true},
        {"against b's last payload of the stream", {Payload(1, 5, 0, 1, 1)},
         {Payload(1, 4, 0, 1, 1), Payload(2, 9, 0, 1, 1), Payload(1, 6, 0, 1, 1)}, false},
        {"a's first shared stream decides", {Payload(3, 1, 0, 1, 1), Payload(1, 9, 0, 1, 1)},
         {Payload(1, 2, 0, 1, 1)}, true},
    };
    for (const auto& c : cases) {
        ZnFtAsfPayloadList a, b;
        for (const auto& p : c.a)
            a.Add(p);
        for (const auto& p : c.b)
            b.Add(p);
        EXPECT_EQ(ContinuesPast(a, b), c.expected) << c.what;
    }
}

} // namespace
