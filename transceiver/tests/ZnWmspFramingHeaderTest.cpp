// The "$" framing: the chunks the local server writes for a header and for a
// packet group, and the reader that takes chunks apart.
#include "transceiver/ZnWmspFramingHeader.h"

#include <gtest/gtest.h>

#include <vector>

#include "TransceiverTestGlobal.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/protocols/ZnLocalPlayerServer.h"

namespace trx_test {
namespace {

// The values of one chunk as they stand on the wire; packetSize counts the 8 bytes of the
// sub-header, payloadSize does not.
struct Chunk {
    int32_t type;
    uint32_t location;
    uint8_t flags;
    uint16_t packetSize;
    int32_t payloadSize;
};

// Every chunk of the bytes, read with the framing reader; the flags and packet
// size are read by hand, since the reader skips them.
std::vector<Chunk> ReadChunks(ZnByteBuffer bytes) {
    std::vector<Chunk> chunks;
    CZnWmspFramingHeader header;
    while (!bytes.IsEmpty()) {
        // Parse consumes nothing and returns how many bytes the chunk covers, 0 for an incomplete
        // chunk and a negative value for a malformed one. Leaving the loop on both keeps it from
        // spinning on the same bytes, and the leftover then fails the check below.
        const int32_t covered = header.Parse(bytes);
        if (covered <= 0)
            break;
        // Offsets count from the "$": 4 bytes of framing, 4 of location, one byte, the flags at 9
        // and the little-endian size at 10 and 11. This holds for chunks with a sub-header, the
        // form expected from the server here.
        const uint8_t* raw = bytes.GetReadPointer();
        chunks.push_back({header.type, header.locationId, raw[9], uint16_t(raw[10] | raw[11] << 8),
                          header.payload.GetUnreadCount()});
        bytes.Skip(covered);
    }
    EXPECT_TRUE(bytes.IsEmpty()) << "bytes left that are no chunk";
    return chunks;
}

TEST(WmspFraming, TheHeaderGoesInOneChunkUnlessItCannotFit) {
    struct Case {
        int32_t size;
        std::vector<Chunk> chunks;
    };
    // The 16-bit size field ends at 65535, and 8 of those bytes are the sub-header, so one chunk
    // holds at most 65527 bytes of header. Flag 0x04 marks the first chunk and 0x08 the last; a
    // single chunk has both, 0x0C, and a middle one has neither. For 140000 bytes two full chunks
    // take 131054, which leaves 8946 and a packet size of 8954.
    const Case cases[] = {
        {1024, {{WMSP_CHUNK_HEADER, 0, 0x0C, 1032, 1024}}},
        {1025, {{WMSP_CHUNK_HEADER, 0, 0x0C, 1033, 1025}}},
        {65527, {{WMSP_CHUNK_HEADER, 0, 0x0C, 65535, 65527}}},
        {65528, {{WMSP_CHUNK_HEADER, 0, 0x04, 65535, 65527}, {WMSP_CHUNK_HEADER, 1, 0x08, 9, 1}}},
        {140000,
         {{WMSP_CHUNK_HEADER, 0, 0x04, 65535, 65527},
          {WMSP_CHUNK_HEADER, 1, 0x00, 65535, 65527},
          {WMSP_CHUNK_HEADER, 2, 0x08, 140000 - 2 * 65527 + 8, 140000 - 2 * 65527}}},
    };
    // One player serves all rows, so the expected location 0 at the start of each row also shows
    // that header chunks are numbered afresh for each header.
    CZnFtConnection_BroadcastStream player;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ZnByteBuffer header;
        for (int32_t i = 0; i < c.size; ++i)
            header.WriteUInt8(uint8_t(i * 7));
        ZnByteBuffer out;
        ASSERT_TRUE(CZnLocalPlayerServer::BuildAsfHeaderChunks(out, &player, header));
        EXPECT_EQ(header.GetUnreadCount(), c.size); // left unconsumed
        const std::vector<Chunk> chunks = ReadChunks(out);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].type, c.chunks[i].type) << i;
            EXPECT_EQ(chunks[i].location, c.chunks[i].location) << i;
            EXPECT_EQ(chunks[i].flags, c.chunks[i].flags) << i;
            EXPECT_EQ(chunks[i].packetSize, c.chunks[i].packetSize) << i;
            EXPECT_EQ(chunks[i].payloadSize, c.chunks[i].payloadSize) << i;
        }
    }
    // Only a player's connection gets chunks.
    CZnFtConnection_Stream other;
    ZnByteBuffer header, out;
    // With a byte in the header, the refusal below cannot be put down to empty input.
    header.WriteUInt8(1);
    EXPECT_FALSE(CZnLocalPlayerServer::BuildAsfHeaderChunks(out, &other, header));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(WmspFraming, DataChunksCarryEachPacketWholeAndCountLocationsAcrossGroups) {
    CZnFtConnection_BroadcastStream player;
    // Builds a group with one packet for each size given, so that the number of chunks can be
    // checked against the number of packets.
    auto group = [](std::vector<int32_t> sizes) {
        auto made = std::make_unique<CZnFtStreamPacketGroup_AsfMedia>();
        for (int32_t size : sizes) {
            auto* packet = new CZnFtStreamPacket_SingleBuffer;
            for (int32_t i = 0; i < size; ++i)
                packet->GetBuffer().WriteUInt8(uint8_t(i)); // trailing zeros (padding) stay
            made->AddChild(packet);
        }
        return made;
    };
    auto first = group({3200, 3200});
    auto second = group({3200});
    // Both groups go to the same buffer through the same player, whose counter carries the
    // location on: the first group takes 0 and 1, the second continues with 2.
    ZnByteBuffer out;
    ASSERT_TRUE(CZnLocalPlayerServer::BuildPacketGroupChunks(out, &player, first.get()));
    ASSERT_TRUE(CZnLocalPlayerServer::BuildPacketGroupChunks(out, &player, second.get()));
    const std::vector<Chunk> chunks = ReadChunks(out);
    ASSERT_EQ(chunks.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].type, WMSP_CHUNK_DATA);
        EXPECT_EQ(chunks[i].location, i);
        EXPECT_EQ(chunks[i].flags, 0);
        // 3200 bytes of packet and 8 of sub-header.
        EXPECT_EQ(chunks[i].packetSize, 3208);
        EXPECT_EQ(chunks[i].payloadSize, 3200);
    }
    // The counter holds the number that the next data chunk will get, and not the last one used.
    EXPECT_EQ(player.broadcast.nextLocationId, 3u);
}

TEST(WmspFraming, TheReaderKnowsEachTypeAndWaitsForWholeChunks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        int32_t type;
    };
    // `length` is what the chunk claims and `present` how many bytes really follow the first four.
    // The resize cuts or pads with 0xEE to match, so length 12 with 11 present gives 15 bytes
    // where 16 are needed. The location is 7 throughout.
    auto chunk = [](uint8_t first, uint8_t letter, uint16_t length, size_t present) {
        std::vector<uint8_t> bytes = {first, letter, uint8_t(length), uint8_t(length >> 8), 7, 0, 0, 0, 0, 0, 0, 0};
        bytes.resize(4 + present, 0xEE);
        return bytes;
    };
    // A result of 16 is 4 bytes of framing and a length of 12. A length below 8 cannot hold the
    // sub-header and gives -1 even though 8 bytes are there, while a chunk that is merely cut
    // short gives 0, meaning that more bytes are needed. 0xA4 is "$" with bit 7 set and must read
    // the same. The type -1 in failing rows is not compared.
    const Case cases[] = {
        {"header", chunk('$', 'H', 12, 12), 16, WMSP_CHUNK_HEADER},
        {"data", chunk('$', 'D', 12, 12), 16, WMSP_CHUNK_DATA},
        {"data with bit 7", chunk(0xA4, 'D', 12, 12), 16, WMSP_CHUNK_DATA},
        {"header with bit 7", chunk(0xA4, 'H', 12, 12), 16, WMSP_CHUNK_HEADER},
        {"end with bit 7", chunk(0xA4, 'E', 8, 8), 12, WMSP_CHUNK_END},
        {"meta with bit 7", chunk(0xA4, 'M', 8, 8), 12, WMSP_CHUNK_META},
        {"end", chunk('$', 'E', 8, 8), 12, WMSP_CHUNK_END},
        {"meta", chunk('$', 'M', 8, 8), 12, WMSP_CHUNK_META},
        {"P", chunk('$', 'P', 8, 8), 12, WMSP_CHUNK_P},
        {"other", chunk('$', 'Z', 8, 8), 12, WMSP_CHUNK_OTHER},
        {"length 7", chunk('$', 'H', 7, 8), -1, -1},
        {"length 7 of another letter", chunk('$', 'Q', 7, 8), -1, -1},
        {"length 4 of data", chunk('$', 'D', 4, 8), -1, -1},
        {"length 4 of a header", chunk(0xA4, 'H', 4, 8), -1, -1},
        {"payload not all there", chunk('$', 'D', 12, 11), 0, -1},
        {"sub-header not all there", chunk('$', 'D', 12, 7), 0, -1},
        {"two bytes", {'$', 'H'}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZnByteBuffer bytes;
        bytes.WriteBytes(c.bytes.data(), int32_t(c.bytes.size()));
        CZnWmspFramingHeader header;
        EXPECT_EQ(header.Parse(bytes), c.result);
        EXPECT_EQ(bytes.GetUnreadCount(), int32_t(c.bytes.size())); // nothing consumed
        if (c.result > 0) {
            EXPECT_EQ(header.type, c.type);
            EXPECT_EQ(header.locationId, 7u);
            // 12 is the framing and the sub-header together, so a result of 16 leaves 4 bytes of
            // payload.
            EXPECT_EQ(header.payload.GetUnreadCount(), c.result - 12);
        }
    }
}

// "$E" and "$C" in their bare form: length 4, a reason code, no sub-header.
TEST(WmspFraming, BareEndAndChangeChunksCarryTheirReasonCode) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t result;
        int32_t type;
    };
    // The result is again 4 plus the length: 8 with a reason code, 4 when the length is 0. The
    // last row has 7 of its 8 bytes and has to wait.
    const Case cases[] = {
        {{'$', 'E', 4, 0, 0, 0, 0, 0}, 8, WMSP_CHUNK_END},
        {{0xA4, 'E', 4, 0, 1, 0, 0, 0}, 8, WMSP_CHUNK_END},
        {{'$', 'C', 4, 0, 0, 0, 0, 0}, 8, WMSP_CHUNK_OTHER},
        {{'$', 'E', 0, 0}, 4, WMSP_CHUNK_END},
        {{'$', 'E', 4, 0, 0, 0, 0}, 0, -1},
    };
    for (const Case& c : cases) {
        ZnByteBuffer bytes;
        bytes.WriteBytes(c.bytes.data(), int32_t(c.bytes.size()));
        CZnWmspFramingHeader header;
        // A value from an earlier chunk must not linger: with no sub-header to read, Parse has to
        // set the location to 0 itself.
        header.locationId = 99;
        EXPECT_EQ(header.Parse(bytes), c.result) << c.bytes.size();
        EXPECT_EQ(bytes.GetUnreadCount(), int32_t(c.bytes.size()));
        if (c.result > 0) {
            EXPECT_EQ(header.type, c.type);
            EXPECT_EQ(header.locationId, 0u);
            // Just the 4 framing bytes are taken off, so the reason code stays in the payload for
            // the caller.
            EXPECT_EQ(header.payload.GetUnreadCount(), c.result - 4);
        }
    }
}

} // namespace
} // namespace trx_test
