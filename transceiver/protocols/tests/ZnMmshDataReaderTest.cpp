// The streaming reader of MMS over HTTP: chunk types taken by their meaning, and
// bare packets read from a view of exactly the header's packet size.
#include <gtest/gtest.h>

#include <vector>

#include "transceiver/protocols/ZnMmshDataReader.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

using R = CZnMmshDataReader;
constexpr int32_t kPacketSize = 24;

// A data packet of `size` bytes: error correction, no length fields, one payload.
std::vector<uint8_t> Packet(int32_t size, uint8_t sendTime)
{
    std::vector<uint8_t> p(static_cast<size_t>(size), 0);
    const uint8_t head[] = {0x82, 0x00, 0x00, 0x00, 0x5D, sendTime, 0, 0, 0, 0x64, 0x00, 0x81};
    std::copy(std::begin(head), std::end(head), p.begin());
    return p;
}

void Chunk(ZnByteBuffer& out, uint16_t word, const std::vector<uint8_t>& payload, uint32_t location = 7)
{
    CZnWmspFramingHeader::Write(out, word, location, 0, 0, payload.data(), static_cast<int32_t>(payload.size()));
}

constexpr uint16_t kData = CZnWmspFramingHeader::kDataWord;
constexpr uint16_t kHeader = CZnWmspFramingHeader::kHeaderWord;
constexpr uint16_t kEnd = 0x4524;
constexpr uint16_t kMeta = 0x4D24;
constexpr uint16_t kChange = 0x4324;

// Reads every item; the results in order and the packets' first send-time bytes.
std::vector<int32_t> ReadAll(R& reader, ZnByteBuffer& in, std::vector<uint8_t>* sendTimes = nullptr)
{
    std::vector<int32_t> results;
    for (int guard = 0; guard < 64; ++guard) {
        const int32_t r = reader.ReadNext(in);
        results.push_back(r);
        if (r == R::READ_PACKET && sendTimes)
            sendTimes->push_back(reader.packet.GetReadPointer()[5]);
        if (r == R::READ_WAIT || r == R::READ_FAILED || r == R::READ_END)
            break;
    }
    return results;
}

TEST(ZnMmshDataReader, ChunkTypesAreTakenByTheirMeaning)
{
    ZnByteBuffer in;
    Chunk(in, kData, Packet(kPacketSize, 1));
    Chunk(in, kMeta, {1, 2, 3});
    Chunk(in, kChange, {});
    Chunk(in, kHeader, {0x30, 0x26, 0xB2, 0x75}); // a new header, not a data packet
    Chunk(in, kData, Packet(kPacketSize, 2));
    Chunk(in, kEnd, {});
    Chunk(in, kData, Packet(kPacketSize, 3)); // after the end: left unread

    R reader;
    std::vector<uint8_t> times;
    EXPECT_EQ(ReadAll(reader, in, &times),
              (std::vector<int32_t>{R::READ_PACKET, R::READ_HEADER, R::READ_PACKET, R::READ_END}));
    EXPECT_EQ(times, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(reader.header.GetUnreadCount(), 4);
    EXPECT_EQ(in.GetUnreadCount(), CZnWmspFramingHeader::kChunkOverhead + kPacketSize);
}

TEST(ZnMmshDataReader, IncompleteChunksWaitAndConsumeNothing)
{
    ZnByteBuffer whole;
    Chunk(whole, kData, Packet(kPacketSize, 9));
    for (int32_t cut : {1, 3, 4, 11, 12, 12 + kPacketSize - 1}) {
        ZnByteBuffer in;
        in.WriteBytes(whole.GetReadPointer(), cut);
        R reader;
        EXPECT_EQ(reader.ReadNext(in), R::READ_WAIT) << cut;
        EXPECT_EQ(in.GetUnreadCount(), cut) << cut;
    }
}

TEST(ZnMmshDataReader, MalformedInputFailsWithoutConsuming)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t packetSize, minPacketSize;
    };
    std::vector<uint8_t> garbagePacket(kPacketSize, 0xFF);
    ZnByteBuffer badData;
    Chunk(badData, kData, {0xFF, 0xFF});
    const std::vector<uint8_t> badDataBytes(badData.GetReadPointer(), badData.GetReadPointer() + badData.GetUnreadCount());
    const Case cases[] = {
        {"chunk length below its sub-header", {0x24, 0x44, 0x03, 0x00, 0, 0, 0, 0}, kPacketSize, kPacketSize},
        {"data chunk that is no packet", badDataBytes, kPacketSize, kPacketSize},
        {"unframed with variable packet sizes", Packet(kPacketSize, 1), kPacketSize, kPacketSize - 4},
        {"unframed without a packet size", Packet(kPacketSize, 1), 0, 0},
        {"unframed above the size bound", Packet(kPacketSize, 1), 0x10000, 0x10000},
        {"unframed garbage", garbagePacket, kPacketSize, kPacketSize},
    };
    for (const Case& c : cases) {
        ZnByteBuffer in;
        in.WriteBytes(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        R reader;
        reader.SetPacketSizes(c.packetSize, c.minPacketSize);
        EXPECT_EQ(reader.ReadNext(in), R::READ_FAILED) << c.what;
        EXPECT_EQ(in.GetUnreadCount(), static_cast<int32_t>(c.bytes.size())) << c.what;
    }
}

// Real servers may set bit 7 of "$" before any chunk type and may end with a bare
// "$E" of length 4 (its reason code, no sub-header); both are read.
TEST(ZnMmshDataReader, MarksWithBitSevenAndBareEndsAreRead)
{
    const auto chunk = [](uint16_t word, const std::vector<uint8_t>& payload, bool bit7) {
        ZnByteBuffer b;
        Chunk(b, word, payload);
        std::vector<uint8_t> bytes(b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount());
        if (bit7)
            bytes[0] |= 0x80;
        return bytes;
    };
    const auto bare = [](uint8_t first, uint8_t letter, uint32_t reason) {
        return std::vector<uint8_t>{first, letter, 4, 0, uint8_t(reason), uint8_t(reason >> 8), uint8_t(reason >> 16),
                                    uint8_t(reason >> 24)};
    };
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<int32_t> results;
    };
    const Case cases[] = {
        {"data with bit 7", {chunk(kData, Packet(kPacketSize, 1), true)}, {R::READ_PACKET, R::READ_WAIT}},
        {"header with bit 7", {chunk(kHeader, {0x30, 0x26}, true)}, {R::READ_HEADER, R::READ_WAIT}},
        {"metadata with bit 7 is skipped", {chunk(kMeta, {1, 2}, true), chunk(kData, Packet(kPacketSize, 2), false)},
         {R::READ_PACKET, R::READ_WAIT}},
        {"end with bit 7", {chunk(kEnd, {}, true)}, {R::READ_END}},
        {"bare end", {bare('$', 'E', 0)}, {R::READ_END}},
        {"bare end with bit 7", {bare(0xA4, 'E', 0)}, {R::READ_END}},
        {"bare end of a playlist that goes on", {bare('$', 'E', 1)}, {R::READ_END}},
        {"bare change notice is skipped", {bare('$', 'C', 0), chunk(kData, Packet(kPacketSize, 3), false)},
         {R::READ_PACKET, R::READ_WAIT}},
        {"bare end cut short waits", {std::vector<uint8_t>{'$', 'E', 4, 0, 0, 0}}, {R::READ_WAIT}},
        {"bare data is no packet", {std::vector<uint8_t>{'$', 'D', 4, 0, 0, 0, 0, 0}}, {R::READ_FAILED}},
    };
    for (const Case& c : cases) {
        ZnByteBuffer in;
        size_t total = 0;
        for (const std::vector<uint8_t>& bytes : c.chunks) {
            in.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
            total += bytes.size();
        }
        R reader;
        EXPECT_EQ(ReadAll(reader, in), c.results) << c.what;
        if (c.results.back() == R::READ_END) {
            EXPECT_TRUE(in.IsEmpty()) << c.what;
        }
        if (c.results.back() == R::READ_FAILED || c.results == std::vector<int32_t>{R::READ_WAIT}) {
            EXPECT_EQ(in.GetUnreadCount(), static_cast<int32_t>(total)) << c.what;
        }
    }
}

TEST(ZnMmshDataReader, UnframedPacketsAreReadAtExactlyThePacketSize)
{
    ZnByteBuffer in;
    for (uint8_t t : {1, 2, 3}) {
        const auto p = Packet(kPacketSize, t);
        in.WriteBytes(p.data(), kPacketSize);
    }
    in.WriteBytes(Packet(kPacketSize, 4).data(), kPacketSize - 1); // the fourth is short

    R reader;
    reader.SetPacketSizes(kPacketSize, kPacketSize);
    std::vector<uint8_t> times;
    EXPECT_EQ(ReadAll(reader, in, &times),
              (std::vector<int32_t>{R::READ_PACKET, R::READ_PACKET, R::READ_PACKET, R::READ_WAIT}));
    EXPECT_EQ(times, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(reader.packet.GetUnreadCount(), kPacketSize);
    EXPECT_EQ(in.GetUnreadCount(), kPacketSize - 1);
}

} // namespace
