/*
 * Tests the ASF header parser on headers built byte by byte, on a captured VLC header and on files
 * made by ffmpeg. The small builders nest: field writers fill a body, Object puts the GUID and
 * size before it, and MakeHeader joins the objects into a Header Object followed by the 50 bytes
 * that open a Data Object. AsfHeaderParser answers with the length of all that, with 0 when it
 * needs more bytes and with -1 for a malformed header, and it leaves the buffer's read position
 * alone. Stream selection and the archive check are tested on the records it fills.
 */
#include "transceiver/ZnAsfHeaderInfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "AsfTestFiles.h"
#include "transceiver/ZnAsfGuidName.h"

namespace {

using asftest::Bytes;

// Takes only the first n bytes, which is how the tests imitate a header that has arrived in part.
ZnByteBuffer ToBuffer(const Bytes& bytes, size_t n)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(n));
    return buffer;
}
ZnByteBuffer ToBuffer(const Bytes& bytes) { return ToBuffer(bytes, bytes.size()); }

// Little-endian writers for hand-made headers.
void Put(Bytes& out, uint64_t value, int width)
{
    // The lowest byte goes first: value 2 with width 4 gives 02 00 00 00. Bits above the width are
    // dropped, and the width must not exceed 8.
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutGuid(Bytes& out, const ZnGuid& guid)
{
    // The first three fields are little-endian numbers and data4 is copied as it stands, so a GUID
    // whose text starts with 75B22630 starts with the bytes 30 26 B2 75.
    Put(out, guid.data1, 4);
    Put(out, guid.data2, 2);
    Put(out, guid.data3, 2);
    out.insert(out.end(), guid.data4, guid.data4 + 8);
}
Bytes Object(const ZnGuid& guid, const Bytes& body)
{
    Bytes out;
    PutGuid(out, guid);
    // The size counts the object's own 24 bytes of GUID and size, so an empty body gives 24. It
    // lies at bytes 16 to 23, which several tests patch in place.
    Put(out, 24 + body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes StreamProperties(uint16_t number, const ZnGuid& type)
{
    Bytes body;
    PutGuid(body, type);
    PutGuid(body, AsfGuid::NoErrorCorrection);
    Put(body, 0, 8);
    // These two lengths must add up to the three bytes appended at the end. With them the body is
    // 54 + 3 = 57 bytes and the object 81.
    Put(body, 2, 4);  // type-specific data
    Put(body, 1, 4);  // error correction data
    Put(body, number, 2);
    Put(body, 0, 4);
    body.insert(body.end(), {0xAA, 0xBB, 0xCC});
    return Object(AsfGuid::StreamProperties, body);
}
Bytes Bitrates(const std::vector<std::pair<uint16_t, uint32_t>>& records)
{
    Bytes body;
    // A 16-bit record count comes first, then 6 bytes per record: one record makes a body of 8
    // bytes.
    Put(body, records.size(), 2);
    for (const auto& [number, bitrate] : records) {
        Put(body, number, 2);
        Put(body, bitrate, 4);
    }
    return Object(AsfGuid::StreamBitrateProperties, body);
}

// The File Properties Object with the given packet count, play and send duration
// (100-ns units) and flags.
Bytes FileProperties(uint64_t packets = 0, uint64_t play = 0, uint64_t send = 0,
                     uint32_t flags = ZnAsfHeaderInfo::kFlagBroadcast)
{
    // 16 + 8 + 8 bytes that the tests leave at zero. With the fields below the body comes to 80
    // bytes.
    Bytes body(32, 0); // file id, file size, creation date
    Put(body, packets, 8);
    Put(body, play, 8);
    Put(body, send, 8);
    Put(body, 0, 8); // preroll
    Put(body, flags, 4);
    Put(body, 4096, 4); // minimum and maximum packet size
    Put(body, 4096, 4);
    Put(body, 500000, 4);
    return Object(AsfGuid::FileProperties, body);
}

// The tests fill this by position, as in {{file, audio}, -1, 1, 3}, so a field added or moved in
// the middle changes what existing cases mean.
struct HeaderSpec {
    std::vector<Bytes> objects;
    // Wider than the 32-bit field it fills, so that -1 stays distinct from the valid count
    // 0xFFFFFFFF.
    int64_t count = -1; // -1: the number of objects
    uint8_t reserved1 = 1, reserved2 = 2;
    ZnGuid dataGuid = AsfGuid::Data;
    Bytes trailing;             // bytes after the last object, inside the Header Object
    uint32_t headerSizeHigh = 0; // the high half of the Header Object's 64-bit size
};

Bytes MakeHeader(const HeaderSpec& spec)
{
    Bytes body;
    Put(body, spec.count < 0 ? spec.objects.size() : static_cast<uint64_t>(spec.count), 4);
    body.push_back(spec.reserved1);
    body.push_back(spec.reserved2);
    for (const auto& object : spec.objects)
        body.insert(body.end(), object.begin(), object.end());
    body.insert(body.end(), spec.trailing.begin(), spec.trailing.end());
    Bytes out = Object(AsfGuid::Header, body);
    // Overwrites bytes 4 to 7 of the size that Object has just written. With headerSizeHigh at 1
    // the header claims 2^32 bytes more than it has; with 0 nothing changes.
    for (int i = 0; i < 4; ++i)
        out[20 + i] = static_cast<uint8_t>(spec.headerSizeHigh >> (8 * i));
    // The start of the Data Object: 16 bytes of GUID, 8 of size, 16 of file id, 8 of packet count
    // and 2 reserved, 50 in all. The parser wants these before it calls a header complete, so they
    // count in its result.
    PutGuid(out, spec.dataGuid);
    Put(out, 50, 8);
    Put(out, 0x1122334455667788, 8);
    Put(out, 0x99AABBCCDDEEFF00, 8);
    Put(out, 0, 8);
    out.push_back(1);
    out.push_back(1);
    return out;
}

int32_t ParseAll(const Bytes& bytes, ZnAsfHeaderInfo& info)
{
    ZnByteBuffer buffer = ToBuffer(bytes);
    const int32_t result = AsfHeaderParser(buffer, info);
    // Not a fatal check, because googletest allows those only in functions that return void, and
    // this one returns the parser's result.
    EXPECT_EQ(buffer.GetReadPosition(), 0) << "the parser must not consume";
    return result;
}

// Every strict prefix of a header needs more bytes and leaves the buffer alone.
void ExpectEveryPrefixNeedsMore(const Bytes& header)
{
    // Starts at the empty buffer and stops one byte short of the whole. Each length gets a fresh
    // buffer and record, so nothing carries over from a shorter prefix. A fatal failure here
    // leaves only this helper, and the calling test goes on.
    for (size_t n = 0; n < header.size(); ++n) {
        ZnByteBuffer buffer = ToBuffer(header, n);
        ZnAsfHeaderInfo info;
        ASSERT_EQ(AsfHeaderParser(buffer, info), 0) << "prefix of " << n << " bytes";
        ASSERT_EQ(buffer.GetReadPosition(), 0);
    }
}

struct MalformedCase {
    const char* what;
    HeaderSpec spec;
    // Here 0 means that the header parses whole, and the loop turns it into the byte count. It is
    // not the parser's own 0, which asks for more bytes.
    int32_t expected;
};

TEST(AsfHeaderParser, HandMadeHeadersAreToldApart)
{
    const Bytes file = FileProperties();
    const Bytes audio = StreamProperties(1, AsfGuid::AudioMedia);
    Bytes overrun = StreamProperties(2, AsfGuid::VideoMedia);
    // The size goes from 81 to 121. The object has to be the last one in its header, or the extra
    // 40 bytes would cover its neighbour instead of running out of the parent.
    overrun[16] += 40; // its size reaches past the Header Object
    Bytes belowItsHeader = Object(AsfGuid::CodecList, {});
    belowItsHeader[16] = 10;
    Bytes beyond32Bits = StreamProperties(2, AsfGuid::VideoMedia);
    // Byte 20 is the fifth byte of the size. A parser that kept only the low 32 bits would see a
    // correct size of 81 and accept the object.
    beyond32Bits[20] = 1; // 2^32 more than the bytes it has
    Bytes shortFields = Object(AsfGuid::FileProperties, Bytes(40, 0)); // needs 80 bytes
    Bytes shortStream = StreamProperties(1, AsfGuid::AudioMedia);
    shortStream.resize(shortStream.size() - 2); // data blocks run past its body
    // The size shrinks with the bytes, from 81 to 79, so the object itself is consistent. Only its
    // data blocks are wrong: they declare 2 + 1 bytes and one is left.
    shortStream[16] -= 2;
    // Each malformed header must give -1 and not 0, since a caller told to wait for more bytes
    // would wait for something that cannot repair it. The 23 trailing bytes are one short of an
    // object header, the largest remainder that cannot hold one.
    const MalformedCase cases[] = {
        {"well formed", {{file, audio}}, 0},
        {"empty object", {{file, Object(AsfGuid::CodecList, {}), audio}}, 0},
        {"reserved bytes 1 and 3", {{file, audio}, -1, 1, 3}, -1},
        {"sub-object overruns its parent", {{file, audio, overrun}}, -1},
        {"sub-object size below its own header", {{file, audio, belowItsHeader}}, -1},
        {"sub-object size beyond 32 bits", {{file, audio, beyond32Bits}}, -1},
        {"bytes left that cannot hold an object header", {{file, audio}, -1, 1, 2, AsfGuid::Data, Bytes(23, 0)}, -1},
        {"Header Object size beyond 32 bits", {{file, audio}, -1, 1, 2, AsfGuid::Data, {}, 1}, -1},
        {"no File Properties", {{audio}}, -1},
        {"no Stream Properties", {{file, Bitrates({{1, 64000}})}}, -1},
        {"fields run past the body", {{shortFields, audio}}, -1},
        {"data blocks run past the body", {{file, shortStream}}, -1},
        {"not a Data Object after the header", {{file, audio}, -1, 1, 2, AsfGuid::Header}, -1},
    };
    for (const auto& c : cases) {
        const Bytes bytes = MakeHeader(c.spec);
        ZnAsfHeaderInfo info;
        const int32_t expected = c.expected == 0 ? static_cast<int32_t>(bytes.size()) : c.expected;
        EXPECT_EQ(ParseAll(bytes, info), expected) << c.what;
    }
}

TEST(AsfHeaderParser, ObjectsComeFromTheSizeWhateverTheCountSays)
{
    const std::vector<Bytes> objects{FileProperties(), StreamProperties(1, AsfGuid::AudioMedia),
                                     StreamProperties(2, AsfGuid::VideoMedia)};
    // The true count, two that are too low, one that is too high and the largest the field can
    // hold. The parser must find three objects each time and still report the count as it was
    // sent.
    for (const int64_t count : {int64_t{3}, int64_t{0}, int64_t{1}, int64_t{4}, int64_t{0xFFFFFFFF}}) {
        const Bytes bytes = MakeHeader({objects, count});
        ZnAsfHeaderInfo info;
        ASSERT_EQ(ParseAll(bytes, info), static_cast<int32_t>(bytes.size())) << "count " << count;
        EXPECT_EQ(info.headerObjectCount, static_cast<uint32_t>(count));
        ASSERT_EQ(info.objects.GetCount(), 3) << "count " << count;
        EXPECT_EQ(info.objects[2].guid, AsfGuid::StreamProperties);
        EXPECT_EQ(info.streams.GetCount(), 2);
        EXPECT_EQ(info.maxDataPacketSize, 4096u);
    }
}

TEST(AsfHeaderParser, NotAHeaderObjectIsMalformed)
{
    Bytes bytes = MakeHeader({{FileProperties(), StreamProperties(1, AsfGuid::AudioMedia)}});
    // Spoils the first GUID byte and leaves the sizes intact, so the GUID alone must cause the
    // refusal.
    bytes[0] ^= 0xFF;
    ZnAsfHeaderInfo info;
    EXPECT_EQ(ParseAll(bytes, info), -1);
}

TEST(AsfHeaderParser, DataObjectHeaderCutAfter49BytesNeedsMore)
{
    const Bytes bytes = MakeHeader({{FileProperties(), StreamProperties(1, AsfGuid::AudioMedia)}});
    ZnByteBuffer buffer = ToBuffer(bytes, bytes.size() - 1);
    ZnAsfHeaderInfo info;
    EXPECT_EQ(AsfHeaderParser(buffer, info), 0);
    EXPECT_EQ(buffer.GetReadPosition(), 0);
}

TEST(AsfHeaderParser, BitrateBeforeStreamPropertiesMakesTheEntryFirst)
{
    // The records for streams 3 and 4 come before the streams themselves, so the entries start
    // with a bitrate and get their type later, matched by stream number. Stream 5 has no record
    // and keeps a bitrate of 0. File Properties comes last, as no order of objects is required.
    const Bytes bytes = MakeHeader({{Bitrates({{3, 48000}, {4, 300000}}), StreamProperties(3, AsfGuid::AudioMedia),
                                     StreamProperties(4, AsfGuid::VideoMedia), StreamProperties(5, AsfGuid::AudioMedia),
                                     FileProperties()}});
    ZnAsfHeaderInfo info;
    ASSERT_EQ(ParseAll(bytes, info), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(info.streams.GetCount(), 3);
    EXPECT_EQ(info.streams[0].streamNumber, 3);
    EXPECT_EQ(info.streams[0].streamType, AsfGuid::AudioMedia);
    EXPECT_EQ(info.streams[0].averageBitrate, 48000);
    EXPECT_EQ(info.streams[1].streamNumber, 4);
    EXPECT_EQ(info.streams[1].averageBitrate, 300000);
    EXPECT_EQ(info.streams[2].streamNumber, 5);
    EXPECT_EQ(info.streams[2].averageBitrate, 0);
    EXPECT_EQ(info.objects.GetCount(), 5);
    EXPECT_EQ(info.objects[0].guid, AsfGuid::StreamBitrateProperties);
    EXPECT_EQ(info.headerObjectCount, 5u);
}

TEST(AsfHeaderParser, ContentDescriptionKeepsTextsUpToTheirFirstZero)
{
    Bytes body;
    // The explicit length 7 keeps the zero inside the second text; built from the literal alone,
    // the string would end at "Au".
    const std::u16string texts[5] = {u"Title", std::u16string(u"Au\0thor", 7), u"(c)", u"", u"R"};
    // All five lengths come before the first text. They count bytes and include the closing zero:
    // "Title" gives 5 * 2 + 2 = 12, and the empty text gives 2.
    for (const auto& text : texts)
        Put(body, text.size() * 2 + 2, 2);
    for (const auto& text : texts) {
        for (char16_t c : text)
            Put(body, c, 2);
        Put(body, 0, 2);
    }
    const Bytes bytes = MakeHeader(
        {{FileProperties(), Object(AsfGuid::ContentDescription, body), StreamProperties(1, AsfGuid::AudioMedia)}});
    ZnAsfHeaderInfo info;
    ASSERT_EQ(ParseAll(bytes, info), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(info.title, u"Title");
    EXPECT_EQ(info.author, u"Au");
    EXPECT_EQ(info.copyright, u"(c)");
    EXPECT_EQ(info.description, u"");
}

TEST(AsfHeaderParser, ObjectSizeBelowHeaderGivesEmptyBody)
{
    Bytes tiny;
    PutGuid(tiny, AsfGuid::StreamBitrateProperties);
    Put(tiny, 10, 8); // below its own 24-byte header
    ZnAsfObject object;
    ZnByteBuffer buffer = ToBuffer(tiny);
    // 10 - 24 is negative, and the body must then be empty instead of taking a negative length.
    // The result is the 24 header bytes read, not the declared 10.
    EXPECT_EQ(ZnAsfObject::Parse(object, buffer), 24);
    EXPECT_EQ(object.body.GetUnreadCount(), 0);

    Bytes huge;
    PutGuid(huge, AsfGuid::Data);
    Put(huge, 0x80000000ull + 24, 8); // body length negative as 32-bit
    ZnByteBuffer hugeBuffer = ToBuffer(huge);
    // 2^31 + 24 less the 24 header bytes is 2^31, one more than a signed 32-bit length can hold.
    // It is treated like the size that was too small, so the parser does not wait for two
    // gigabytes.
    EXPECT_EQ(ZnAsfObject::Parse(object, hugeBuffer), 24);
}

// The header VLC 3.0 sends when it serves MMS over HTTP: its Header Object
// declares six sub-objects and carries five.
TEST(AsfHeaderParser, VlcHeaderParsesWholeAndKeepsItsCount)
{
    const Bytes header = asftest::ReadFileBytes(std::string(VELMORA_SOURCE_DIR) + "/transceiver/tests/data/vlc_mmsh_header.bin");
    // 733 bytes of Header Object and the 50 that open the Data Object.
    ASSERT_EQ(header.size(), 733u + 50u);
    ExpectEveryPrefixNeedsMore(header);

    ZnAsfHeaderInfo info;
    ASSERT_EQ(ParseAll(header, info), static_cast<int32_t>(header.size()));
    ASSERT_EQ(info.rawHeader.GetUnreadCount(), static_cast<int32_t>(header.size()));
    EXPECT_EQ(0, memcmp(info.rawHeader.GetReadPointer(), header.data(), header.size()));
    EXPECT_EQ(info.headerObjectCount, 6u);
    const ZnGuid present[] = {AsfGuid::FileProperties, AsfGuid::HeaderExtension, AsfGuid::StreamProperties,
                              AsfGuid::StreamProperties, AsfGuid::CodecList};
    ASSERT_EQ(info.objects.GetCount(), 5);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(info.objects[i].guid, present[i]) << "object " << i;
    // File Properties is the first sub-object, so it lies right behind the Header Object's 24
    // bytes, the 4-byte count and the 2 reserved bytes.
    EXPECT_EQ(info.filePropertiesOffset, 30);
    EXPECT_EQ(info.minDataPacketSize, 4096u);
    EXPECT_EQ(info.maxDataPacketSize, 4096u);
    EXPECT_EQ(info.flags, ZnAsfHeaderInfo::kFlagBroadcast);
    EXPECT_FALSE(IsAsfArchive(info));
    EXPECT_EQ(info.title, u""); // VLC writes no Content Description
    ASSERT_EQ(info.streams.GetCount(), 2);
    EXPECT_EQ(info.streams[0].streamNumber, 1);
    EXPECT_EQ(info.streams[0].streamType, AsfGuid::VideoMedia);
    EXPECT_EQ(info.streams[1].streamNumber, 2);
    EXPECT_EQ(info.streams[1].streamType, AsfGuid::AudioMedia);
    EXPECT_EQ(SelectBestAsfStreams(info.streams), 2);
}

// A media server that loops sends a new header of the same size; parsed into the
// record of the old one, it brings its own fingerprint, which players' streams
// compare to notice the change.
TEST(AsfHeaderParser, AHeaderParsedAgainCarriesTheFingerprintOfItsOwnBytes)
{
    Bytes header = asftest::ReadFileBytes(std::string(VELMORA_SOURCE_DIR) + "/transceiver/tests/data/vlc_mmsh_header.bin");
    ZnAsfHeaderInfo info;
    // The same record is used for both parses, so the second must replace the raw bytes and the
    // fingerprint left by the first.
    ASSERT_EQ(ParseAll(header, info), static_cast<int32_t>(header.size()));
    const uint32_t first = info.rawHeaderFingerprint;
    EXPECT_EQ(first, AsfHeaderFingerprint(info.rawHeader));

    // File Properties starts at 30 and its body 24 bytes later, at 54. Changing the id keeps every
    // size valid, so the header still parses and differs only in content.
    header[54] ^= 0xFF; // inside the File Properties Object's file id
    ASSERT_EQ(ParseAll(header, info), static_cast<int32_t>(header.size()));
    EXPECT_EQ(info.rawHeaderFingerprint, AsfHeaderFingerprint(info.rawHeader));
    EXPECT_NE(info.rawHeaderFingerprint, first);
}

TEST(SelectBestAsfStreams, HighestBitratePerKindEarlierWinsTies)
{
    struct Case {
        const char* what;
        std::vector<ZnAsfStreamInfo> streams;
        int32_t expectedCount;
        std::vector<int32_t> expectedSelected;
    };
    const ZnGuid none{};
    // The stream fields are number, type, bitrate and selected. Some streams start out selected,
    // to show that a choice made earlier is cleared: in the first case stream 2 loses the tie and
    // goes from 1 to 0. A lone video stream is chosen even with a bitrate of 0.
    const Case cases[] = {
        {"equal audio bitrates: first", {{1, AsfGuid::AudioMedia, 64000, 0}, {2, AsfGuid::AudioMedia, 64000, 1}}, 1, {1, 0}},
        {"audio and video", {{1, AsfGuid::VideoMedia, 0, 0}, {2, AsfGuid::AudioMedia, 32000, 0}, {3, AsfGuid::AudioMedia, 64000, 0}}, 2, {1, 0, 1}},
        {"no known kind", {{1, none, 1000, 1}}, 0, {0}},
        {"empty", {}, 0, {}},
    };
    for (const auto& c : cases) {
        ZnAsfStreamList list;
        for (const auto& s : c.streams)
            AddAsfStreamInfo(list, s);
        EXPECT_EQ(SelectBestAsfStreams(list), c.expectedCount) << c.what;
        for (size_t i = 0; i < c.expectedSelected.size(); ++i)
            EXPECT_EQ(list[static_cast<int32_t>(i)].selected, c.expectedSelected[i]) << c.what << " #" << i;
    }
}

// --- real headers made by ffmpeg ---

struct RealHeader {
    const char* name;
    const char* extra;
    // Also decides how SetUp splits the output: "asf_stream" is framed, anything else is a plain
    // file cut by packetSize.
    const char* format;
    uint32_t packetSize;
    bool archive;
};

// Found by googletest through the argument type; without it a failing test would print the
// parameter as raw bytes.
void PrintTo(const RealHeader& p, std::ostream* os) { *os << p.name; }

// Makes one ffmpeg file per parameter and splits it before each test. A fatal failure in SetUp
// keeps the test body from running, so the tests can rely on a header that is not empty.
class RealAsfHeader : public ::testing::TestWithParam<RealHeader> {
protected:
    void SetUp() override
    {
        ASF_REQUIRE_FFMPEG();
        const auto& p = GetParam();
        path = asftest::MakeAsf(p.name, p.extra, p.format);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << p.name;
        const Bytes file = asftest::ReadFileBytes(path);
        const bool framed = std::string(p.format) == "asf_stream";
        split = framed ? asftest::SplitFramed(file) : asftest::SplitFile(file, p.packetSize);
        ASSERT_FALSE(split.header.empty());
    }
    std::string path;
    asftest::AsfFile split;
};

// A complete file has its counts and durations; a header with the broadcast flag
// describes a stream still being made, whatever it counts (a media server looping
// a file sends at each loop a header that counts what it has sent so far).
TEST(AsfHeaderInfo, AnArchiveHasCountsAndDurationsAndNoBroadcastFlag)
{
    // 20 seconds in units of 100 ns: 20 * 10,000,000.
    constexpr uint64_t k20s = 200000000;
    struct Case {
        const char* name;
        uint64_t packets, play, send;
        uint32_t flags;
        bool archive;
    };
    // The first two cases differ only in their flags, so the broadcast flag alone must overrule
    // complete counts. The last two leave the flag out and lack one value each, which is enough to
    // rule out an archive.
    const Case cases[] = {
        {"complete file", 100, k20s, k20s, ZnAsfHeaderInfo::kFlagSeekable, true},
        {"broadcast counting so far", 100, k20s, k20s, ZnAsfHeaderInfo::kFlagBroadcast, false},
        {"broadcast without counts", 0, 0, 0, ZnAsfHeaderInfo::kFlagBroadcast, false},
        {"no packet count", 0, k20s, k20s, 0, false},
        {"no send duration", 100, k20s, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderSpec spec;
        spec.objects = {FileProperties(c.packets, c.play, c.send, c.flags), StreamProperties(1, AsfGuid::AudioMedia)};
        ZnAsfHeaderInfo info;
        const Bytes header = MakeHeader(spec);
        ASSERT_EQ(ParseAll(header, info), static_cast<int32_t>(header.size()));
        EXPECT_EQ(IsAsfArchive(info), c.archive);
    }
}

TEST_P(RealAsfHeader, EveryPrefixNeedsMoreAndTheWholeParses)
{
    const Bytes& header = split.header;
    ExpectEveryPrefixNeedsMore(header);
    Bytes withData = header;
    // Bytes of a following packet. They must count neither in the result nor in the raw header,
    // which ends with the 50 bytes of the Data Object's start.
    withData.insert(withData.end(), {0x82, 0, 0, 1, 2, 3});
    ZnAsfHeaderInfo info;
    ZnByteBuffer buffer = ToBuffer(withData);
    ASSERT_EQ(AsfHeaderParser(buffer, info), static_cast<int32_t>(header.size()));
    EXPECT_EQ(buffer.GetReadPosition(), 0);
    ASSERT_EQ(info.rawHeader.GetUnreadCount(), static_cast<int32_t>(header.size()));
    EXPECT_EQ(0, memcmp(info.rawHeader.GetReadPointer(), header.data(), header.size()));
}

TEST_P(RealAsfHeader, FieldsAgreeWithFfprobe)
{
    const auto& p = GetParam();
    ZnAsfHeaderInfo info;
    ASSERT_EQ(ParseAll(split.header, info), static_cast<int32_t>(split.header.size()));

    EXPECT_EQ(info.title, u"T");
    EXPECT_EQ(info.minDataPacketSize, p.packetSize);
    EXPECT_EQ(info.maxDataPacketSize, p.packetSize);
    EXPECT_EQ(IsAsfArchive(info), p.archive);
    // The masked value is compared with 1, so this also expects the broadcast flag to be the
    // lowest bit.
    EXPECT_EQ(info.flags & ZnAsfHeaderInfo::kFlagBroadcast, p.archive ? 0u : 1u);
    EXPECT_EQ(static_cast<uint32_t>(info.objects.GetCount()), info.headerObjectCount);
    ASSERT_GT(info.filePropertiesOffset, 0);
    // The offset names the File Properties Object inside the raw header.
    ZnByteBuffer atFileProperties = ToBuffer(split.header);
    // The offset counts from the first byte of the raw header, so skipping that many bytes from
    // the start must land on the object's GUID.
    atFileProperties.Skip(info.filePropertiesOffset);
    ZnGuid guid;
    ASSERT_TRUE(atFileProperties.ReadGuid(guid));
    EXPECT_EQ(guid, AsfGuid::FileProperties);

    // ffprobe reads the header of the file the "asf" muxer writes; the framed
    // stream carries the same streams in the same order.
    const bool framed = std::string(p.format) == "asf_stream";
    const std::string probed = framed ? asftest::MakeAsf(std::string(p.name) + ".probe.asf", p.extra, "asf") : path;
    const std::string json = asftest::Capture("ffprobe -v error -show_format -show_streams -of json '" + probed + "'");
    ASSERT_FALSE(json.empty());
    const int32_t streams = std::stoi(asftest::JsonValue(json, "nb_streams"));
    ASSERT_EQ(info.streams.GetCount(), streams);
    size_t at = 0;
    for (int32_t i = 0; i < streams; ++i) {
        // The search goes on from the last match, and codec_type is then looked up from there, so
        // each type is read from its own stream's entry.
        at = json.find("\"index\": " + std::to_string(i), at);
        ASSERT_NE(at, std::string::npos);
        const std::string type = asftest::JsonValue(json, "codec_type", at);
        EXPECT_EQ(info.streams[i].streamNumber, i + 1);
        EXPECT_EQ(info.streams[i].streamType, type == "video" ? AsfGuid::VideoMedia : AsfGuid::AudioMedia) << type;
    }
    // One stream per kind, even for the file that maps its audio twice and so has three streams.
    EXPECT_EQ(SelectBestAsfStreams(info.streams), 2);
    if (p.archive) {
        // A stream's duration in ffprobe is the play duration less the preroll.
        const double duration = std::stod(asftest::JsonValue(json, "duration", json.find("\"index\": 0")));
        // Play duration is in 100 ns units and preroll in milliseconds: 41,000,000 and 3100 give
        // 4.1 - 3.1 = 1.0 second.
        const double fromHeader = static_cast<double>(info.playDuration) / 1e7 - info.preroll / 1000.0;
        EXPECT_NEAR(fromHeader, duration, 0.002);
    }
}

// The last argument names each test by the part before the dot, because googletest does not allow
// a dot in a test name. File names must therefore differ before their first dot.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealAsfHeader,
    ::testing::Values(RealHeader{"complete.asf", "", "asf", 3200, true},
                      RealHeader{"live.asf", "", "asf_stream", 3200, false},
                      RealHeader{"small.asf", "-packet_size 1000", "asf", 1000, true},
                      RealHeader{"twoaudio.asf", "-map 0:v -map 1:a -map 1:a", "asf", 3200, true}),
    [](const auto& info) { std::string n = info.param.name; return n.substr(0, n.find('.')); });

} // namespace
