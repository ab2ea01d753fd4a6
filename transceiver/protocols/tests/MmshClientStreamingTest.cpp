// The streaming step of the MMS-over-HTTP client, built with a test host, on a real insertion tree, fed the packets of
// an ffmpeg-made file as a server sends them: framed in "$" chunks with headers,
// metadata and an end chunk among them, or bare.
#include <gtest/gtest.h>

#include <algorithm>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "ProtocolTestHost.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "core/ZnTextId.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

using asftest::Bytes;
constexpr uint32_t kFilePacketSize = 3200; // the asf muxer's packet size

const asftest::AsfFile& TestFile()
{
    static const asftest::AsfFile file = [] {
        const std::string path = asftest::MakeAsf("mmsh-stream.asf", "");
        return path.empty() ? asftest::AsfFile{} : asftest::SplitFile(asftest::ReadFileBytes(path), kFilePacketSize);
    }();
    return file;
}

void Chunk(Bytes& out, uint16_t word, const Bytes& payload, uint32_t location = 0)
{
    ZnByteBuffer b;
    CZnWmspFramingHeader::Write(b, word, location, 0, 0, payload.data(), static_cast<int32_t>(payload.size()));
    out.insert(out.end(), b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount());
}

// Feeds `stream` to the connection in pieces of `piece` bytes, running the client's
// step after each; the last step and its error code.
std::pair<int32_t, int32_t> Feed(CZnMmshClient& client, asftest::InsertionTree& tree, const Bytes& stream,
                                 size_t piece)
{
    int32_t step = STREAMING_STEP_STREAMING, code = 0;
    for (size_t at = 0; at < stream.size() && step == STREAMING_STEP_STREAMING; at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        tree.connection->m_receiveBuffer.WriteBytes(stream.data() + at, static_cast<int32_t>(n));
        step = client.ReadStream(*tree.connection, code);
    }
    return {step, code};
}

TEST(MmshClientStreaming, FramedStreamFilesEveryPacketAndEndsAtTheEndChunk)
{
    ASF_REQUIRE_FFMPEG();
    const auto& file = TestFile();
    ASSERT_GT(file.packets.size(), 10u);
    // As a looping server sends it: the header, packets, metadata and a stream
    // change notice, the header again half-way, the rest, the end.
    Bytes stream;
    const size_t half = file.packets.size() / 2;
    for (size_t i = 0; i < file.packets.size(); ++i) {
        if (i == half) {
            Chunk(stream, 0x4D24, {'m', 'e', 't', 'a'});
            Chunk(stream, 0x4324, {});
            Chunk(stream, CZnWmspFramingHeader::kHeaderWord, file.header);
        }
        Chunk(stream, CZnWmspFramingHeader::kDataWord, file.packets[i], static_cast<uint32_t>(i));
    }
    Chunk(stream, 0x4524, {});
    Chunk(stream, CZnWmspFramingHeader::kDataWord, file.packets[0]); // never read

    for (size_t piece : {size_t{1000}, size_t{65536}}) {
        asftest::InsertionTree tree(file.header);
        trx_test::ProtocolTestHost host;
        CZnMmshClient client(host);
        const auto [step, code] = Feed(client, tree, stream, piece);
        EXPECT_EQ(step, STREAMING_STEP_SUCCEEDED) << piece;
        EXPECT_EQ(code, 0) << piece;
        EXPECT_EQ(tree.FiledPackets(), file.packets.size()) << piece;
        EXPECT_EQ(client.GetState().packetSize, static_cast<int32_t>(kFilePacketSize));
    }
}

TEST(MmshClientStreaming, ANewHeaderInTheStreamFilesWhatFollowsAsANewStream)
{
    ASF_REQUIRE_FFMPEG();
    const auto& first = TestFile();
    static const asftest::AsfFile second =
        asftest::SplitFramed(asftest::ReadFileBytes(asftest::MakeAsf("mmsh-stream-next.asf", "-t 1", "asf_stream")));
    ASSERT_FALSE(first.packets.empty());
    ASSERT_FALSE(second.packets.empty());
    // The server switches its input: a header of another stream, then that stream.
    Bytes stream;
    for (const Bytes& packet : first.packets)
        Chunk(stream, CZnWmspFramingHeader::kDataWord, packet);
    Chunk(stream, CZnWmspFramingHeader::kHeaderWord, second.header);
    for (const Bytes& packet : second.packets)
        Chunk(stream, CZnWmspFramingHeader::kDataWord, packet);

    asftest::InsertionTree tree(first.header);
    trx_test::ProtocolTestHost host;
    CZnMmshClient client(host);
    const auto [step, code] = Feed(client, tree, stream, 4096);
    EXPECT_EQ(step, STREAMING_STEP_STREAMING);
    EXPECT_EQ(code, 0);
    // The first stream keeps its cache; the second has one of its own with its packets.
    auto* caches = static_cast<CZnContainerObject*>(tree.cache->GetParent());
    ASSERT_EQ(caches->GetCount(), 2);
    auto* next = static_cast<CZnFtStreamCache_In*>(caches->GetNextChild(tree.cache));
    UINT128 secondHash;
    ComputeMd5Id(secondHash, second.header.data(), static_cast<int32_t>(second.header.size()));
    EXPECT_EQ(next->hashId, secondHash);
    EXPECT_EQ(tree.FiledPackets(), first.packets.size() + second.packets.size());
    size_t inNext = 0;
    for (CZnObject* g = next->GetPacketGroups()->GetFirstChild(); g; g = next->GetPacketGroups()->GetNextChild(g))
        inNext += static_cast<size_t>(static_cast<CZnFtBaseStreamPacketGroup*>(g)->GetCount());
    EXPECT_EQ(inNext, second.packets.size());
}

TEST(MmshClientStreaming, BarePacketsOfTheHeaderSizeAreFiled)
{
    ASF_REQUIRE_FFMPEG();
    const auto& file = TestFile();
    ASSERT_GT(file.packets.size(), 10u);
    Bytes stream;
    for (const Bytes& packet : file.packets)
        stream.insert(stream.end(), packet.begin(), packet.end());

    asftest::InsertionTree tree(file.header);
    trx_test::ProtocolTestHost host;
    CZnMmshClient client(host);
    client.SetPacketSizes(kFilePacketSize, kFilePacketSize);
    const auto [step, code] = Feed(client, tree, stream, 777);
    EXPECT_EQ(step, STREAMING_STEP_STREAMING);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tree.FiledPackets(), file.packets.size());
    EXPECT_TRUE(tree.connection->m_receiveBuffer.IsEmpty());
}

TEST(MmshClientStreaming, MalformedStreamDataFails)
{
    ASF_REQUIRE_FFMPEG();
    const auto& file = TestFile();
    ASSERT_GT(file.packets.size(), 2u);
    struct Case {
        const char* what;
        Bytes tail;
    };
    Bytes badHeader, garbage(64, 0x11);
    Chunk(badHeader, CZnWmspFramingHeader::kHeaderWord, Bytes(40, 0));
    const Case cases[] = {
        {"a header chunk that is no header", badHeader},
        {"bare bytes while packet sizes vary", garbage},
    };
    for (const Case& c : cases) {
        Bytes stream;
        Chunk(stream, CZnWmspFramingHeader::kDataWord, file.packets[0]);
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        asftest::InsertionTree tree(file.header);
        trx_test::ProtocolTestHost host;
        CZnMmshClient client(host);
        const auto [step, code] = Feed(client, tree, stream, stream.size());
        EXPECT_EQ(step, STREAMING_STEP_FAILED) << c.what;
        EXPECT_EQ(code, kMmshCodeBadStreamData) << c.what;
        EXPECT_EQ(tree.FiledPackets(), 1u) << c.what;
    }
}

} // namespace
