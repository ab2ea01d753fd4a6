/*
 * Checks the ASF packet parser first on packets built byte by byte, then on real ones made by
 * ffmpeg. MakePacket turns a description into bytes, and ParseBytes hands them to the parser and
 * checks that the read position stays put. The parser's result is the packet length, 0 when bytes
 * are still missing, or -1 when the packet contradicts itself. For the real packets, the payload
 * bytes summed per stream must equal the frame sizes ffprobe reports, and the continuity check
 * must find no gap.
 */
#include "transceiver/ZnFtStreamPacket_Asf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "AsfTestFiles.h"

namespace {

using asftest::Bytes;

// Writes the lowest byte first, as ASF stores its numbers: 10000 in 4 bytes becomes 10 27 00 00.
// Bits beyond the width are dropped, so an object number above 255 loses its upper part in the
// one-byte field.
void Put(Bytes& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The defaults describe a plain valid payload. In a packet of multiple payloads it takes 1 + 1 + 4
// + 1 + 8 + 2 + 10 = 27 bytes.
struct PayloadSpec {
    uint8_t stream = 1;
    uint32_t object = 0;
    uint32_t offset = 0;
    // Its size is written as the replicated data length, which also selects the kind of payload: 1
    // marks a compressed payload, and 8 or more starts with the object size and the presentation
    // time.
    Bytes replicated = Bytes(8, 0);
    Bytes data = Bytes(10, 0x55);
    // Changes only the number in the length field; the data written stays as it is, which makes a
    // payload that lies about its size. A negative value means the true size.
    int64_t lengthOverride = -1; // the payload length field, multiple payloads only
};

// A packet with error correction, a 16-bit packet length, an 8-bit padding length,
// property flags 0x5D (byte stream, byte object, 32-bit offset, byte replicated
// length) and, for multiple payloads, 16-bit payload lengths.
struct PacketSpec {
    std::vector<PayloadSpec> payloads{PayloadSpec{}};
    bool multiple = true;
    uint32_t padding = 0;
    // Like the payload's override, it changes the written field and not the bytes produced.
    int64_t packetLengthOverride = -1;
    uint32_t sendTime = 1234;
    uint16_t duration = 40;
};

Bytes MakePacket(const PacketSpec& spec)
{
    // The payloads are built first because the packet length, which comes before them in the
    // packet, counts them.
    Bytes body;
    for (const auto& p : spec.payloads) {
        body.push_back(p.stream);
        Put(body, p.object, 1);
        Put(body, p.offset, 4);
        Put(body, p.replicated.size(), 1);
        body.insert(body.end(), p.replicated.begin(), p.replicated.end());
        if (spec.multiple)
            Put(body, p.lengthOverride >= 0 ? static_cast<uint64_t>(p.lengthOverride) : p.data.size(), 2);
        body.insert(body.end(), p.data.begin(), p.data.end());
    }
    // In order: error correction 3, length flags 1, property flags 1, packet length 2, padding
    // length 1, send time 4, duration 2, and the payload flags of multiple payloads. That is 14 or
    // 15 bytes, so the default packet has 15 + 27 = 42.
    const size_t infoLength = 3 + 1 + 1 + 2 + 1 + 4 + 2 + (spec.multiple ? 1 : 0);
    const size_t length = infoLength + body.size() + spec.padding;
    Bytes out{0x82, 0x00, 0x00};
    // Bit 0 says multiple payloads. 0x40 puts 2 into bits 5-6 for a 16-bit packet length, and 0x08
    // puts 1 into bits 3-4 for an 8-bit padding length. The sequence type in bits 1-2 stays 0, so
    // no sequence is written.
    out.push_back(static_cast<uint8_t>((spec.multiple ? 0x01 : 0x00) | 0x40 | 0x08));
    out.push_back(0x5D);
    Put(out, spec.packetLengthOverride >= 0 ? static_cast<uint64_t>(spec.packetLengthOverride) : length, 2);
    Put(out, spec.padding, 1);
    Put(out, spec.sendTime, 4);
    Put(out, spec.duration, 2);
    // The upper two bits hold 2 for 16-bit payload lengths and the lower six the count, so 33
    // payloads give 0xA1. More than 63 would spill into the length type.
    if (spec.multiple)
        out.push_back(static_cast<uint8_t>(0x80 | spec.payloads.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), spec.padding, 0);
    return out;
}

ZnByteBuffer ToBuffer(const Bytes& bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

int32_t ParseBytes(const Bytes& bytes, CZnFtStreamPacket_Asf& packet)
{
    ZnByteBuffer buffer = ToBuffer(bytes);
    const int32_t result = CZnFtStreamPacket_Asf::Parse(packet, buffer);
    EXPECT_EQ(buffer.GetReadPosition(), 0) << "the parser must not consume";
    return result;
}

// The full rows hold 3 bytes of error correction and 9 of parsing information, hence 12. A first
// byte with the top bit set must be exactly 0x82, followed by two zeros. Input that merely ends
// too early gives 0, so that the caller can wait for more, and not -1.
TEST(ZnAsfPacketInfo, ErrorCorrectionBytes)
{
    struct Case { Bytes bytes; int32_t expected; };
    const Case cases[] = {
        {{0x82, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x81}, 12},
        {{0x82, 0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x81}, -1},
        {{0x82, 0x00, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x81}, -1},
        {{0xA2, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x81}, -1}, // bits 5-6 set
        {{0x83, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x81}, -1}, // 3 bytes of data
        {{0x82, 0x00}, 0},
        {{0x82}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        ZnByteBuffer buffer = ToBuffer(c.bytes);
        ZnAsfPacketInfo info;
        EXPECT_EQ(ZnAsfPacketInfo::Parse(info, buffer), c.expected) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(buffer.GetReadPosition(), 0);
    }
}

TEST(ZnAsfPacketInfo, LengthsAndPayloadFlags)
{
    // Length types 0: 1 + 1 + 4 + 2 bytes, plus the payload flags of multiple payloads.
    const Bytes multiple{0x82, 0, 0, 0x01, 0x5D, 0x10, 0x27, 0, 0, 0x28, 0, 0xE1};
    ZnAsfPacketInfo info;
    ZnByteBuffer buffer = ToBuffer(multiple);
    ASSERT_EQ(ZnAsfPacketInfo::Parse(info, buffer), 3 + 9);
    EXPECT_EQ(info.sendTime, 10000u);
    EXPECT_EQ(info.duration, 40);
    EXPECT_EQ(info.payloadCount, 33); // six bits of count
    EXPECT_EQ(info.payloadLengthType, 3);
    // Offsets count from the start of the packet, error correction included: 3 + 1 + 1 = 5 for the
    // send time, and 5 + 4 + 2 = 11 for what follows the duration.
    EXPECT_EQ(info.sendTimeOffset, 5);
    EXPECT_EQ(info.afterDurationOffset, 11);
    EXPECT_EQ(info.replicatedDataLengthType, 1);
    EXPECT_EQ(info.offsetIntoMediaObjectLengthType, 3);
    EXPECT_EQ(info.mediaObjectNumberLengthType, 1);
    EXPECT_EQ(info.streamNumberLengthType, 1);

    // A single payload has no payload flags: its stream byte is not taken for them.
    const Bytes single{0x00, 0x5D, 0x10, 0x27, 0, 0, 0x28, 0, 0x81};
    buffer = ToBuffer(single);
    // Ending at 8 shows that the 0x81 is left alone, since its low six bits would give a count of
    // 1 as well. The info still holds 33 from the parse above, so the count must be set anew.
    ASSERT_EQ(ZnAsfPacketInfo::Parse(info, buffer), 8);
    EXPECT_EQ(info.payloadCount, 1);

    // Packet length (32-bit), sequence (16-bit) and padding (8-bit) in that order.
    const Bytes lengths2{0x6C, 0x00, 0x10, 0, 0, 0, 0x22, 0x11, 0x07, 0, 0, 0, 0, 0, 0};
    buffer = ToBuffer(lengths2);
    ASSERT_EQ(ZnAsfPacketInfo::Parse(info, buffer), 15);
    EXPECT_EQ(info.packetLength, 16u);
    EXPECT_EQ(info.sequence, 0x1122u);
    EXPECT_EQ(info.paddingLength, 7u);
}

TEST(CZnFtStreamPacket_Asf, HandMadePackets)
{
    struct Case {
        const char* what;
        PacketSpec spec;
        int32_t expected; // 1: the packet's own length; else as it stands
        int32_t payloads;
    };
    PayloadSpec compressed;
    compressed.replicated = {0x07};
    // The data of a compressed payload is a row of sub-payloads, each led by its length byte: 2
    // and two bytes, then 3 and three bytes, which fills the 7 bytes exactly.
    compressed.data = {2, 0xA, 0xB, 3, 0xC, 0xD, 0xE};
    compressed.offset = 5000; // a compressed payload's presentation time
    PayloadSpec badCompressed = compressed;
    // The second length claims 5 bytes where 3 are left, so the walk would leave the payload.
    badCompressed.data = {2, 0xA, 0xB, 5, 0xC, 0xD, 0xE};
    PayloadSpec replicated5;
    replicated5.replicated = Bytes(5, 0);
    PayloadSpec replicated0;
    replicated0.replicated = {};
    PayloadSpec longReplicated;
    longReplicated.replicated = Bytes(20, 1);
    PayloadSpec pastPacket;
    pastPacket.lengthOverride = 200;
    // The spec's values are payloads, multiple, padding and packet length override, in that order.
    // With an override of 45 and 40 bytes of padding, only 5 bytes remain for 14 of parsing
    // information, so the packet is refused. With an override of 30, the 14 bytes of information
    // and 15 of payload header leave one byte of data, which is still valid.
    const Case cases[] = {
        {"one of multiple", {}, 1, 1},
        {"three of multiple", {{PayloadSpec{}, PayloadSpec{2}, PayloadSpec{3}}}, 1, 3},
        {"33 payloads: six bits of count", {std::vector<PayloadSpec>(33)}, 1, 33},
        {"multiple with padding", {{PayloadSpec{}, PayloadSpec{2}}, true, 17}, 1, 2},
        {"single with padding", {{PayloadSpec{}}, false, 9}, 1, 1},
        {"single, padding past the packet", {{PayloadSpec{}}, false, 40, 45}, -1, 0},
        {"single, packet length cuts the payload", {{PayloadSpec{}}, false, 0, 30}, 30, 1},
        {"compressed sub-payloads", {{compressed}}, 1, 1},
        {"compressed walk overruns", {{badCompressed}}, -1, 0},
        {"replicated length 5", {{replicated5}}, -1, 0},
        {"replicated length 0", {{replicated0}}, -1, 0},
        {"replicated data beyond 8 bytes", {{longReplicated}}, 1, 1},
        {"payload length past the packet", {{pastPacket, PayloadSpec{}}}, -1, 0},
        {"packet length below its parsing information", {{PayloadSpec{}}, true, 0, 5}, -1, 0},
    };
    for (const auto& c : cases) {
        Bytes bytes = MakePacket(c.spec);
        const size_t packetLength = bytes.size();
        // These bytes prove that the packet length is the limit and not the buffer: the payload
        // claiming 200 bytes would fit into the buffer but runs past its packet, and must fail.
        bytes.insert(bytes.end(), 300, 0x77); // the next packet's bytes
        CZnFtStreamPacket_Asf packet;
        const int32_t expected = c.expected == 1 ? static_cast<int32_t>(packetLength) : c.expected;
        EXPECT_EQ(ParseBytes(bytes, packet), expected) << c.what;
        if (expected > 0) {
            EXPECT_EQ(packet.GetPayloads().GetCount(), c.payloads) << c.what;
            // The packet keeps its own bytes only, without the 300 that follow.
            EXPECT_EQ(packet.GetBuffer().GetUnreadCount(), expected) << c.what;
            EXPECT_EQ(packet.GetSendTime(), c.spec.sendTime);
            EXPECT_EQ(packet.GetDuration(), c.spec.duration);
        }
    }
}

TEST(CZnFtStreamPacket_Asf, PayloadRecords)
{
    PayloadSpec video;
    video.stream = 0x81; // key frame of stream 1
    video.object = 7;
    video.offset = 100;
    video.replicated = {0x10, 0x27, 0, 0, 0xE8, 0x03, 0, 0, 0xFF}; // size 10000, time 1000, one more byte
    video.data = Bytes(30, 1);
    PayloadSpec compressed;
    compressed.stream = 2;
    compressed.object = 9;
    compressed.offset = 4321;
    compressed.replicated = {0x05};
    compressed.data = {1, 0xAA, 2, 0xBB, 0xCC};
    CZnFtStreamPacket_Asf packet;
    ASSERT_GT(ParseBytes(MakePacket({{video, compressed}}), packet), 0);
    const auto& p = packet.GetPayloads();
    ASSERT_EQ(p.GetCount(), 2);
    EXPECT_EQ(p[0].streamNumber, 1);
    EXPECT_EQ(p[0].mediaObjectNumber, 7u);
    EXPECT_EQ(p[0].offsetIntoMediaObject, 100u);
    EXPECT_EQ(p[0].payloadSize, 30u);
    EXPECT_EQ(p[0].mediaObjectSize, 10000u);
    EXPECT_EQ(p[0].presentationTime, 1000u);
    EXPECT_EQ(p[1].streamNumber, 2);
    // In a compressed payload the offset field carries the presentation time, so 4321 shows up
    // there, and the offset and object size are reported as 0.
    EXPECT_EQ(p[1].offsetIntoMediaObject, 0u);
    EXPECT_EQ(p[1].mediaObjectSize, 0u);
    EXPECT_EQ(p[1].presentationTime, 4321u);
    // The size includes the length bytes of the sub-payloads: 1 + 1 + 1 + 2.
    EXPECT_EQ(p[1].payloadSize, 5u);

    // A single payload spans what the packet length leaves after the padding.
    PacketSpec single{{video}, false, 6};
    ASSERT_GT(ParseBytes(MakePacket(single), packet), 0);
    EXPECT_EQ(packet.GetPayloads()[0].payloadSize, 30u);
}

TEST(CZnFtStreamPacket_Asf, IncompleteLeavesTheBufferAlone)
{
    const Bytes bytes = MakePacket({});
    // Cuts the 42-byte default packet at each length from 0 to 41. No cut may look malformed,
    // since the rest can still arrive.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(bytes.data(), static_cast<int32_t>(n));
        CZnFtStreamPacket_Asf packet;
        EXPECT_EQ(CZnFtStreamPacket_Asf::Parse(packet, buffer), 0) << n;
        EXPECT_EQ(buffer.GetReadPosition(), 0);
    }
}

TEST(CZnFtStreamPacket_Asf, WithoutPacketLengthTakesAllBytes)
{
    // Length type 0 for the packet length: the packet is whatever the carrier gave.
    Bytes bytes{0x82, 0, 0, 0x01 | 0x08, 0x5D, 3, 0x10, 0, 0, 0, 0x28, 0, 0x81, 1, 0, 0, 0, 0, 0, 8};
    Put(bytes, 10, 4);
    Put(bytes, 0, 4);
    Put(bytes, 4, 2);
    bytes.insert(bytes.end(), {1, 2, 3, 4, 0, 0, 0});
    CZnFtStreamPacket_Asf packet;
    EXPECT_EQ(ParseBytes(bytes, packet), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(packet.GetPayloads().GetCount(), 1);
    EXPECT_EQ(packet.GetPayloads()[0].payloadSize, 4u);
}

// --- real packets made by ffmpeg ---

struct RealPackets {
    const char* name;
    const char* extra;
    const char* format;
    uint32_t packetSize;
};

// Found by googletest when it prints a parameter, so a failure shows the name instead of raw
// bytes.
void PrintTo(const RealPackets& p, std::ostream* os) { *os << p.name; }

class RealAsfPackets : public ::testing::TestWithParam<RealPackets> {};

TEST_P(RealAsfPackets, EveryPacketParsesToItsSizeAndCarriesEveryFrame)
{
    ASF_REQUIRE_FFMPEG();
    const auto& p = GetParam();
    const std::string path = asftest::MakeAsf(p.name, p.extra, p.format);
    ASSERT_FALSE(path.empty());
    const Bytes file = asftest::ReadFileBytes(path);
    const bool framed = std::string(p.format) == "asf_stream";
    const auto split = framed ? asftest::SplitFramed(file) : asftest::SplitFile(file, p.packetSize);
    // Keeps the loop below from passing on an empty or tiny file.
    ASSERT_GT(split.packets.size(), 10u);

    std::map<int, uint64_t> payloadBytes;
    // Lives outside the loop because continuity is judged from one packet to the next; a new list
    // for each packet would forget what came before.
    ZnFtAsfPayloadList records;
    for (size_t i = 0; i < split.packets.size(); ++i) {
        const Bytes& bytes = split.packets[i];
        ASSERT_EQ(bytes.size(), p.packetSize);
        CZnFtStreamPacket_Asf packet;
        ASSERT_EQ(ParseBytes(bytes, packet), static_cast<int32_t>(p.packetSize)) << "packet " << i;
        ASSERT_GT(packet.GetPayloads().GetCount(), 0);
        for (const auto& payload : packet.GetPayloads())
            payloadBytes[payload.streamNumber] += payload.payloadSize;
        // ffmpeg writes every stream's media objects in order and whole.
        EXPECT_EQ(CheckPacketContinuity(packet, records), CONTINUITY_STATE_CONTINUOUS) << "packet " << i;
        for (const auto& payload : packet.GetPayloads())
            EXPECT_EQ(payload.continuityState, CONTINUITY_STATE_CONTINUOUS) << "packet " << i;
    }

    // The frames ffprobe reads, stream by stream, are exactly the payload bytes.
    const std::string probed = framed ? asftest::MakeAsf(std::string(p.name) + ".probe.asf", p.extra, "asf") : path;
    std::istringstream csv(asftest::Capture(
        "ffprobe -v error -show_entries packet=stream_index,size -of csv=p=0 '" + probed + "'"));
    std::map<int, uint64_t> frameBytes;
    std::string line;
    while (std::getline(csv, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // ffprobe counts streams from 0 and these files from 1, so a line "0,371" adds 371 bytes
        // to stream 1.
        frameBytes[std::stoi(line.substr(0, comma)) + 1] += std::stoull(line.substr(comma + 1));
    }
    EXPECT_EQ(payloadBytes, frameBytes);
}

// Test names may not contain a dot, so the file name is cut there: "complete.asf" becomes
// "complete". The part before the dot must therefore be unique.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealAsfPackets,
    ::testing::Values(RealPackets{"complete.asf", "", "asf", 3200},
                      RealPackets{"live.asf", "", "asf_stream", 3200},
                      RealPackets{"small.asf", "-packet_size 1000", "asf", 1000},
                      RealPackets{"large.asf", "-packet_size 16000", "asf", 16000},
                      RealPackets{"twoaudio.asf", "-map 0:v -map 1:a -map 1:a", "asf", 3200}),
    [](const auto& info) { std::string n = info.param.name; return n.substr(0, n.find('.')); });

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CZnFtStreamPacket_Asf, DumpNamesEveryPayload)
{
    CZnFtStreamPacket_Asf packet;
    packet.SetOriginalSequence(26);
    ZnFtAsfPayload payload;
    payload.streamNumber = 2;
    payload.mediaObjectNumber = 9;
    payload.payloadSize = 371;
    payload.continuityState = CONTINUITY_STATE_CONTINUOUS;
    packet.GetPayloads().Add(payload);
    auto lines = asftest::DumpLines(packet);
    for (const char* line : {"Original Sequence:\t26(0x1a)", "Payload Count:\t1", "Payload Index:\t0", "Stream Id:\t2",
                             "Object Id:\t9", "Payload Size:\t371", "State:\tSTATE_CONTINUOUS"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    // The payload's offset was not set, and the dump leaves out a zero offset rather than printing
    // it.
    EXPECT_FALSE(HasLine(lines, "Object Offset:\t0"));
}

} // namespace
