// The RTMP chunk reader: basic headers, the four header formats, reassembly per
// chunk stream, Set Chunk Size and Abort, and the bounds on what a client sends.
#include "transceiver/ZnRtmpChunkStreamHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest `bytes` bytes of the value, most significant first, as the chunk header's
// timestamp and length fields need.
void Put(Bytes& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The basic header in its shortest form.
void BasicHeader(Bytes& out, uint8_t format, uint32_t csid)
{
    if (csid < 64) {
        out.push_back(uint8_t(format << 6 | csid));
    } else if (csid < 320) {
        // Zero in the low six bits announces one more byte holding the id less 64, so 64 is sent
        // as 0 and 319 as 255.
        out.push_back(uint8_t(format << 6));
        out.push_back(uint8_t(csid - 64));
    } else {
        // One in the low six bits announces two more bytes, the low one first: 320 - 64 = 256 goes
        // out as 00 01. The largest id is 64 + 65535 = 65599.
        out.push_back(uint8_t(format << 6 | 1));
        out.push_back(uint8_t((csid - 64) & 0xFF));
        out.push_back(uint8_t((csid - 64) >> 8));
    }
}

// A format-0 header; the timestamp goes to the extended field from 0xFFFFFF on.
Bytes Format0(uint32_t csid, uint32_t timestamp, uint32_t length, uint8_t type, uint32_t streamId)
{
    Bytes out;
    BasicHeader(out, 0, csid);
    Put(out, timestamp >= 0xFFFFFF ? 0xFFFFFF : timestamp, 3);
    Put(out, length, 3);
    out.push_back(type);
    // The stream id goes out least significant byte first, unlike the other header fields, so Put
    // cannot be used for it.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(streamId >> (8 * i)));
    if (timestamp >= 0xFFFFFF)
        Put(out, timestamp, 4);
    return out;
}

// Leaves out the stream id, which the reader carries over from the chunk stream's previous header,
// and sends a time difference instead of a timestamp. No extended field is written, so the delta
// must stay below 0xFFFFFF.
Bytes Format1(uint32_t csid, uint32_t delta, uint32_t length, uint8_t type)
{
    Bytes out;
    BasicHeader(out, 1, csid);
    Put(out, delta, 3);
    Put(out, length, 3);
    out.push_back(type);
    return out;
}

// Only the time difference is sent; length, type and stream id stay those of the chunk stream's
// previous header.
Bytes Format2(uint32_t csid, uint32_t delta)
{
    Bytes out;
    BasicHeader(out, 2, csid);
    Put(out, delta, 3);
    return out;
}

// Carries nothing but the chunk stream id. It either continues an unfinished message or, when none
// is pending, starts a new one with the previous header's values.
Bytes Format3(uint32_t csid)
{
    Bytes out;
    BasicHeader(out, 3, csid);
    return out;
}

Bytes Payload(size_t n, uint8_t seed)
{
    Bytes out(n);
    // Steps of 7 make each byte differ by 128 from the one 128 places earlier, so two neighbouring
    // chunks that were swapped or repeated would show up in a comparison.
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(seed + i * 7);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The range is not checked; offset + n must not pass the end of `from`.
Bytes Slice(const Bytes& from, size_t offset, size_t n)
{
    return Bytes(from.begin() + long(offset), from.begin() + long(offset + n));
}

Bytes BodyOf(const ZnRtmpMessage& message)
{
    const uint8_t* p = message.body.GetReadPointer();
    return Bytes(p, p + message.body.GetUnreadCount());
}

// Reads every chunk in `wire`; returns the messages completed, or stops at the
// first result that is not a chunk read.
struct ReadAll {
    // The work is done in the constructor, and the helper belongs to the caller, so its state can
    // be examined after the read.
    ReadAll(CZnRtmpChunkStreamHelper& helper, const Bytes& wire)
    {
        in.WriteBytes(wire.data(), int32_t(wire.size()));
        for (;;) {
            // The message and flag are fresh in every round, since a completed message has been
            // moved away.
            ZnRtmpMessage message;
            bool completed = false;
            last = ReadRtmpChunk(in, helper, message, completed);
            if (last <= 0)
                break;
            ++chunks;
            if (completed)
                messages.push_back(std::move(message));
        }
    }
    ZnByteBuffer in;
    std::vector<ZnRtmpMessage> messages;
    int32_t chunks = 0;
    // Ends as 0 when the input ran out without an error and as -1 when the reader refused it.
    int32_t last = 0;
};

TEST(RtmpChunkReader, ReassemblesAMessageSplitIntoChunksOfTheChunkSize)
{
    const Bytes body = Payload(300, 1);
    // 300 bytes at the initial chunk size of 128 make chunks of 128, 128 and 44, with a bare
    // format-3 header before the second and third.
    const Bytes wire = Join({Format0(3, 1000, 300, RTMP_MSG_COMMAND_AMF0, 0), Slice(body, 0, 128), Format3(3),
                             Slice(body, 128, 128), Format3(3), Slice(body, 256, 44)});
    CZnRtmpChunkStreamHelper helper;
    ZnByteBuffer in;
    std::vector<ZnRtmpMessage> done;
    // Byte by byte: each prefix is either incomplete (nothing consumed) or one chunk.
    for (uint8_t byte : wire) {
        in.WriteUInt8(byte);
        ZnRtmpMessage message;
        bool completed = false;
        const int32_t before = in.GetUnreadCount();
        // The result is the number of bytes consumed, 0 while the chunk is incomplete, so the
        // unread count must drop by exactly that much. A header read but not yet followed by its
        // payload must stay in the buffer.
        const int32_t read = ReadRtmpChunk(in, helper, message, completed);
        ASSERT_GE(read, 0);
        EXPECT_EQ(in.GetUnreadCount(), before - read);
        if (completed)
            done.push_back(std::move(message));
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(helper.messagesRead, 1u);
    EXPECT_EQ(BodyOf(done[0]), body);
    EXPECT_EQ(done[0].timestamp, 1000u);
    EXPECT_EQ(done[0].chunkStreamId, 3u);
}

TEST(RtmpChunkReader, TakesTheChunkStreamIdFromOneTwoOrThreeBasicHeaderBytes)
{
    // The ids lie on both sides of each change in header length: 63 and 64, 319 and 320, and the
    // largest that three bytes can hold.
    for (uint32_t csid : {3u, 63u, 64u, 319u, 320u, 65599u}) {
        CZnRtmpChunkStreamHelper helper;
        const ReadAll read(helper, Join({Format0(csid, 0, 4, RTMP_MSG_AUDIO, 1), Payload(4, 9)}));
        ASSERT_EQ(read.messages.size(), 1u) << csid;
        EXPECT_EQ(read.messages[0].chunkStreamId, csid);
        EXPECT_EQ(read.messages[0].streamId, 1u);
    }
}

TEST(RtmpChunkReader, EachChunkStreamKeepsItsOwnMessageAndHeader)
{
    const Bytes video = Payload(200, 3);
    const Bytes audio = Payload(50, 5);
    const Bytes wire = Join({
        Format0(6, 100, 200, RTMP_MSG_VIDEO, 1), Slice(video, 0, 128),
        Format0(4, 90, 50, RTMP_MSG_AUDIO, 1), audio,   // interleaved, complete at once
        Format3(6), Slice(video, 128, 72),              // the video resumes
        Format2(4, 20), audio,                          // same length and type, delta 20
        Format1(4, 5, 3, RTMP_MSG_AUDIO), Payload(3, 0), // new length, delta 5
        Format3(4), Payload(3, 0),                      // a new message with the same header
    });
    CZnRtmpChunkStreamHelper helper;
    const ReadAll read(helper, wire);
    EXPECT_EQ(read.last, 0);
    ASSERT_EQ(read.messages.size(), 5u);
    // Messages come in the order they are completed, so the first audio precedes the video that
    // began before it. Audio times add up from 90: plus 20 is 110, plus 5 is 115, and the format-3
    // chunk applies the delta of 5 again to give 120.
    const struct {
        uint32_t csid, timestamp;
        uint8_t type;
        size_t length;
    } expected[] = {{4, 90, RTMP_MSG_AUDIO, 50}, {6, 100, RTMP_MSG_VIDEO, 200}, {4, 110, RTMP_MSG_AUDIO, 50},
                    {4, 115, RTMP_MSG_AUDIO, 3},  {4, 120, RTMP_MSG_AUDIO, 3}};
    for (size_t i = 0; i < read.messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.messages[i].chunkStreamId, expected[i].csid);
        EXPECT_EQ(read.messages[i].timestamp, expected[i].timestamp);
        EXPECT_EQ(read.messages[i].type, expected[i].type);
        EXPECT_EQ(read.messages[i].body.GetUnreadCount(), int32_t(expected[i].length));
    }
    EXPECT_EQ(BodyOf(read.messages[1]), video);
    // Nothing is left counted as held once every message has been completed and handed out.
    EXPECT_EQ(helper.GetHeldBytes(), 0);
}

TEST(RtmpChunkReader, HonoursSetChunkSizeAndAbort)
{
    const Bytes body = Payload(3000, 11);
    Bytes setChunkSize = Format0(2, 0, 4, RTMP_MSG_SET_CHUNK_SIZE, 0);
    Put(setChunkSize, 4096, 4);
    Bytes abort = Format0(2, 0, 4, RTMP_MSG_ABORT, 0);
    // The payload of an abort names the chunk stream whose partial message is dropped, here 5,
    // while the abort itself travels on chunk stream 2.
    Put(abort, 5, 4);
    const Bytes wire = Join({
        setChunkSize, Format0(3, 0, 3000, RTMP_MSG_COMMAND_AMF0, 0), body, // one chunk of 3000
        Format0(5, 0, 5000, RTMP_MSG_VIDEO, 1), Payload(4096, 0),         // partly received...
        abort,                                                            // ...and dropped
        Format0(5, 0, 10, RTMP_MSG_VIDEO, 1), Payload(10, 2),
    });
    CZnRtmpChunkStreamHelper helper;
    const ReadAll read(helper, wire);
    EXPECT_EQ(read.last, 0);
    EXPECT_EQ(helper.chunkSize, 4096);
    // The two control messages are handed out like the others: chunk size, command, abort, then
    // the 10-byte video. The unfinished video of 5000 is not among them.
    ASSERT_EQ(read.messages.size(), 4u);
    EXPECT_EQ(BodyOf(read.messages[1]), body);
    EXPECT_EQ(read.messages[3].body.GetUnreadCount(), 10);
    EXPECT_EQ(helper.GetHeldBytes(), 0);
}

TEST(RtmpChunkReader, CarriesExtendedTimestampsIntoContinuationChunks)
{
    const Bytes body = Payload(200, 4);
    Bytes continuation = Format3(3);
    // The continuation repeats the four-byte extended timestamp. A reader that did not expect it
    // would take these bytes for payload and shift the rest of the body.
    Put(continuation, 0x01000000, 4);
    const Bytes wire = Join({Format0(3, 0x01000000, 200, RTMP_MSG_VIDEO, 1), Slice(body, 0, 128), continuation,
                             Slice(body, 128, 72)});
    CZnRtmpChunkStreamHelper helper;
    const ReadAll read(helper, wire);
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.messages[0].timestamp, 0x01000000u);
    EXPECT_EQ(BodyOf(read.messages[0]), body);
}

TEST(RtmpChunkReader, RefusesWhatBreaksItsBounds)
{
    Bytes zeroChunkSize = Format0(2, 0, 4, RTMP_MSG_SET_CHUNK_SIZE, 0);
    Put(zeroChunkSize, 0, 4);
    Bytes hugeChunkSize = Format0(2, 0, 4, RTMP_MSG_SET_CHUNK_SIZE, 0);
    Put(hugeChunkSize, 0x01000000, 4);
    Bytes shortControl = Format0(2, 0, 2, RTMP_MSG_SET_CHUNK_SIZE, 0);
    Put(shortControl, 0, 2);
    Bytes manyStreams;
    // One stream more than the bound. Every message is a single byte and complete at once, so it
    // is the number of streams that is refused and not the bytes held.
    for (uint32_t csid = 3; csid < 3 + CZnRtmpChunkStreamHelper::kMaxChunkStreams + 1; ++csid)
        manyStreams = Join({manyStreams, Format0(csid, 0, 1, RTMP_MSG_AUDIO, 1), Payload(1, 0)});
    // Partial messages on many streams hold more than the bound allows.
    Bytes heldTooMuch = Format0(2, 0, 4, RTMP_MSG_SET_CHUNK_SIZE, 0);
    // With a chunk size of 1 MiB, each megabyte below is one whole chunk and needs no continuation
    // headers.
    Put(heldTooMuch, 1 << 20, 4);
    const Bytes megabyte(1 << 20, 0x55);
    // Ten streams each announce the longest message allowed but deliver only its first MiB, so the
    // partial messages add up across streams although each header is acceptable by itself.
    for (uint32_t csid = 3; csid < 13; ++csid) {
        const Bytes header = Format0(csid, 0, CZnRtmpChunkStreamHelper::kMaxMessageLength, RTMP_MSG_VIDEO, 1);
        heldTooMuch.insert(heldTooMuch.end(), header.begin(), header.end());
        heldTooMuch.insert(heldTooMuch.end(), megabyte.begin(), megabyte.end());
    }

    const struct {
        const char* what;
        Bytes wire;
    } cases[] = {
        {"message longer than the bound", Format0(3, 0, CZnRtmpChunkStreamHelper::kMaxMessageLength + 1, 9, 1)},
        {"chunk size 0", zeroChunkSize},
        {"chunk size above 0xFFFFFF", hugeChunkSize},
        {"control message too short", shortControl},
        {"too many chunk streams", manyStreams},
        {"partial messages held over the bound", heldTooMuch},
    };
    for (const auto& c : cases) {
        CZnRtmpChunkStreamHelper helper;
        const ReadAll read(helper, c.wire);
        EXPECT_EQ(read.last, -1) << c.what;
        // The bound must hold after a refusal as well, so the reader may not store the excess
        // first and complain afterwards.
        EXPECT_LE(helper.GetHeldBytes(), CZnRtmpChunkStreamHelper::kMaxHeldBytes) << c.what;
    }
}

TEST(RtmpChunkReader, NamesAmf0Commands)
{
    ZnRtmpMessage message;
    message.type = RTMP_MSG_COMMAND_AMF0;
    // An AMF0 string: the marker 2, a two-byte length of 7 with the high byte first, then the
    // letters. The byte after them is not part of the name.
    const uint8_t connect[] = {2, 0, 7, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
    message.body.WriteBytes(connect, sizeof connect);
    EXPECT_EQ(GetRtmpCommandName(message), "connect");
    message.body.Clear();
    // The length still says 7 but only two letters follow, so the name must come back empty and
    // the read must not run past the body.
    const uint8_t cut[] = {2, 0, 7, 'c', 'o'};
    message.body.WriteBytes(cut, sizeof cut);
    EXPECT_EQ(GetRtmpCommandName(message), "");
    message.type = RTMP_MSG_VIDEO;
    EXPECT_EQ(GetRtmpCommandName(message), "");
}

} // namespace
