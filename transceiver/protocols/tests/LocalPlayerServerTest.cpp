// The local player server built with a test host and its players' connections
// driven through the transfer phases from the test thread, under the replaceable
// clock, with what it sends captured: request checks and their codes, the answers'
// header lines, and the pace of the "$D" chunks. No transceiver thread is involved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "MediaServerChannel.h"
#include "PlayerServerTestHost.h"
#include "platform/Clock.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"
#include "transceiver/ZnWmspFramingHeader.h"
#include "transceiver/protocols/ZnLocalPlayerServer.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

const std::string kAgent = "User-Agent: NSPlayer/9.0\r\n";
const std::string kGuid = "Pragma: xClientGUID={0}\r\n";
const std::string kSwitch = "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n";

class LocalPlayerServer : public ::testing::Test {
public:
    void SetUp() override { file = AddFile(3, FILE_STATE_RUNNING); }

    CZnFtFile_LiveStream* AddFile(int32_t localId, int32_t state) { return host.AddFile(localId, state); }

    // An active cache with a header of `headerSize` bytes.
    CZnFtStreamCache_In* AddCache(CZnFtFile_LiveStream* to, int32_t aliasId, int32_t headerSize = 40) {
        CZnFtStreamCacheGroup_LiveStream_In* caches = nullptr;
        if (CZnObject* found = to->FindFirstChild(CZnFtStreamCacheGroup_LiveStream_In::GetThisClass(), false))
            caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(found);
        else
            to->AddChild(caches = new CZnFtStreamCacheGroup_LiveStream_In);
        auto* made = new CZnFtStreamCache_In;
        made->aliasId = aliasId;
        caches->AddChild(made);
        caches->currentStreamAliasId = aliasId;
        auto* header =
            static_cast<CZnFtStreamHeader_Asf*>(made->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
        const std::vector<uint8_t> bytes(size_t(headerSize), uint8_t('h'));
        header->GetInfo().SetRawHeader(bytes.data(), headerSize);
        made->SetReady();
        made->firstSequence = 100;
        return made;
    }

    // A group of one 10-byte packet whose bytes are its sequence's low byte.
    CZnFtStreamPacketGroup_Media* AddGroup(CZnFtStreamCache_In* to, int32_t sequence,
                                           int32_t state = PACKET_GROUP_STATE_COMPLETED) {
        auto* group = new CZnFtStreamPacketGroup_AsfMedia;
        group->SetSequence(sequence);
        to->GetPacketGroups()->AddChild(group);
        group->SetState(state);
        group->lastPacketTime = platform::Time64();
        auto* packet = new CZnFtStreamPacket_SingleBuffer;
        for (int i = 0; i < 10; ++i)
            packet->GetBuffer().WriteUInt8(uint8_t(sequence));
        group->AddChild(packet);
        to->lastSequence = sequence;
        return group;
    }

    CZnFtConnection_BroadcastStream* NewPlayer() { return host.Accept<CZnFtConnection_BroadcastStream>(); }
    void Feed(CZnFtConnection_BroadcastStream* connection, const std::string& bytes) { host.Feed(connection, bytes); }
    // One pass of the player's connection machine.
    void Pass(CZnFtConnection_BroadcastStream* connection) { host.Run(connection); }
    // Everything the server sent since the text was last cleared.
    std::string& Sent() {
        for (const std::string& send : host.TakeSent())
            sent += send;
        return sent;
    }
    // One pass after the pass interval.
    void NextPass(CZnFtConnection_BroadcastStream* connection) {
        clock.Advance(ZnFtPlayerPacing::kPassIntervalMs);
        Pass(connection);
    }
    // A player that asks for the stream as players do.
    CZnFtConnection_BroadcastStream* JoinPlayer() {
        CZnFtConnection_BroadcastStream* player = NewPlayer();
        Feed(player, "GET /3.asf HTTP/1.1\r\n" + kAgent + kGuid + kSwitch + "\r\n");
        return player;
    }

    // The sequences (low bytes) of the "$D" chunks sent since the last take.
    std::vector<int> TakeDataChunks() {
        std::vector<int> sequences;
        ZnByteBuffer bytes;
        const std::string& all = Sent();
        const size_t start = all.find("$D");
        if (start != std::string::npos)
            bytes.WriteBytes(all.data() + start, int32_t(all.size() - start));
        CZnWmspFramingHeader chunk;
        for (int32_t covered; (covered = chunk.Parse(bytes)) > 0; bytes.Skip(covered)) {
            EXPECT_EQ(chunk.type, WMSP_CHUNK_DATA);
            EXPECT_EQ(chunk.locationId, nextLocation++);
            sequences.push_back(chunk.payload.GetReadPointer()[0]);
        }
        sent.clear();
        return sequences;
    }

    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    PlayerServerTestHost host;
    std::string sent;
    CZnFtFile_LiveStream* file = nullptr;
    uint32_t nextLocation = 0;
};

std::vector<int> Range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

TEST_F(LocalPlayerServer, RefusalsAnswerTheBadRequestPageWithTheirCode) {
    AddFile(4, FILE_STATE_STOPPED);
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    AddGroup(cache, 100);
    struct Case {
        const char* name;
        std::string request;
        int32_t code;
        bool page;
    };
    const Case cases[] = {
        {"no user agent", "GET /3.asf HTTP/1.1\r\n" + kGuid + "\r\n", 20008, true},
        {"wrong path", "GET /abc.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n", 20008, true},
        {"channel 0", "GET /0.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n", 20008, true},
        {"overflowing channel", "GET /4294967299.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n", 20008, true},
        {"no client id", "GET /3.asf HTTP/1.1\r\n" + kAgent + "\r\n", 20008, true},
        {"no such channel", "GET /9.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n", 20022, true},
        {"a POST to a channel not running", "POST /4.asf HTTP/1.1\r\n" + kAgent + "\r\n", 20023, true},
        {"another method", "PUT /3.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n", 20008, false},
        {"a bare CR", "GET /3.asf HTTP/1.1\r\nUser-Agent: NSPlayer\r/9\r\n\r\n", 20008, true},
        {"huge head", "GET /3.asf HTTP/1.1\r\n" + kAgent + "X-Fill: " + std::string(70000, 'x') + "\r\n\r\n", 20008,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sent().clear();
        CZnFtConnection_BroadcastStream* player = NewPlayer();
        Feed(player, c.request);
        EXPECT_EQ(player->GetStreamState().errorCode, c.code);
        EXPECT_EQ(player->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
        if (c.page) {
            EXPECT_EQ(Sent().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << Sent();
            EXPECT_NE(Sent().find("Please visit <A href=\"http://www.velmora.net/\">www.velmora.net</A> for more"),
                      std::string::npos)
                << Sent();
        } else {
            EXPECT_EQ(Sent(), "");
        }
    }
}

// A player that comes before its channel has a stream is held, unanswered, until
// the header is there; after the hold without one it is told that the channel is
// not on the air (a channel not running keeps its 400 page).
TEST_F(LocalPlayerServer, APlayerBeforeTheStreamIsHeldUntilTheHeaderComes) {
    CZnFtFile_LiveStream* early = AddFile(5, FILE_STATE_RUNNING); // no cache yet
    CZnFtConnection_BroadcastStream* player = NewPlayer();
    Feed(player, "GET /5.asf HTTP/1.1\r\n" + kAgent + kGuid + kSwitch + "\r\n");
    for (int i = 0; i < 9; ++i) {
        clock.Advance(1000);
        Pass(player);
    }
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(player->GetConnectionState(), C::STATE_CONNECTED);
    CZnFtStreamCache_In* cache = AddCache(early, 1);
    for (int32_t sequence = 100; sequence < 120; ++sequence)
        AddGroup(cache, sequence);
    Pass(player);
    EXPECT_EQ(Sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Sent();
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
    EXPECT_EQ(player->GetStreamState().transferPhase, TRANSFER_PHASE_STREAMING);

    struct Case { const char* name; int32_t channel, state; const char* answer; };
    const Case cases[] = {
        {"no stream for the whole hold", 6, FILE_STATE_RUNNING, "HTTP/1.1 503 Service Unavailable\r\n"},
        {"not running for the whole hold", 7, FILE_STATE_STOPPED, "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddFile(c.channel, c.state);
        Sent().clear();
        CZnFtConnection_BroadcastStream* waiting = NewPlayer();
        Feed(waiting, "GET /" + std::to_string(c.channel) + ".asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n");
        for (int64_t second = 1; second < CZnLocalPlayerServer::kPlayerHoldSeconds; ++second) {
            clock.Advance(1000);
            Pass(waiting);
        }
        clock.Advance(999);
        Pass(waiting);
        EXPECT_EQ(Sent(), "");
        EXPECT_EQ(waiting->GetConnectionState(), C::STATE_CONNECTED);
        clock.Advance(1);
        Pass(waiting);
        EXPECT_EQ(Sent().rfind(c.answer, 0), 0u) << Sent();
        EXPECT_EQ(waiting->GetStreamState().errorCode, 20023);
        EXPECT_EQ(waiting->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
    }
}

// A player started with its channel, as a joining watcher may take most of a
// minute to have the stream: both of its requests wait past the time-out for a
// silent player; the header request is answered once there is a header, the
// request for the stream once a player can start, and it plays without asking
// again.
TEST_F(LocalPlayerServer, APlayerStartedWellBeforeItsChannelIsBufferedPlaysOnceItIs) {
    CZnFtFile_LiveStream* early = AddFile(5, FILE_STATE_START_PROCESSING);
    CZnFtConnection_BroadcastStream* header = NewPlayer();
    CZnFtConnection_BroadcastStream* stream = NewPlayer();
    Feed(header, "GET /5.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n");
    Feed(stream, "GET /5.asf HTTP/1.1\r\n" + kAgent + kGuid + kSwitch + "\r\n");
    auto wait = [&](int seconds) {
        for (int second = 0; second < seconds; ++second) {
            clock.Advance(1000);
            Pass(header);
            Pass(stream);
        }
    };
    wait(20);
    early->state = FILE_STATE_RUNNING;
    wait(10);
    EXPECT_EQ(Sent(), "");
    ASSERT_EQ(header->GetConnectionState(), C::STATE_CONNECTED);
    ASSERT_EQ(stream->GetConnectionState(), C::STATE_CONNECTED);

    CZnFtStreamCache_In* cache = AddCache(early, 1);
    for (int32_t sequence = 100; sequence < 110; ++sequence)
        AddGroup(cache, sequence);
    wait(10);
    EXPECT_EQ(Sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Sent();
    EXPECT_NE(Sent().find("application/vnd.ms.wms-hdr.asfv1"), std::string::npos);
    Sent().clear();
    ASSERT_EQ(stream->GetConnectionState(), C::STATE_CONNECTED);
    EXPECT_EQ(stream->GetStreamState().transferPhase, TRANSFER_PHASE_NEGOTIATING);

    for (int32_t sequence = 110; sequence < 120; ++sequence)
        AddGroup(cache, sequence);
    Pass(stream);
    EXPECT_EQ(Sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Sent();
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
    EXPECT_EQ(stream->GetStreamState().transferPhase, TRANSFER_PHASE_STREAMING);
}

TEST_F(LocalPlayerServer, AHeaderRequestIsAnsweredWithTheWholeHeaderAndTheConnectionWaitsForMore) {
    CZnFtStreamCache_In* cache = AddCache(file, 1, 1500);
    AddGroup(cache, 100);
    CZnFtConnection_BroadcastStream* player = NewPlayer();
    Feed(player, "GET /3 HTTP/1.1\r\n" + kAgent + kGuid + "\r\n");
    const std::string chunk = "$H" + std::string("\xE4\x05\x00\x00\x00\x00\x00\x0C\xE4\x05", 10) + std::string(1500, 'h');
    EXPECT_EQ(Sent(), "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                           "Server: Rex/11.0.6001.7000\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                           "Pragma: client-id=2166009\r\nPragma: features=\"broadcast,playlist\"\r\n"
                           "Content-Length: 1512\r\nConnection: Keep-Alive\r\n\r\n" +
                               chunk);
    EXPECT_EQ(player->GetStreamState().negotiateSubPhase, NEGOTIATE_SUB_PHASE_MMSH_WAITING_COMMAND);
    EXPECT_EQ(player->GetStreamState().transferPhase, TRANSFER_PHASE_NEGOTIATING);
    EXPECT_EQ(CZnObject::GetAncestor(player, 5), file);

    // The same player asks again, saying it closes: "Close" is answered.
    Sent().clear();
    Feed(player, "GET /3.asf HTTP/1.1\r\n" + kAgent + kGuid + "Connection: close\r\n\r\n");
    EXPECT_NE(Sent().find("Content-Length: 1512\r\nConnection: Close\r\n\r\n$H"), std::string::npos);
    // Asking for another channel on this connection is refused.
    Sent().clear();
    AddCache(AddFile(6, FILE_STATE_RUNNING), 1);
    Feed(player, "GET /6.asf HTTP/1.1\r\n" + kAgent + kGuid + "\r\n");
    EXPECT_EQ(player->GetStreamState().errorCode, 20024);
    EXPECT_EQ(Sent().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

TEST_F(LocalPlayerServer, APostIsAcceptedWithoutClientIdAndEndsTheConnection) {
    AddCache(file, 1);
    CZnFtConnection_BroadcastStream* player = NewPlayer();
    Feed(player, "POST /3.asf HTTP/1.1\r\n" + kAgent + "Content-Length: 4\r\n\r\nlog!");
    EXPECT_EQ(Sent(), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(player->GetStreamState().errorCode, 0);
    EXPECT_EQ(player->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

TEST_F(LocalPlayerServer, APlayerGetsABurstToTheMiddleOfTheWindowThenOneGroupPerPass) {
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    for (int32_t sequence = 100; sequence < 130; ++sequence)
        AddGroup(cache, sequence);
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    const std::string& sent = Sent();
    EXPECT_EQ(sent.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("Content-Length"), std::string::npos);
    EXPECT_NE(sent.find("Connection: Keep-Alive\r\n\r\n$H"), std::string::npos);
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));

    Pass(player); // within 250 ms of the last send: nothing
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    for (int sequence = 116; sequence < 130; ++sequence) {
        NextPass(player);
        EXPECT_EQ(TakeDataChunks(), std::vector<int>{sequence});
    }
    NextPass(player); // at the live edge: waits for the next group
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    AddGroup(cache, 130);
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{130});
    EXPECT_EQ(player->broadcast.groupsSent, 31u);
    EXPECT_EQ(player->GetConnectionState(), C::STATE_CONNECTED);
}

TEST_F(LocalPlayerServer, NothingIsSentBeforeSixteenConsecutiveGroupsAreReady) {
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    for (int32_t sequence = 100; sequence < 115; ++sequence)
        AddGroup(cache, sequence);
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    AddGroup(cache, 115);
    Pass(player);
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
}

TEST_F(LocalPlayerServer, AnIncompleteGroupAfterTheBurstIsHeldForFifteenSeconds) {
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    for (int32_t sequence = 100; sequence < 120; ++sequence)
        AddGroup(cache, sequence, sequence == 117 ? PACKET_GROUP_STATE_INCOMPLETE : PACKET_GROUP_STATE_COMPLETED);
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{116});
    clock.Advance(14'000);
    Pass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    clock.Advance(1'000);
    Pass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{117});
}

TEST_F(LocalPlayerServer, APlayerGoesOnAfterItsLastGroupWhenThatGroupLeavesTheCache) {
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    for (int32_t sequence = 100; sequence < 125; ++sequence)
        AddGroup(cache, sequence);
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
    // The group sent last goes (a watcher asks a peer for it again, say): the
    // player is not taken back to the start of the window.
    cache->GetPacketGroups()->DeleteChild(cache->GetPacketGroups()->FindGroup(115));
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{116});
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{117});
}

TEST_F(LocalPlayerServer, AMissingSecondIsWaitedForBeforeThePlayerIsTakenPastIt) {
    CZnFtStreamCache_In* cache = AddCache(file, 1);
    for (int32_t sequence = 100; sequence < 125; ++sequence)
        if (sequence != 117 && sequence != 120)
            AddGroup(cache, sequence);
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    EXPECT_EQ(TakeDataChunks(), Range(100, 115));
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{116});
    // 117 is missing: the player waits for it ...
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    // ... and gets it in its place when it comes.
    CZnFtStreamPacketGroup_Media* late = AddGroup(cache, 117);
    cache->GetPacketGroups()->RemoveChild(late);
    cache->GetPacketGroups()->InsertBefore(cache->GetPacketGroups()->FindGroup(118), late);
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{117});
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{118});
    NextPass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{119});
    // 120 never comes: after the hold the player is taken past it.
    clock.Advance(ZnFtPlayerPacing::kHoldSeconds * 1000 - 1);
    Pass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{});
    clock.Advance(1);
    Pass(player);
    EXPECT_EQ(TakeDataChunks(), std::vector<int>{121});
}

// A player of a stream the channel left first gets the rest of it, the newest
// second that still fills too; with a new header or no cache there is nothing of
// its stream left to give.
TEST_F(LocalPlayerServer, AChangedHeaderOrStreamEndsThePlayersConnectionInsteadOfASecondHeader) {
    struct Case {
        const char* name;
        void (*change)(LocalPlayerServer&, CZnFtStreamCache_In*);
        std::vector<int> rest;
    };
    const Case cases[] = {
        {"header bytes changed",
         [](LocalPlayerServer&, CZnFtStreamCache_In* cache) {
             static_cast<CZnFtStreamHeader_Asf*>(cache->GetStreamHeader())->GetInfo().rawHeader.WriteUInt8('x');
         },
         {}},
        {"header replaced by another of the same size",
         [](LocalPlayerServer&, CZnFtStreamCache_In* cache) {
             ZnAsfHeaderInfo& info = static_cast<CZnFtStreamHeader_Asf*>(cache->GetStreamHeader())->GetInfo();
             const std::vector<uint8_t> other(size_t(info.rawHeader.GetUnreadCount()), uint8_t('y'));
             info.SetRawHeader(other.data(), int32_t(other.size()));
         },
         {}},
        {"another stream became active",
         [](LocalPlayerServer& test, CZnFtStreamCache_In*) { test.AddCache(test.file, 2); },
         Range(116, 120)},
        {"the cache went away",
         [](LocalPlayerServer&, CZnFtStreamCache_In* cache) {
             cache->GetParent()->RemoveChild(cache);
             delete cache;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file->DeleteAllChildren();
        CZnFtStreamCache_In* cache = AddCache(file, 1);
        for (int32_t sequence = 100; sequence < 120; ++sequence)
            AddGroup(cache, sequence);
        AddGroup(cache, 120, PACKET_GROUP_STATE_INCOMPLETE);
        nextLocation = 0;
        Sent().clear();
        CZnFtConnection_BroadcastStream* player = NewPlayer();
        Feed(player, "GET /3.asf HTTP/1.1\r\n" + kAgent + kGuid + kSwitch + "\r\n");
        EXPECT_EQ(TakeDataChunks(), Range(100, 115));
        c.change(*this, cache);
        NextPass(player);
        EXPECT_EQ(Sent().find("$H"), std::string::npos);
        EXPECT_EQ(TakeDataChunks(), c.rest);
        EXPECT_EQ(player->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
    }
}

// The last byte of each "$D" chunk sent since the last take.
std::vector<int> TakeDataFills(std::string& sent) {
    std::vector<int> fills;
    ZnByteBuffer bytes;
    const size_t start = sent.find("$D");
    if (start != std::string::npos)
        bytes.WriteBytes(sent.data() + start, int32_t(sent.size() - start));
    CZnWmspFramingHeader chunk;
    for (int32_t covered; (covered = chunk.Parse(bytes)) > 0; bytes.Skip(covered))
        if (chunk.type == WMSP_CHUNK_DATA && !chunk.payload.IsEmpty())
            fills.push_back(chunk.payload.GetReadPointer()[chunk.payload.GetUnreadCount() - 1]);
    sent.clear();
    return fills;
}

// A media server that loops or restarts sends a new header in the middle of the
// stream, and its send times start again near zero: the channel files what follows
// under the new stream at once and keeps the old one as its previous stream; a
// player of the old stream is let go once and, asking again, gets the new header
// and the new frames.
TEST_F(LocalPlayerServer, AMediaServerLoopSwitchesTheChannelAndItsPlayersToTheNewStream) {
    CZnFtServent_WindowsMediaServer* servent = AddMediaServer(*file);
    ASSERT_NE(servent, nullptr);
    auto* connections = new CZnFtBaseConnectionGroup;
    servent->AddChild(connections);
    auto* source = new CZnFtConnection_SourceStream;
    connections->AddChild(source);

    const ZnByteBuffer firstHeader = asftest::VlcHeader(0);
    const ZnByteBuffer secondHeader = asftest::VlcHeader(1);
    ZnAsfHeaderInfo info;
    ZnByteBuffer parsed = firstHeader;
    ASSERT_GT(AsfHeaderParser(parsed, info), 0);
    uint8_t video = 0;
    for (const ZnAsfStreamInfo& stream : info.streams)
        if (stream.streamType == AsfGuid::VideoMedia)
            video = uint8_t(stream.streamNumber);
    ASSERT_NE(video, 0);
    // One key frame a second, its object number and its bytes the given values (the
    // header's video is WMV2: a byte below 0x80 starts an intra picture).
    const auto insert = [&](uint32_t second, uint8_t object, uint8_t fill) {
        const std::vector<uint8_t> packet = asftest::MakePacket(
            {.sendTime = second * 1000, .stream = uint8_t(0x80 | video), .object = object, .fill = fill});
        ZnByteBuffer bytes;
        bytes.WriteBytes(packet.data(), int32_t(packet.size()));
        return CZnFileTransceiverThread::InsertStreamPacket_Asf(source, bytes, object);
    };

    ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(source, firstHeader));
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    ASSERT_NE(caches, nullptr);
    CZnFtStreamCache_In* old = FirstInputCache(*file);
    caches->currentStreamAliasId = old->aliasId; // the channel plays its first stream
    for (uint32_t second = 100; second < 120; ++second)
        ASSERT_TRUE(insert(second, uint8_t(second), uint8_t(second)));
    CZnFtConnection_BroadcastStream* player = JoinPlayer();
    EXPECT_EQ(TakeDataFills(Sent()), Range(100, 115));

    // VLC loops: a new header, and the packets after it stamped from zero again.
    ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(source, secondHeader));
    CZnFtStreamCache_In* fresh = FindActiveInputCache(file);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(caches->previousStreamAliasId, old->aliasId);
    for (uint32_t second = 0; second < 4; ++second)
        ASSERT_TRUE(insert(second, uint8_t(second), uint8_t(60 + second)));
    EXPECT_EQ(fresh->GetPacketGroups()->GetCount(), 4);
    EXPECT_EQ(fresh->firstSequence, 0);
    EXPECT_EQ(fresh->lastSequence, 3);
    EXPECT_EQ(old->GetPacketGroups()->GetCount(), 20); // kept as it was

    // The old stream's player gets the rest of it (the last second too, which
    // no later packet completes) and is let go without a second header ...
    NextPass(player);
    EXPECT_EQ(Sent().find("$H"), std::string::npos);
    EXPECT_EQ(TakeDataFills(Sent()), Range(116, 119));
    EXPECT_EQ(player->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
    // ... and, asking again, plays the new stream from its start, without waiting
    // for fifteen seconds of it; the second still filling waits for the next.
    CZnFtConnection_BroadcastStream* again = JoinPlayer();
    const std::string expectedHeader(reinterpret_cast<const char*>(secondHeader.GetReadPointer()),
                                     size_t(secondHeader.GetUnreadCount()));
    EXPECT_NE(Sent().find(expectedHeader), std::string::npos);
    EXPECT_EQ(TakeDataFills(Sent()), Range(60, 62));
    NextPass(again);
    EXPECT_EQ(TakeDataFills(Sent()), std::vector<int>{});
    ASSERT_TRUE(insert(4, 4, 64));
    NextPass(again);
    EXPECT_EQ(TakeDataFills(Sent()), std::vector<int>{63});
    EXPECT_EQ(again->GetConnectionState(), C::STATE_CONNECTED);
}

// Packet groups of the given sequences, each in its state.
void AddGroupsInStates(CZnFtBaseStreamPacketGroupGroup& groups,
                       const std::vector<std::pair<int32_t, int32_t>>& sequenceStates) {
    for (auto [sequence, state] : sequenceStates) {
        auto* group = new CZnFtStreamPacketGroup_AsfMedia;
        group->SetSequence(sequence);
        groups.AddChild(group);
        group->SetState(state);
    }
}

TEST(PlayerPacing, TheFirstGroupStartsTheFirstLongEnoughRunOfReadyGroups) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> groups; // sequence, state
        int32_t first;                                   // -1: none
    };
    auto run = [](int32_t from, int32_t to, int32_t state = PACKET_GROUP_STATE_COMPLETED) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t s = from; s <= to; ++s)
            out.emplace_back(s, state);
        return out;
    };
    auto join = [](std::vector<std::pair<int32_t, int32_t>> a, const std::vector<std::pair<int32_t, int32_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"fifteen steps", run(10, 25), 10},
        {"fourteen steps", run(10, 24), -1},
        {"incomplete groups count", run(10, 25, PACKET_GROUP_STATE_INCOMPLETE), 10},
        {"a gap starts a new run", join(run(10, 20), run(22, 37)), 22},
        {"a group being transferred breaks the run",
         join(join(run(10, 20), {{21, PACKET_GROUP_STATE_TRANSFERRING}}), run(22, 37)), 22},
        {"nothing", {}, -1},
    };
    CZnFtStreamHeader_Asf header;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnFtBaseStreamPacketGroupGroup groups;
        AddGroupsInStates(groups, c.groups);
        CZnFtBaseStreamPacketGroup* first = ChooseFirstPacketGroup(groups, header);
        EXPECT_EQ(first ? first->GetSequence() : -1, c.first);
    }
}

// Servers such as VLC mark every payload as a key frame: for WMV2 the picture's
// own first bit decides. On a file ffmpeg made (whose marks are right) the packets
// a player may start at are exactly those whose first video object ffmpeg marked.
TEST(PlayerPacing, AWmv2KeyFrameIsKnownByItsPictureType) {
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("pacing-keyframes.asf", "");
    ASSERT_FALSE(path.empty());
    const asftest::AsfFile file = asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    ASSERT_FALSE(file.packets.empty());
    ZnAsfHeaderInfo header;
    ZnByteBuffer headerBytes;
    headerBytes.WriteBytes(file.header.data(), int32_t(file.header.size()));
    ASSERT_GT(AsfHeaderParser(headerBytes, header), 0);
    uint8_t video = 0;
    for (const ZnAsfStreamInfo& stream : header.streams)
        if (stream.streamType == AsfGuid::VideoMedia) {
            video = uint8_t(stream.streamNumber);
            EXPECT_EQ(stream.compression, 0x32564D57u); // "WMV2"
        }
    ASSERT_NE(video, 0);
    int keys = 0, deltas = 0;
    for (const asftest::Bytes& bytes : file.packets) {
        auto* packet = new CZnFtStreamPacket_Asf;
        ZnByteBuffer buffer;
        buffer.WriteBytes(bytes.data(), int32_t(bytes.size()));
        CZnFtStreamPacketGroup_AsfMedia group;
        group.AddChild(packet);
        ASSERT_GT(CZnFtStreamPacket_Asf::Parse(*packet, buffer), 0);
        const ZnFtAsfPayload* first = nullptr;
        bool keyInside = false;
        for (const ZnFtAsfPayload& payload : packet->GetPayloads()) {
            if (!first && payload.streamNumber == video)
                first = &payload;
            keyInside |= payload.streamNumber == video && payload.offsetIntoMediaObject == 0 && payload.keyFrame;
        }
        if (!first || first->offsetIntoMediaObject != 0)
            continue;
        EXPECT_EQ(FindPlayerStartPacket(group, header) != nullptr, first->keyFrame || keyInside)
            << "object " << first->mediaObjectNumber;
        (first->keyFrame ? keys : deltas) += 1;
    }
    EXPECT_GT(keys, 0);
    EXPECT_GT(deltas, 0);
}

// A stream that replaced another starts its players near its beginning: the first
// playable group from the window's first sequence on (a watcher may lack the very
// first one, which the source never completes).
TEST(PlayerPacing, ANewStreamStartsAtItsFirstPlayableSecond) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> groups; // sequence, state
        int32_t first;                                   // -1: none
    };
    constexpr int32_t kDone = PACKET_GROUP_STATE_COMPLETED;
    constexpr int32_t kAsked = PACKET_GROUP_STATE_REQUESTED;
    const Case cases[] = {
        {"the first second", {{50, PACKET_GROUP_STATE_INCOMPLETE}, {51, kDone}}, 50},
        {"the first second still asked for", {{50, kAsked}, {51, kDone}}, 51},
        {"no first second", {{52, kDone}, {53, kDone}}, 52},
        {"three seconds in", {{50, kAsked}, {51, kAsked}, {52, kAsked}, {53, kDone}}, 53},
        {"before the window", {{49, kDone}, {50, kAsked}}, -1},
        {"nothing", {}, -1},
    };
    CZnFtStreamHeader_Asf header;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnFtBaseStreamPacketGroupGroup groups;
        AddGroupsInStates(groups, c.groups);
        CZnFtBaseStreamPacketGroup* first = ChooseNewStreamStartGroup(groups, header, 50);
        EXPECT_EQ(first ? first->GetSequence() : -1, c.first);
    }
}

TEST(PlayerPacing, APlayerStartsAtThePacketWhoseFirstVideoObjectIsAKeyFrame) {
    constexpr uint8_t kKey = 0x80;
    // A packet whose payloads are these specs (each spec its own packet otherwise).
    using Packet = std::vector<asftest::PacketSpec>;
    struct Case {
        const char* name;
        bool video; // whether the header names stream 1 as video
        std::vector<Packet> packets;
        int start; // index of the packet to start at; -1: none
    };
    const asftest::PacketSpec restOfFour{.stream = 1, .object = 4, .offset = 50, .length = 50};
    const Case cases[] = {
        {"no video: the first packet", false, {{{.stream = 1, .object = 3}}, {{.stream = 1 | kKey, .object = 4}}}, 0},
        {"a key frame after a delta frame", true,
         {{{.stream = 1, .object = 3}}, {{.stream = 1 | kKey, .object = 4}}}, 1},
        {"the rest of an earlier frame does not count", true,
         {{{.stream = 1 | kKey, .object = 4, .offset = 50, .length = 50}}, {{.stream = 1 | kKey, .object = 5}}}, 1},
        {"audio does not count", true, {{{.stream = 2, .object = 9}}, {{.stream = 1 | kKey, .object = 5}}}, 1},
        {"no key frame in the group", true, {{{.stream = 1, .object = 3}}, {{.stream = 1, .object = 4}}}, -1},
        {"a clean start is preferred to a key frame behind the rest of a picture", true,
         {{restOfFour, {.stream = 1 | kKey, .object = 5}}, {{.stream = 1 | kKey, .object = 6}}}, 1},
        {"a key frame behind the rest of a picture, in every packet that has one", true,
         {{{.stream = 1, .object = 3}}, {restOfFour, {.stream = 1 | kKey, .object = 5}}}, 1},
        {"the rest of a picture alone is no start", true, {{restOfFour}, {{.stream = 1, .object = 5}}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZnAsfHeaderInfo header;
        ZnAsfStreamInfo video;
        video.streamNumber = 1;
        video.streamType = c.video ? AsfGuid::VideoMedia : AsfGuid::AudioMedia;
        AddAsfStreamInfo(header.streams, video);
        ZnAsfStreamInfo audio;
        audio.streamNumber = 2;
        audio.streamType = AsfGuid::AudioMedia;
        AddAsfStreamInfo(header.streams, audio);
        CZnFtStreamPacketGroup_AsfMedia group;
        std::vector<CZnObject*> packets;
        for (const Packet& payloads : c.packets) {
            auto* packet = new CZnFtStreamPacket_Asf;
            ZnByteBuffer bytes;
            const std::vector<uint8_t> made =
                payloads.size() == 1 ? asftest::MakePacket(payloads[0]) : asftest::MakePacketOfPayloads(payloads);
            bytes.WriteBytes(made.data(), int32_t(made.size()));
            ASSERT_GT(CZnFtStreamPacket_Asf::Parse(*packet, bytes), 0);
            group.AddChild(packet);
            packets.push_back(packet);
        }
        EXPECT_EQ(FindPlayerStartPacket(group, header), c.start < 0 ? nullptr : packets[size_t(c.start)]);
    }
}

} // namespace
} // namespace trx_test
