/*
 * Checks the byte list that names sequence numbers inside a window first..last. EncodeBlockMap
 * turns ascending sequences into items, and DecodeBlockList turns the items back into sequences or
 * refuses them. The tests compare exact bytes in both directions, feed in hand-made lists that the
 * encoder does not write, and send random sets through both functions.
 */
#include "transceiver/ZnFtBlockList.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "core/ZnByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sequences = std::vector<uint32_t>;

// A failed encode is recorded by EXPECT_TRUE, but the bytes written so far are still returned.
Bytes Encode(const Sequences& s, uint32_t first, uint32_t last)
{
    ZnByteBuffer out;
    EXPECT_TRUE(EncodeBlockMap(out, s, first, last));
    return Bytes(out.GetReadPointer(), out.GetReadPointer() + out.GetUnreadCount());
}

bool Decode(const Bytes& bytes, uint32_t first, uint32_t last, Sequences& out, bool swap = false)
{
    return DecodeBlockList(bytes.data(), bytes.size(), swap, first, last, out);
}

Sequences Range(uint32_t from, uint32_t count)
{
    Sequences s;
    for (uint32_t k = 0; k < count; ++k)
        s.push_back(from + k);
    return s;
}

// Nothing is sorted here, so the lower sequences have to be passed first.
Sequences Concat(Sequences a, const Sequences& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZnFtBlockList, WindowTest)
{
    struct Case { uint32_t x, first, last; bool in; };
    // Both ends belong to the window. When last < first, a value is inside if it is at or above
    // first or at or below last: 30 lies in 4294900..60, while 500 meets neither condition.
    const Case cases[] = {
        {100, 100, 200, true},  {200, 100, 200, true},  {99, 100, 200, false}, {201, 100, 200, false},
        {5, 5, 5, true},        {4, 5, 5, false},
        // Wrapped windows: last < first.
        {0xFFFFFFF0u, 0xFFFFFF00u, 10, true}, {0, 0xFFFFFF00u, 10, true}, {10, 0xFFFFFF00u, 10, true},
        {11, 0xFFFFFF00u, 10, false},         {500, 4294900, 60, false},  {30, 4294900, 60, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSequenceInWindow(c.x, c.first, c.last), c.in) << c.x << " in " << c.first << ".." << c.last;
}

// Byte forms written by hand from the item layout.
TEST(ZnFtBlockList, EncodesTheDocumentedForms)
{
    const uint32_t first = 1000;
    const uint32_t last = first + 100;
    struct Case { const char* what; Sequences s; Bytes bytes; };
    // The low half of an item's first byte says where it starts, the high half what follows. 0x52
    // 0x01 starts at first + 1 = 1001 with two bitmap bytes: 0x0D sets bits 0, 2 and 3 (1001,
    // 1003, 1004), and bit 0 of the next byte is 1001 + 8 = 1009. In 0x12 0x01 0x14 0x0B a run of
    // 20 ends at 1020, so prev + 2 is 1022.
    const Case cases[] = {
        {"first alone", {first}, {0x00}},
        {"last alone", {last}, {0x01}},
        {"twenty from first", Range(first, 20), {0x10, 0x14}},
        {"bitmap of two bytes", {first + 1, first + 3, first + 4, first + 9}, {0x52, 0x01, 0x0D, 0x01}},
        {"prev + 2 after a run", Concat(Range(first + 1, 20), {first + 22}), {0x12, 0x01, 0x14, 0x0B}},
        {"short run to the end", Range(first + 2, 3), {0x12, 0x02, 0x03}},
        {"run of 300 takes a 16-bit count", Range(first, 300), {0x20, 0x2C, 0x01}},
    };
    for (const Case& c : cases) {
        // The run of 300 ends at 1299, past last = 1100, so the window is widened for that row.
        const uint32_t top = c.s.back() > last ? c.s.back() : last;
        EXPECT_EQ(Encode(c.s, first, top), c.bytes) << c.what;
        Sequences back;
        ASSERT_TRUE(Decode(c.bytes, first, top, back)) << c.what;
        EXPECT_EQ(back, c.s) << c.what;
    }
    EXPECT_TRUE(Encode({}, first, last).empty());
    // Far from first but near last: last minus a byte.
    EXPECT_EQ(Encode({first + 997}, first, first + 1000), (Bytes{0x05, 0x03}));
}

TEST(ZnFtBlockList, FarValuesTakeWiderCodes)
{
    // Far from first, last and prev: 16-bit offsets, then absolute 32-bit values.
    EXPECT_EQ(Encode({0x1234}, 0, 0xFFFFFF), (Bytes{0x03, 0x34, 0x12}));
    EXPECT_EQ(Encode({0x01000000}, 0, 0x7FFFFFFF), (Bytes{0x0A, 0x00, 0x00, 0x00, 0x01}));
    // The 32-bit forms of first+, last- and prev+ are never written but read.
    struct Case { Bytes bytes; uint32_t first, last; Sequences s; };
    // Prev is the last sequence read, so 0x0E with 7 after sequence 10 gives 17. Before any item
    // it equals first.
    const Case cases[] = {
        {{0x04, 0x05, 0x00, 0x00, 0x00}, 10, 100, {15}},
        {{0x07, 0x05, 0x00, 0x00, 0x00}, 10, 100, {95}},
        {{0x00, 0x0E, 0x07, 0x00, 0x00, 0x00}, 10, 100, {10, 17}},
        {{0x0D, 0x00, 0x01}, 0, 1000, {256}}, // prev + 16-bit value, prev starts at first
    };
    for (const Case& c : cases) {
        Sequences back;
        ASSERT_TRUE(Decode(c.bytes, c.first, c.last, back));
        EXPECT_EQ(back, c.s);
    }
}

TEST(ZnFtBlockList, BigEndianEntriesAreRead)
{
    Sequences back;
    // Read low byte first, these bytes would give 0x3412, which is also inside the window, so only
    // the comparison below tells the two orders apart.
    ASSERT_TRUE(Decode({0x03, 0x12, 0x34}, 0, 0xFFFF, back, true));
    EXPECT_EQ(back, Sequences{0x1234});
}

TEST(ZnFtBlockList, MalformedListsAreRefused)
{
    struct Case { const char* what; Bytes bytes; uint32_t first, last; };
    // Each row breaks one rule. {0x10, 0x05} from 98 would reach 102, past 100. {0x09, 0x00, 0x01}
    // is the absolute value 256, in the gap of the wrapped window. {0x01, 0x00} names 100 and then
    // 10.
    const Case cases[] = {
        {"start code 15", {0x0F}, 0, 100},
        {"start value missing", {0x02}, 0, 100},
        {"16-bit start cut short", {0x03, 0x01}, 0, 100},
        {"count missing", {0x10}, 0, 100},
        {"bitmap cut short", {0x60, 0x01}, 0, 100},
        {"beyond last", {0x10, 0x05}, 98, 100},
        {"below first", {0x08, 0x05}, 10, 100},
        {"between last and first of a wrapped window", {0x09, 0x00, 0x01}, 0xFFFFFF00u, 10},
        {"the same sequence twice", {0x00, 0x00}, 10, 100},
        {"descending", {0x01, 0x00}, 10, 100},
        {"a run far beyond the cap", {0x30, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFFu},
        {"a run one beyond the cap", {0x20, 0x68, 0x01}, 0, 0xFFFFFFFFu}, // 360
    };
    for (const Case& c : cases) {
        Sequences back;
        EXPECT_FALSE(Decode(c.bytes, c.first, c.last, back)) << c.what;
    }
    // Exactly the cap is fine; more items on top are not.
    Sequences back;
    ASSERT_TRUE(Decode({0x20, 0x67, 0x01}, 0, 1000, back));
    EXPECT_EQ(back.size(), kMaxBlockListSequences);
    // The run covers 0..358 and 0x0B adds 360, still inside the window, so it is the count of 360
    // that gets refused.
    EXPECT_FALSE(Decode({0x20, 0x67, 0x01, 0x0B}, 0, 1000, back));
}

TEST(ZnFtBlockList, EmptyCountsNameNothing)
{
    Sequences back;
    // A run with count 0 and a bitmap with no bit set are valid items that add no sequence.
    ASSERT_TRUE(Decode({0x12, 0x05, 0x00, 0x40, 0x00}, 0, 100, back));
    EXPECT_TRUE(back.empty());
}

TEST(ZnFtBlockList, LongStretchesLeaveTheBitmap)
{
    // A gap, then 40 consecutive: the bitmap must not swallow the long stretch.
    const Sequences s = Concat({10, 12}, Range(14, 40));
    const Bytes bytes = Encode(s, 0, 200);
    Sequences back;
    ASSERT_TRUE(Decode(bytes, 0, 200, back));
    EXPECT_EQ(back, s);
    EXPECT_LE(bytes.size(), 8u);
}

// Random sorted sets in windows of up to 359, some wrapping at 2^32 on the plain
// arithmetic, all come back unchanged.
TEST(ZnFtBlockList, RandomSetsRoundTrip)
{
    std::mt19937 random(20261215);
    // The last three starts make windows wrap: 4294967000 from a span of 296 on, 0xFFFFFF80 from
    // 128 on, and 0xFFFFFFFF from 1 on.
    const uint32_t firsts[] = {0, 1000, 4294967000u, 0xFFFFFF80u, 0xFFFFFFFFu};
    for (uint32_t first : firsts) {
        for (int round = 0; round < 200; ++round) {
            // The span is at most the cap minus one, so even a full window, which holds span + 1
            // sequences, stays within what the decoder accepts.
            const uint32_t span = random() % kMaxBlockListSequences;
            const uint32_t last = first + span;
            const uint32_t density = 1 + random() % 100;
            Sequences s;
            // Counting offsets instead of sequences keeps the loop correct when last has wrapped
            // below first.
            for (uint32_t k = 0; k <= span; ++k)
                if (random() % 100 < density)
                    s.push_back(first + k);
            const Bytes bytes = Encode(s, first, last);
            Sequences back;
            ASSERT_TRUE(Decode(bytes, first, last, back)) << first << " span " << span;
            ASSERT_EQ(back, s) << first << " span " << span;
        }
    }
}

// A typical window of completed groups with a few holes takes a handful of items.
TEST(ZnFtBlockList, TypicalWindowIsSmall)
{
    Sequences s;
    // The holes fall at offsets 7, 57, 107, 157 and 207, which leaves six runs to fit into 20
    // bytes.
    for (uint32_t k = 0; k < 240; ++k)
        if (k % 50 != 7)
            s.push_back(5000 + k);
    EXPECT_LE(Encode(s, 5000, 5239).size(), 20u);
}

} // namespace
