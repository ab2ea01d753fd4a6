#include "core/ZnByteBuffer.h"
#include "core/ZnScrambler.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// Key bytes worked out by hand from the generator: state <- 214013 * state + 2531011 (mod 2^32)
// from the seed 0x5A4E564D, each key byte bits 16..23 of the new state. The first step:
// 214013 * 1515083341 + 2531011 = 324247533588444, mod 2^32 = 0xC30F0FDC, so key[0] = 0x0F.
TEST(Scrambler, KeyTableIsTheSharedGeneratorOutput) {
    const uint8_t* key = GetScrambleKeyTable();
    const uint8_t head[] = {0x0F, 0xC3, 0xB0, 0xF9, 0x61, 0x0E, 0x47, 0x0F, 0xCC};
    for (size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(key[i], head[i]) << i;
    EXPECT_EQ(key[4091], 0x8B);
    EXPECT_EQ(key[4092], 0xCC);
    EXPECT_EQ(GetScrambleKeyTable(), key); // built once
}

TEST(Scrambler, GoldenVectorAndRoundTrip) {
    std::array<uint8_t, 9> data{'V', 'e', 'l', 'm', 'o', 'r', 'a', '!', '!'};
    const std::array<uint8_t, 9> scrambled{0x59, 0xA6, 0xDC, 0x94, 0x0E, 0x7C, 0x26, 0x2E, 0xED};
    int32_t position = 0;
    EXPECT_TRUE(ScrambleBuffer(position, data.data(), 9));
    EXPECT_EQ(data, scrambled);
    EXPECT_EQ(position, 9);
    position = 0;
    EXPECT_TRUE(ScrambleBuffer(position, data.data(), 9));
    EXPECT_EQ(data, (std::array<uint8_t, 9>{'V', 'e', 'l', 'm', 'o', 'r', 'a', '!', '!'}));

    // In two pieces (3 and 6) the same bytes come out and the position ends at 9.
    position = 0;
    EXPECT_TRUE(ScrambleBuffer(position, data.data(), 3));
    EXPECT_EQ(position, 3);
    EXPECT_TRUE(ScrambleBuffer(position, data.data() + 3, 6));
    EXPECT_EQ(data, scrambled);
    EXPECT_EQ(position, 9);
}

TEST(Scrambler, WrapsAtTheEndOfTheTable) {
    uint8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    int32_t position = 4091; // key bytes 4091, 4092, 0, 1, 2
    EXPECT_TRUE(ScrambleBuffer(position, data, 5));
    EXPECT_EQ(position, 3);
    const uint8_t want[5] = {0x9A, 0xEE, 0x3C, 0x87, 0xE5};
    EXPECT_EQ(std::vector<uint8_t>(data, data + 5), std::vector<uint8_t>(want, want + 5));

    // Longer than the table: position advances modulo 4093.
    std::vector<uint8_t> big(10000, 0);
    position = 7;
    EXPECT_TRUE(ScrambleBuffer(position, big.data(), 10000));
    EXPECT_EQ(position, (7 + 10000) % 4093);
    EXPECT_EQ(big[4093 - 7], GetScrambleKeyTable()[0]);
}

TEST(Scrambler, RefusesEmptyAndRepairsWildPositions) {
    uint8_t byte = 0x42;
    int32_t position = 17;
    EXPECT_FALSE(ScrambleBuffer(position, &byte, 0));
    EXPECT_FALSE(ScrambleBuffer(position, &byte, -3));
    EXPECT_EQ(position, 17);
    EXPECT_EQ(byte, 0x42);

    position = 4093 + 2; // out of range: taken modulo the table length, never read outside it
    EXPECT_TRUE(ScrambleBuffer(position, &byte, 1));
    EXPECT_EQ(byte, 0x42 ^ 0xB0);
    EXPECT_EQ(position, 3);
    position = -1;
    byte = 0;
    EXPECT_TRUE(ScrambleBuffer(position, &byte, 1));
    EXPECT_EQ(byte, 0xCC); // key[4092]
    EXPECT_EQ(position, 0);
}

TEST(Scrambler, ByteBufferScramblesOnlyUnreadBytes) {
    ZnByteBuffer buffer;
    buffer.WriteBytes("xxVelmora!!", 11);
    ASSERT_TRUE(buffer.Skip(2));
    int32_t position = 0;
    EXPECT_TRUE(ScrambleByteBuffer(buffer, position));
    EXPECT_EQ(position, 9);
    const uint8_t want[] = {0x59, 0xA6, 0xDC, 0x94, 0x0E, 0x7C, 0x26, 0x2E, 0xED};
    ASSERT_EQ(buffer.GetUnreadCount(), 9);
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetReadPointer(), buffer.GetReadPointer() + 9),
              std::vector<uint8_t>(want, want + 9));
    ASSERT_TRUE(buffer.Skip(-2));
    EXPECT_EQ(buffer.GetReadPointer()[0], 'x'); // the read bytes are untouched

    ZnByteBuffer empty;
    position = 5;
    EXPECT_FALSE(ScrambleByteBuffer(empty, position));
    EXPECT_EQ(position, 5);
}
