// Start on demand on a running file under the manual clock: the publisher's one
// media-server servent, the watcher's gate, its draws and their reset.
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include <deque>

#include "TransceiverTestGlobal.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSwarmMessages.h"

namespace trx_test {
namespace {

constexpr int64_t kNowMs = 1'800'000'000'000;

// A transceiver whose draws come from the test and are counted.
class DrawingTransceiver : public CZnFileTransceiverThread {
public:
    int32_t RunConnectionState(CZnBaseConnection*) override { return 0; }
    uint32_t DrawOnDemandRandom() override {
        ++draws;
        if (randoms.empty())
            return UINT32_MAX;
        const uint32_t r = randoms.front();
        randoms.pop_front();
        return r;
    }
    std::deque<uint32_t> randoms;
    int32_t draws = 0;
};

CZnVariant Number(uint32_t value) {
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

class StartOnDemandCheck : public GlobalRunning {
protected:
    void SetUp() override {
        GlobalRunning::SetUp();
        file = new CZnFtFile_WmsLiveStream;
        file->command = FILE_COMMAND_STANDBY;
        file->state = FILE_STATE_RUNNING;
        file->stateTime = kNowMs / 1000;
        file->AddRef();
        machine.GetFiles().AddChild(file);
    }
    void TearDown() override {
        machine.DoGarbageCollect();
        GlobalRunning::TearDown();
    }

    // A watcher of a visible source at `location` with an audience of `audience`.
    void Watch(uint32_t audience, const char16_t* location = u"mms://media.example/live") {
        CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(file);
        ASSERT_TRUE(alias->AddSubAttribute(8, 32, 0, 5, 3600, Number(0)));
        ASSERT_TRUE(alias->AddSubAttribute(12, 32, 0, 5, 3600, Number(audience)));
        ASSERT_TRUE(alias->AddSubAttribute(11, 32, 0, 5, 3600, CZnVariant(location)));
    }

    void Announce(int32_t count) {
        auto* messages = static_cast<CZnContainerObject*>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseMessageGroup::GetThisClass()));
        for (int32_t i = 0; i < count; ++i) {
            auto* message = static_cast<CZnFtParamMessage*>(
                CZnContainerObject::CreateChild(CZnFtParamMessage::GetThisClass(), false, messages));
            message->messageKind = kSourceAnnouncementKind;
            message->messageTtl = 300;
        }
    }

    // An active peer of the file's swarm that began streaming to this node 2 s ago.
    CZnFtServent_ActivePeer* AddStreamingPeer() {
        auto* groups = static_cast<CZnContainerObject*>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
        auto* peers = static_cast<CZnContainerObject*>(
            CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
        auto* peer = static_cast<CZnFtServent_ActivePeer*>(
            CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers));
        peer->streamingStartTime = platform::Time64() - 2;
        return peer;
    }

    // `count` more nodes named to the file as candidates, ids (`idHigh`, 1...).
    void NameCandidates(int32_t count, uint64_t idHigh) {
        auto* candidates = static_cast<CZnContainerObject*>(
            CZnContainerObject::FindOrCreateChild(file, CZnKadContactGroup_Candidate::GetThisClass()));
        for (int32_t i = 0; i < count; ++i) {
            ZnKadContactInfo info;
            info.contactId = UINT128(idHigh, uint64_t(i) + 1);
            auto* contact = static_cast<CZnKadContact*>(
                CZnContainerObject::CreateChild(CZnKadContact::GetThisClass(), false, candidates));
            contact->SetContactInfo(info);
        }
    }

    CZnFtServentGroup_MediaServer* MediaServerGroup() {
        auto* groups = DynamicDownCast<CZnFtBaseServentGroupGroup>(
            file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
        return groups ? DynamicDownCast<CZnFtServentGroup_MediaServer>(
                            groups->FindFirstChild(CZnFtServentGroup_MediaServer::GetThisClass(), true))
                      : nullptr;
    }
    int32_t MediaServers() {
        CZnFtServentGroup_MediaServer* servers = MediaServerGroup();
        return servers ? servers->GetCount() : 0;
    }

    platform::ManualClock clock{1000, kNowMs};
    platform::ScopedClock scopedClock{clock};
    DrawingTransceiver machine;
    CZnFtFile_WmsLiveStream* file = nullptr;
};

TEST_F(StartOnDemandCheck, APublisherKeepsExactlyOneMediaServerServent) {
    file->isOwned = 1;
    EXPECT_EQ(machine.RunLiveStream_CheckStartOnDemand(file), 0); // no source URL: nothing
    EXPECT_EQ(MediaServers(), 0);
    file->sourceUrl = u"http://127.0.0.1:8080/live.asf";
    machine.RunLiveStream_CheckStartOnDemand(file);
    ASSERT_EQ(MediaServers(), 1);
    auto* servent = DynamicDownCast<CZnFtServent_WindowsMediaServer>(MediaServerGroup()->GetFirstChild());
    ASSERT_NE(servent, nullptr);
    EXPECT_EQ(servent->type, SERVENT_TYPE_ACTIVE);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_REQUEST); // its attempts are built
    EXPECT_EQ(servent->attempts.size(), 2u);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 1);
    EXPECT_EQ(machine.draws, 0);
}

TEST_F(StartOnDemandCheck, AWatcherConnectsAtOnceWhileTheSwarmIsSmall) {
    Watch(20);
    clock.Advance(60'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 1);
    EXPECT_EQ(machine.draws, 0);
    EXPECT_EQ(file->sourceUrl, u"mms://media.example/live");
}

TEST_F(StartOnDemandCheck, NineteenAnnouncementsOfAHundredConnectOnlyOnALowDraw) {
    Watch(100);
    Announce(19);
    clock.Advance(60'000);
    machine.randoms = {42949673, 42949672};
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 1);
    EXPECT_EQ(MediaServers(), 0);
    EXPECT_TRUE(file->sourceUrl.empty());
    // The next draw comes 30 s after the last, not before.
    clock.Advance(29'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 1);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 2);
    EXPECT_EQ(file->onDemandShare.count, 2);
    EXPECT_EQ(MediaServers(), 1);
}

TEST_F(StartOnDemandCheck, SomeWatchersNeverConnect) {
    struct Case {
        const char* what;
        uint32_t hideSource;
        int32_t announcements;
        const char16_t* location;
        bool enabled;
    };
    const Case cases[] = {
        {"twenty announcements", 0, 20, u"mms://media.example/live", true},
        {"hidden source", 2, 0, u"mms://media.example/live", true},
        {"no source location", 0, 0, u"", true},
        {"connecting to media servers is off", 0, 0, u"mms://media.example/live", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file->DeleteAllChildren();
        Watch(100, c.location);
        CZnFileTransceiverThread::GetFileAlias(file)->AddSubAttribute(8, 64, 0, 1, 3600, Number(c.hideSource));
        Announce(c.announcements);
        machine.SetConnectingMediaServerEnabled(c.enabled);
        machine.randoms = {0, 0, 0};
        for (int32_t tick = 0; tick < 3; ++tick) {
            clock.Advance(60'000);
            machine.RunLiveStream_CheckStartOnDemand(file);
        }
        EXPECT_EQ(MediaServers(), 0);
        EXPECT_EQ(machine.draws, 0);
    }
    machine.SetConnectingMediaServerEnabled(true);
}

TEST_F(StartOnDemandCheck, TheResetOfALiveStreamForgetsTheDraws) {
    Watch(1000);
    Announce(10);
    clock.Advance(60'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    ASSERT_EQ(file->onDemandShare.count, 1);
    file->shareStartCount = 3;
    machine.ResetLiveStream(file);
    EXPECT_EQ(file->onDemandShare.count, 0);
    EXPECT_EQ(file->onDemandShare.lastTime, 0);
    EXPECT_EQ(file->shareStartCount, 0);
    // The next draw need not wait 30 s after the one before the reset.
    Announce(10);
    machine.randoms = {0};
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 2);
    EXPECT_EQ(MediaServers(), 1);
}

// The announcements a watcher counts are those its peers relayed to it, from
// nodes it is not connected to as well: they fill the count that holds it back.
TEST_F(StartOnDemandCheck, AnnouncementsRelayedByPeersGateTheWatcher) {
    struct Case {
        const char* what;
        int32_t announcements; // relayed by one peer, each from another source
        uint32_t hideSource;
        int32_t draws;         // under a draw that always passes
        int32_t mediaServers;
    };
    const Case cases[] = {
        {"no source yet", 0, 1, 0, 1},
        {"nineteen sources", 19, 1, 1, 1},
        {"twenty sources", 20, 1, 0, 0},
        {"thirty sources", 30, 1, 0, 0},
        {"hidden source", 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file->DeleteAllChildren();
        machine.draws = 0;
        Watch(c.announcements == 0 ? 10 : 100);
        CZnFileTransceiverThread::GetFileAlias(file)->AddSubAttribute(8, 64, 0, 1, 3600, Number(c.hideSource));
        auto* fileMessages = static_cast<CZnFtBaseMessageGroup*>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseMessageGroup::GetThisClass()));
        CZnFtBaseMessageGroup peerRecords;
        for (int32_t i = 0; i < c.announcements; ++i) {
            CZnParamMessage relayed;
            BuildMessageBody(relayed, P2P_MESSAGE_BODY_DATA, UINT128(7, uint64_t(i) + 1), kSourceAnnouncementKind,
                             290 - i, CZnParamMessage());
            ASSERT_EQ(TakeSwarmMessage(*fileMessages, peerRecords, relayed, true, false), 1);
        }
        EXPECT_EQ(CountSourceAnnouncements(fileMessages), c.announcements);
        machine.randoms = {0};
        clock.Advance(60'000);
        machine.RunLiveStream_CheckStartOnDemand(file);
        EXPECT_EQ(machine.draws, c.draws);
        EXPECT_EQ(MediaServers(), c.mediaServers);
    }
}

// A young watcher that is opening peers decides only once one of them has
// streamed to it, and then by the announcements the peer relayed; one that has
// no peer to wait for, or has run a minute, goes by the usual rules.
TEST_F(StartOnDemandCheck, AYoungWatcherHearsFromAPeerBeforeItConnectsToTheSource) {
    Watch(10);
    file->detailResults = 2;
    auto* groups = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
    auto* peers = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
    auto* peer = static_cast<CZnFtServent_ActivePeer*>(
        CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers));
    // Still negotiating: no decision.
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    // Streaming, but for less than a second: the peer's relay may not be in.
    peer->streamingStartTime = platform::Time64();
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    // The peer relayed twenty announcements: the watcher stays off the source.
    Announce(20);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    // Fewer sources than twenty: it connects.
    file->DeleteChild(FirstChildOf<CZnFtBaseMessageGroup>(file));
    Announce(5);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 1);

    // Candidates waiting and no peer yet: it waits too, but not past a minute.
    file->DeleteAllChildren();
    Watch(10);
    file->detailResults = 2;
    file->stateTime = platform::Time64();
    auto* candidates = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(file, CZnKadContactGroup_Candidate::GetThisClass()));
    CZnContainerObject::CreateChild(CZnKadContact::GetThisClass(), false, candidates);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    clock.Advance(60'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 1);

    // Its source search still out: it waits for the answer.
    file->DeleteAllChildren();
    Watch(10);
    file->detailResults = 2;
    file->stateTime = platform::Time64();
    file->currentSessionCounts[KAD_SESSION_SEARCH_SOURCE] = 1;
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    // The search found nobody: nothing to wait for, a young watcher goes by the
    // audience and the count.
    file->currentSessionCounts[KAD_SESSION_SEARCH_SOURCE] = 0;
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 1);
}

} // namespace
} // namespace trx_test

namespace trx_test {
namespace {

// A watcher that connects to the media server tells its peers at the next tick,
// not at the relay's next ten-second pass: an audience arriving within seconds
// counts the new source before it decides.
TEST_F(StartOnDemandCheck, AWatcherThatTakesTheSourceAnnouncesItAtTheNextTick) {
    Watch(10);
    CZnFileTransceiverThread::GetFileAlias(file)->AddSubAttribute(8, 64, 0, 1, 3600, Number(1));
    file->detailResults = 2;
    auto* groups = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
    auto* peers = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
    auto* peer = static_cast<CZnFtServent_ActivePeer*>(
        CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers));
    peer->streamingStartTime = platform::Time64();
    // The periodic relay has just run.
    machine.RunLiveStream_CheckRelayMessage(file);
    EXPECT_EQ(file->relayPass.count, 1);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckRelayMessage(file);
    EXPECT_EQ(file->relayPass.count, 1);

    machine.RunLiveStream_CheckStartOnDemand(file);
    ASSERT_EQ(MediaServers(), 1);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckRelayMessage(file);
    EXPECT_EQ(file->relayPass.count, 2);
    EXPECT_EQ(CountSourceAnnouncements(FirstChildOf<CZnFtBaseMessageGroup>(file)), 1);
    // Nothing new since: the relay waits for its period again.
    clock.Advance(1'000);
    machine.RunLiveStream_CheckRelayMessage(file);
    EXPECT_EQ(file->relayPass.count, 2);
    clock.Advance(10'000);
    machine.RunLiveStream_CheckRelayMessage(file);
    EXPECT_EQ(file->relayPass.count, 3);
}

} // namespace
} // namespace trx_test

namespace trx_test {
namespace {

// Watchers arriving together at a young channel: the Kad index counts only the
// sources that have stored themselves, but the swarm's own lists name its nodes.
// A young watcher that knows forty of them draws against that audience instead
// of connecting because Kad counted one source.
TEST_F(StartOnDemandCheck, AYoungWatcherWeighsTheSwarmItKnowsAgainstTheSource) {
    Watch(1);
    file->detailResults = 2;
    file->currentRoundSources = 1;
    AddStreamingPeer();
    Announce(5);
    struct Case {
        int32_t known; // nodes named as candidates besides the peer
        int32_t draws;
        int32_t mediaServers; // under a draw that never passes
    };
    for (const Case c : {Case{10, 0, 1}, Case{40, 1, 0}}) {
        if (auto* servers = MediaServerGroup())
            servers->DeleteAllChildren();
        file->onDemandShare = {};
        machine.draws = 0;
        if (auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(file))
            candidates->DeleteAllChildren();
        NameCandidates(c.known, 9);
        machine.RunLiveStream_CheckStartOnDemand(file);
        EXPECT_EQ(machine.draws, c.draws) << c.known;
        EXPECT_EQ(MediaServers(), c.mediaServers) << c.known;
    }
}

} // namespace
} // namespace trx_test

namespace trx_test {
namespace {

// Watchers arriving late at a young channel know the publisher alone from the
// Kad index, and their first peer's source list names the rest of the swarm.
// A watcher that decided once the peer streamed, before the list came, weighed
// the announcements against an audience of one and connected to the source
// outright. It now waits for the list (for a while: a peer may not answer).
TEST_F(StartOnDemandCheck, AYoungWatcherWaitsForItsPeersSourceList) {
    Watch(1);
    file->detailResults = 2;
    file->currentRoundSources = 1;
    Announce(17);
    CZnFtServent_ActivePeer* peer = AddStreamingPeer();
    peer->state = SERVENT_STATE_TRANSMIT_PROCESSING;
    auto* connections = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(peer, CZnFtBaseConnectionGroup::GetThisClass()));
    auto* connection = static_cast<CZnFtConnection_ShareStream*>(
        CZnContainerObject::CreateChild(CZnFtConnection_ShareStream::GetThisClass(), false, connections));
    connection->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
    connection->SetTransferPhase(TRANSFER_PHASE_STREAMING);
    connection->SetStreamingStep(STREAMING_STEP_STREAMING);
    connection->share.sourceListsAsked = 1;

    // Streaming, the list not yet in: no decision.
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 0);
    EXPECT_EQ(MediaServers(), 0);
    // The list names forty nodes: a draw against them, which fails.
    NameCandidates(40, 7);
    connection->share.sourceListsAsked = 0;
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 1);
    EXPECT_EQ(MediaServers(), 0);

    // A peer that never answers holds the watcher back only for a while.
    file->DeleteChild(FirstChildOf<CZnKadContactGroup_Candidate>(file));
    file->onDemandShare = {};
    machine.draws = 0;
    connection->share.sourceListsAsked = 1;
    clock.Advance(7'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(MediaServers(), 0);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckStartOnDemand(file);
    EXPECT_EQ(machine.draws, 0);
    EXPECT_EQ(MediaServers(), 1);
}

} // namespace
} // namespace trx_test
