// Swarm upkeep under the manual clock: the ageing of the alias and the contact
// lists, the candidates, how many active peers each contact gets, the staggered
// starts, and the run of every servent.
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TransceiverTestGlobal.h"
#include "core/ZnAppProfile.h"
#include "core/ZnKadContactInfo.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtCandidateTurns.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace trx_test {
namespace {

constexpr int64_t kNowMs = 1'800'000'000'000;
constexpr int64_t kNow = kNowMs / 1000;

ZnKadContactInfo Contact(uint64_t id, uint32_t age = 10, uint32_t ttl = 600) {
    ZnKadContactInfo record;
    record.contactId = UINT128(0, id);
    record.age = age;
    record.timeToLive = ttl;
    return record;
}

template <class C>
C* Make(CZnContainerObject* parent) {
    return static_cast<C*>(CZnContainerObject::CreateChild(C::GetThisClass(), false, parent));
}

template <class C>
C* Group(CZnContainerObject* parent) {
    return static_cast<C*>(CZnContainerObject::FindOrCreateChild(parent, C::GetThisClass()));
}

// A transceiver driven from the test thread; the connection machine is not run.
class UpkeepTransceiver : public CZnFileTransceiverThread {
public:
    int32_t RunConnectionState(CZnBaseConnection*) override { return 0; }
};

class Upkeep : public GlobalRunning {
protected:
    void SetUp() override {
        GlobalRunning::SetUp();
        file.command = FILE_COMMAND_STANDBY;
        file.state = FILE_STATE_RUNNING;
        file.slowPass = 1;
    }
    void TearDown() override {
        file.DeleteAllChildren();
        machine.DoGarbageCollect();
        GlobalRunning::TearDown();
    }

    CZnFtServentGroup_Peer* Peers() { return Group<CZnFtServentGroup_Peer>(Group<CZnFtBaseServentGroupGroup>(&file)); }
    CZnKadContactGroup_Candidate* Candidates() { return Group<CZnKadContactGroup_Candidate>(&file); }
    CZnKadContactGroup_Offline* Offline() { return Group<CZnKadContactGroup_Offline>(&file); }

    CZnFtServent_ActivePeer* AddActivePeer(const ZnKadContactInfo& record, int64_t contactTime = kNow) {
        auto* peer = Make<CZnFtServent_ActivePeer>(Peers());
        Make<CZnKadFileSource>(peer)->SetContactInfo(record);
        peer->contactTime = contactTime;
        return peer;
    }

    std::vector<CZnFtServent_ActivePeer*> ActivePeers() {
        std::vector<CZnFtServent_ActivePeer*> out;
        for (CZnObject* child = Peers()->GetFirstChild(); child; child = Peers()->GetNextChild(child))
            if (auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(child))
                out.push_back(peer);
        return out;
    }

    static const ZnKadContactInfo& RecordOf(CZnFtServent_ActivePeer* peer) {
        return static_cast<CZnKadContact*>(peer->FindFirstChild(CZnKadContact::GetThisClass(), true))->GetContactInfo();
    }

    platform::ManualClock clock{1000, kNowMs};
    platform::ScopedClock scopedClock{clock};
    UpkeepTransceiver machine;
    CZnFtFile_WmsLiveStream file;
};

TEST_F(Upkeep, ContactListsAgeByTheTimeSinceTheirLastPass) {
    struct Case {
        const char* what;
        uint32_t ttl;
        int64_t elapsed;
        bool kept;
        uint32_t age;
        uint32_t ttlAfter;
    };
    const Case cases[] = {
        {"loses the time", 600, 60, true, 70, 540},
        {"the time is cut to an hour", 7200, 86400, true, 3610, 3600},
        {"a time to live that runs out", 60, 60, false, 0, 0},
        {"no time has passed", 600, 0, true, 10, 600},
        {"the clock went back", 600, -30, true, 10, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool offline : {false, true}) {
            CZnKadContactGroup* group = offline ? static_cast<CZnKadContactGroup*>(Offline()) : Candidates();
            Make<CZnKadContact>(group)->SetContactInfo(Contact(5, 10, c.ttl));
            if (offline)
                machine.AgeOfflineContacts(&file, c.elapsed);
            else
                machine.AgeCandidateContacts(&file, c.elapsed);
            CZnKadContact* left = group->FindContact(UINT128(0, 5));
            ASSERT_EQ(left != nullptr, c.kept);
            if (left) {
                EXPECT_EQ(left->GetContactInfo().age, c.age);
                EXPECT_EQ(left->GetContactInfo().timeToLive, c.ttlAfter);
            }
            group->DeleteAllChildren();
        }
    }
    // An age claimed near the top of its range stays the oldest rather than
    // wrapping round to look fresh.
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(7, UINT32_MAX - 10, 600));
    machine.AgeCandidateContacts(&file, 60);
    EXPECT_EQ(Candidates()->FindContact(UINT128(0, 7))->GetContactInfo().age, UINT32_MAX);
    Candidates()->DeleteAllChildren();

    // An expired contact leaves the list at once: a new record of the same id is
    // a new candidate, not a refresh of one the collector is about to delete.
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(6, 500, 30));
    machine.AgeCandidateContacts(&file, 60);
    EXPECT_EQ(Candidates()->GetCount(), 0);
    EXPECT_TRUE(machine.AddCandidateContact(&file, Contact(6, 20)));
    machine.DoGarbageCollect();
    ASSERT_NE(Candidates()->FindContact(UINT128(0, 6)), nullptr);
    EXPECT_EQ(Candidates()->FindContact(UINT128(0, 6))->GetContactInfo().age, 20u);
}

TEST_F(Upkeep, ContactAgeingRunsOnTheSlowPassOnceAMinute) {
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(5, 10, 600));
    Make<CZnKadContact>(Offline())->SetContactInfo(Contact(6, 10, 600));
    file.slowPass = 0;
    EXPECT_EQ(machine.RunLiveStream_CheckIterateCandidateContact(&file), 0);
    EXPECT_EQ(file.candidateContactIteration.count, 0);
    file.slowPass = 1;
    EXPECT_EQ(machine.RunLiveStream_CheckIterateCandidateContact(&file), 1); // first pass: nothing to age
    EXPECT_EQ(machine.RunLiveStream_CheckIterateOfflineContact(&file), 1);
    clock.Advance(59'000);
    machine.RunLiveStream_CheckIterateCandidateContact(&file);
    machine.RunLiveStream_CheckIterateOfflineContact(&file);
    EXPECT_EQ(Candidates()->FindContact(UINT128(0, 5))->GetContactInfo().age, 10u);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckIterateCandidateContact(&file);
    machine.RunLiveStream_CheckIterateOfflineContact(&file);
    EXPECT_EQ(Candidates()->FindContact(UINT128(0, 5))->GetContactInfo().age, 70u);
    EXPECT_EQ(Offline()->FindContact(UINT128(0, 6))->GetContactInfo().timeToLive, 540u);
    EXPECT_EQ(file.candidateContactIteration.count, 2);
    EXPECT_EQ(file.offlineContactIteration.lastTime, kNow + 60);
}

TEST_F(Upkeep, TheAliasAgesFiveSecondsAfterTheLastSync) {
    auto* alias = CZnFileTransceiverThread::GetFileAlias(&file);
    CZnVariant audience;
    audience.SetUInt(40);
    ASSERT_TRUE(alias->AddSubAttribute(12, 32, 0, 100, 900, audience));
    file.lastSyncTime = kNow - 4;
    EXPECT_EQ(machine.RunLiveStream_CheckIterateAttribute(&file), 1);
    EXPECT_EQ(file.syncCount, 0);
    clock.Advance(1'000);
    machine.RunLiveStream_CheckIterateAttribute(&file);
    EXPECT_EQ(file.syncCount, 1);
    EXPECT_EQ(file.lastSyncTime, kNow + 1);
    EXPECT_EQ(alias->GetSubAttribute(12, false)->age, 105u);
    file.state = FILE_STATE_STOPPED;
    clock.Advance(10'000);
    EXPECT_EQ(machine.RunLiveStream_CheckIterateAttribute(&file), 0);
    EXPECT_EQ(file.syncCount, 1);
}

TEST_F(Upkeep, ActivePeersPerContactFallWithTheContactsKnown) {
    struct Case {
        int32_t activeIds;
        int32_t candidateIds;
        int32_t expected;
    };
    for (const Case& c : {Case{0, 0, 6}, Case{1, 2, 6}, Case{2, 2, 5}, Case{0, 6, 4}, Case{3, 5, 3},
                          Case{10, 9, 2}, Case{0, 20, 1}, Case{21, 0, 1}, Case{5, 16, 1}}) {
        SCOPED_TRACE(testing::Message() << c.activeIds << " + " << c.candidateIds);
        for (int32_t i = 0; i < c.activeIds; ++i) {
            AddActivePeer(Contact(100 + i));
            AddActivePeer(Contact(100 + i)); // two peers to one contact count once
        }
        for (int32_t i = 0; i < c.candidateIds; ++i)
            Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(200 + i));
        EXPECT_EQ(machine.GetActivePeersPerContact(&file), c.expected);
        Peers()->DeleteAllChildren();
        Candidates()->DeleteAllChildren();
    }
    // A candidate already open as an active peer counts once; one found
    // unreachable in the last five minutes does not count.
    for (int32_t i = 0; i < 3; ++i)
        AddActivePeer(Contact(300 + i));
    for (int32_t i = 0; i < 4; ++i)
        Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(300 + i));
    EXPECT_EQ(machine.GetActivePeersPerContact(&file), 5);
    auto* offline = Make<CZnKadContact_Offline>(Offline());
    offline->SetContactInfo(Contact(303));
    offline->SetOfflineTime(kNow - 299);
    EXPECT_EQ(machine.GetActivePeersPerContact(&file), 6);
    offline->SetOfflineTime(kNow - 300);
    EXPECT_EQ(machine.GetActivePeersPerContact(&file), 5);
}

TEST_F(Upkeep, ANewContactGetsStaggeredActivePeersAlternatingUdpAndTcp) {
    ASSERT_TRUE(machine.AddCandidateContact(&file, Contact(42, 30)));
    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 1);
    EXPECT_EQ(Candidates()->GetCount(), 0);
    const std::vector<CZnFtServent_ActivePeer*> peers = ActivePeers();
    ASSERT_EQ(peers.size(), 6u);
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(peers[i]->startDelayMs, int32_t(3000 * i));
        EXPECT_EQ(peers[i]->preferUdp, i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(peers[i]->type, SERVENT_TYPE_ACTIVE);
        EXPECT_EQ(peers[i]->contactTime, kNow);
        EXPECT_EQ(RecordOf(peers[i]).contactId, UINT128(0, 42));
        // The machine ran once: the first is due at once, the others wait.
        EXPECT_EQ(peers[i]->state, i == 0 ? SERVENT_STATE_START_REQUEST : SERVENT_STATE_QUEUED);
    }
    // The second waits its 3 s in the queue.
    clock.Advance(2'999);
    machine.RunLiveStream_CheckRunServent(&file);
    EXPECT_EQ(peers[1]->state, SERVENT_STATE_QUEUED);
    clock.Advance(1);
    machine.RunLiveStream_CheckRunServent(&file);
    EXPECT_EQ(peers[1]->state, SERVENT_STATE_START_REQUEST);
    EXPECT_EQ(peers[2]->state, SERVENT_STATE_QUEUED);
}

TEST_F(Upkeep, PeersOpenOnlyAsFarAsThePeerGroupHasRoom) {
    struct Case {
        const char* what;
        int32_t passive;
        int32_t active;
        size_t opened;
        bool keptAsCandidate;
    };
    const Case cases[] = {
        {"an empty group", 0, 0, 6, false},
        {"one place left in the group", 40, 59, 1, false},
        {"sixty active peers", 0, 60, 0, true},
        {"a hundred servents", 90, 10, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < c.passive; ++i)
            Make<CZnFtServent_PassivePeer>(Peers());
        for (int32_t i = 0; i < c.active; ++i)
            AddActivePeer(Contact(1000 + i));
        const size_t before = ActivePeers().size();
        int32_t more = -1;
        machine.StartActivePeersForContact(&file, Contact(42), 6, more);
        EXPECT_EQ(ActivePeers().size() - before, c.opened);
        EXPECT_EQ(more, c.keptAsCandidate ? 0 : 1);
        EXPECT_EQ(Candidates()->FindContact(UINT128(0, 42)) != nullptr, c.keptAsCandidate);
        Peers()->DeleteAllChildren();
        Candidates()->DeleteAllChildren();
    }
}

TEST_F(Upkeep, AContactWithActivePeersGetsOnlyTheRestAndItsFresherRecord) {
    CZnFtServent_ActivePeer* first = AddActivePeer(Contact(42, 100), kNow - 50);
    CZnFtServent_ActivePeer* second = AddActivePeer(Contact(42, 100), kNow);
    int32_t more = 1;
    // Stored 100 + 50 s since it was taken is older than 120: the first takes the
    // new record; the second (100 + 0) is fresher and keeps its own.
    EXPECT_EQ(machine.StartActivePeersForContact(&file, Contact(42, 120), 3, more), 1);
    EXPECT_EQ(RecordOf(first).age, 120u);
    EXPECT_EQ(first->contactTime, kNow);
    EXPECT_EQ(RecordOf(second).age, 100u);
    const std::vector<CZnFtServent_ActivePeer*> peers = ActivePeers();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[2]->startDelayMs, 0);
    EXPECT_EQ(peers[2]->preferUdp, 1); // the third to that contact: 2 + 0 is even
    // Three already and three wanted: nothing more.
    EXPECT_EQ(machine.StartActivePeersForContact(&file, Contact(42, 5), 3, more), 0);
    EXPECT_EQ(ActivePeers().size(), 3u);
}

// A contact that already connected to this node counts as connected: it gets
// only the rest of its share, and none once it holds the whole share, so two
// nodes of a large swarm keep one connection between them, not one each way.
TEST_F(Upkeep, AContactThatConnectedHereCountsAsConnected) {
    struct Case {
        const char* what;
        int32_t otherContacts; // further candidates, each known once
        int32_t passiveFromContact;
        size_t opened;         // active peers opened to the contact
    };
    const Case cases[] = {
        {"few contacts, none connected here", 0, 0, 6},
        {"few contacts, two connected here", 0, 2, 4},
        {"a large swarm, not connected here", 25, 0, 1},
        {"a large swarm, connected here", 25, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < c.passiveFromContact; ++i) {
            auto* passive = Make<CZnFtServent_PassivePeer>(Peers());
            Make<CZnKadFileSource>(passive)->SetContactInfo(Contact(42, 5));
        }
        for (int32_t i = 0; i < c.otherContacts; ++i)
            Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(500 + i));
        int32_t more = -1;
        machine.StartActivePeersForContact(&file, Contact(42), machine.GetActivePeersPerContact(&file), more);
        size_t opened = 0;
        for (CZnFtServent_ActivePeer* peer : ActivePeers())
            opened += RecordOf(peer).contactId == UINT128(0, 42) ? 1 : 0;
        EXPECT_EQ(opened, c.opened);
        Peers()->DeleteAllChildren();
        Candidates()->DeleteAllChildren();
    }
    // A passive peer's record is this node's view of how the contact came in; a
    // fresher candidate record does not overwrite it.
    auto* passive = Make<CZnFtServent_PassivePeer>(Peers());
    Make<CZnKadFileSource>(passive)->SetContactInfo(Contact(42, 500));
    int32_t more = -1;
    machine.StartActivePeersForContact(&file, Contact(42, 1), 6, more);
    EXPECT_EQ(static_cast<CZnKadContact*>(passive->FindFirstChild(CZnKadContact::GetThisClass(), true))
                  ->GetContactInfo()
                  .age,
              500u);
}

TEST_F(Upkeep, OwnAndZeroContactsAreDroppedNotPutBack) {
    ZnAppProfile& profile = GetAppProfile();
    ZnKadContactInfo saved;
    {
        const auto lock = profile.LockForWriting();
        saved = profile.GetLocalContact();
        profile.GetLocalContact().contactId = UINT128(0, 77);
    }
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(77));
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(0));
    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 1);
    EXPECT_TRUE(ActivePeers().empty());
    EXPECT_EQ(Candidates()->GetCount(), 0);
    const auto lock = profile.LockForWriting();
    profile.SetLocalContact(saved);
}

TEST_F(Upkeep, CandidatesWaitWhileThereIsNoRoom) {
    for (int32_t i = 0; i < 60; ++i)
        AddActivePeer(Contact(1000 + i));
    for (int32_t i = 0; i < 3; ++i)
        Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(50 + i));
    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 0);
    EXPECT_EQ(Candidates()->GetCount(), 3);
    EXPECT_EQ(ActivePeers().size(), 60u);
    EXPECT_FALSE(machine.AddCandidateContact(&file, Contact(0)));
}

// A full peer group takes a node it has no servent of in place of the newest
// second servent of the node that holds the most; never a node it already
// serves, and never when every node holds one servent only.
TEST_F(Upkeep, AFullGroupMakesWayForANewNodeByStoppingADuplicate) {
    auto streaming = [&](CZnFtServent_Peer* peer) {
        peer->state = SERVENT_STATE_TRANSMIT_PROCESSING;
        auto* connection = Make<CZnFtConnection_ShareStream>(Group<CZnFtBaseConnectionGroup>(peer));
        connection->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        connection->SetTransferPhase(TRANSFER_PHASE_STREAMING);
        connection->SetStreamingStep(STREAMING_STEP_STREAMING);
        return connection;
    };
    std::vector<CZnFtConnection_ShareStream*> connections;
    for (int32_t i = 0; i < 57; ++i)
        connections.push_back(streaming(AddActivePeer(Contact(1000 + i))));
    // Node 1001 holds three servents here, node 1002 two.
    CZnFtConnection_ShareStream* newest = nullptr;
    for (int32_t i = 0; i < 3; ++i) {
        CZnFtConnection_ShareStream* c = streaming(AddActivePeer(Contact(i < 2 ? 1001 : 1002)));
        newest = i == 1 ? c : newest;
    }
    ASSERT_EQ(ActivePeers().size(), 60u);
    // A node already served gets no room.
    EXPECT_FALSE(machine.StopDuplicatePeerFor(&file, UINT128(0, 1010), false));
    // No passive duplicate to give up for a passive newcomer.
    EXPECT_FALSE(machine.StopDuplicatePeerFor(&file, UINT128(0, 77), true));
    for (CZnFtConnection_ShareStream* c : connections)
        EXPECT_EQ(c->GetConnectionState(), CZnMasterConnection::STATE_CONNECTED);

    // A new candidate: the newest servent of node 1001 stops and the candidate
    // gets an active peer.
    Make<CZnKadContact>(Candidates())->SetContactInfo(Contact(77));
    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 1);
    EXPECT_EQ(newest->GetConnectionState(), CZnMasterConnection::STATE_STOP_REQUEST);
    EXPECT_EQ(Candidates()->GetCount(), 0);
    EXPECT_EQ(ActivePeers().size(), 61u);
    auto* opened = DynamicDownCast<CZnKadFileSource>(
        ActivePeers().back()->FindFirstChild(CZnKadFileSource::GetThisClass(), true));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetContactInfo().contactId, UINT128(0, 77));
}

// A peer that names many hosts at once gets only its share of the places, and
// the candidates queued behind its own are not held off: one Kad named (at the
// address it saw its publisher at) goes first, one another peer named gets its
// turn too.
TEST_F(Upkeep, OneNamersCandidatesLeaveOthersTheirTurn) {
    const auto hostKey = [](uint32_t v4) {
        return std::string{'\4', char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
    };
    const auto at = [](uint64_t id, uint32_t v4) {
        ZnKadContactInfo record = Contact(id);
        record.addresses.localIpv4.Add(v4);
        record.addresses.outerIpv4.Add(v4);
        record.addresses.localIpv4TcpPorts.Add(7000);
        return record;
    };
    const uint32_t flooder = 0x7F003F03, otherPeer = 0x7F003F09, publisher = 0x7F003E01;
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_TRUE(machine.AddCandidateContact(&file, at(1000 + i, 0x0A400000 + i), hostKey(flooder)));
    ASSERT_TRUE(machine.AddCandidateContact(&file, at(42, publisher), hostKey(publisher)));
    ASSERT_TRUE(machine.AddCandidateContact(&file, at(43, 0x7F003E02), hostKey(otherPeer)));

    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 1);
    std::vector<uint64_t> opened;
    for (CZnFtServent_ActivePeer* peer : ActivePeers())
        opened.push_back(RecordOf(peer).contactId.GetLow64());
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front(), 42u) << "Kad's candidate waits behind the peer's";
    EXPECT_EQ(std::count(opened.begin(), opened.end(), 43u), 1);
    EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [](uint64_t id) { return id >= 1000; }),
              CZnFtCandidateTurns::kNamerShare);
    EXPECT_EQ(Candidates()->GetCount(), 64 - CZnFtCandidateTurns::kNamerShare);

    // While those wait for an answer the peer gets no more places.
    EXPECT_EQ(machine.ConnectCandidateContacts(&file), 1);
    EXPECT_EQ(ActivePeers().size(), opened.size());
}

TEST_F(Upkeep, EveryServentOfEveryGroupRunsOnce) {
    file.sourceUrl = u"mms://media.example/live";
    auto* groups = Group<CZnFtBaseServentGroupGroup>(&file);
    auto* server = Make<CZnFtServent_WindowsMediaServer>(Group<CZnFtServentGroup_MediaServer>(groups));
    CZnFtServent_ActivePeer* peer = AddActivePeer(Contact(42));
    EXPECT_EQ(machine.RunLiveStream_CheckRunServent(&file), 0);
    EXPECT_EQ(server->state, SERVENT_STATE_TRANSMIT_REQUEST); // attempts built
    EXPECT_EQ(peer->state, SERVENT_STATE_START_REQUEST);
    // The checks with nothing to do report nothing.
    EXPECT_EQ(machine.RunLiveStream_CheckStartActivePeer(&file), 0);
    EXPECT_EQ(machine.RunLiveStream_CheckCollectGarbage(&file), 0);
    // A file that is not running: nothing runs.
    file.state = FILE_STATE_STOPPED;
    EXPECT_EQ(machine.RunLiveStream_CheckRunServent(&file), 0);
    EXPECT_EQ(server->state, SERVENT_STATE_TRANSMIT_REQUEST);
}

} // namespace
} // namespace trx_test
