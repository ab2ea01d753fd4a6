// The servent machine under the manual clock: media-server and active-peer
// starts, the connection per attempt, and every way a transmit can end.
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransceiverTestGlobal.h"
#include "core/ZnAppProfile.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "net/ZnPeerAttemptLedger.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnServentAttempts.h"
#include "transceiver/ZnServentRetryRules.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/protocols/ZnPeerProtocol.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"

namespace trx_test {
namespace {

// A transceiver driven from the test thread; the master machine of the
// servents' connections is only counted.
class ServentTransceiver : public CZnFileTransceiverThread {
public:
    int32_t RunConnectionState(CZnBaseConnection*) override
    {
        ++connectionRuns;
        return 0;
    }
    int32_t connectionRuns = 0;
};

class ServentMachine : public GlobalRunning {
protected:
    void TearDown() override
    {
        machine.DoGarbageCollect();
        GlobalRunning::TearDown();
    }

    CZnFtFile_WmsLiveStream* NewFile(const std::u16string& url)
    {
        auto* file = new CZnFtFile_WmsLiveStream;
        file->command = FILE_COMMAND_STANDBY;
        file->state = FILE_STATE_RUNNING;
        file->sourceUrl = url;
        file->AddRef();
        machine.GetFiles().AddChild(file);
        return file;
    }

    template <class Group, class Servent>
    Servent* AddServent(CZnFtFile_LiveStream* file)
    {
        auto* groups = DynamicDownCast<CZnContainerObject>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
        auto* group = DynamicDownCast<CZnContainerObject>(
            CZnContainerObject::FindOrCreateChild(groups, Group::GetThisClass()));
        return DynamicDownCast<Servent>(CZnContainerObject::CreateChild(Servent::GetThisClass(), false, group));
    }

    CZnFtServent_WindowsMediaServer* MediaServer(CZnFtFile_LiveStream* file)
    {
        return AddServent<CZnFtServentGroup_MediaServer, CZnFtServent_WindowsMediaServer>(file);
    }

    static std::vector<CZnFtConnection_Stream*> Connections(CZnFtBaseServent* servent)
    {
        std::vector<CZnFtConnection_Stream*> out;
        auto* group = DynamicDownCast<CZnFtBaseConnectionGroup>(
            servent->FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
        for (CZnObject* child = group ? group->GetFirstChild() : nullptr; child; child = group->GetNextChild(child))
            out.push_back(DynamicDownCast<CZnFtConnection_Stream>(child));
        return out;
    }

    // Ends the servent's transmit the way the engine does, and runs the machine.
    int32_t EndTransmit(CZnFtBaseServent* servent, int32_t type)
    {
        servent->transmitErrorType = type;
        servent->SetState(SERVENT_STATE_TRANSMIT_FAILED);
        return machine.RunServentState(servent);
    }

    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    ServentTransceiver machine;
};

TEST_F(ServentMachine, AMediaServerBuildsItsAttemptsAndConnectsToTheFirst)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    CZnFtServent_WindowsMediaServer* servent = MediaServer(file);
    EXPECT_EQ(machine.RunServentState(servent), 0);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_REQUEST);
    ASSERT_EQ(servent->attempts.size(), 4u);
    EXPECT_TRUE(Connections(servent).empty());

    EXPECT_EQ(machine.RunServentState(servent), 1);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    EXPECT_EQ(machine.connectionRuns, 1);
    const std::vector<CZnFtConnection_Stream*> connections = Connections(servent);
    ASSERT_EQ(connections.size(), 1u);
    CZnFtConnection_Stream* connection = connections[0];
    EXPECT_NE(DynamicDownCast<CZnFtConnection_SourceStream>(connection), nullptr);
    EXPECT_EQ(connection->GetStreamState().protocol, STREAM_PROTOCOL_RTSP);
    EXPECT_EQ(connection->m_connectionType, CZnMasterConnection::TYPE_ACTIVE);
    EXPECT_EQ(connection->m_transport, CZnMasterConnection::TRANSPORT_TCP);
    EXPECT_EQ(connection->m_connectTimeout, 15000);
    EXPECT_EQ(connection->m_remoteHost.GetString(), u"media.example");
    EXPECT_EQ(connection->m_remotePort, 554);
    EXPECT_EQ(connection->m_scramble, 0);
}

TEST_F(ServentMachine, UnusableSourceUrlsStopTheServent)
{
    for (const char16_t* url : {u"", u"mmsu://media.example/live", u"not a url"}) {
        CZnFtServent_WindowsMediaServer* servent = MediaServer(NewFile(url));
        machine.RunServentState(servent);
        EXPECT_EQ(servent->state, SERVENT_STATE_START_FAILED);
        machine.RunServentState(servent); // 6 -> 11
        machine.RunServentState(servent); // 11 -> 12
        machine.RunServentState(servent); // 12 -> 13
        machine.RunServentState(servent); // 13 -> 15, handed to removal
        EXPECT_EQ(servent->state, SERVENT_STATE_STOPPED);
    }
    EXPECT_GT(machine.DoGarbageCollect(), 0);
}

TEST_F(ServentMachine, OneStepAfterATransmitEnded)
{
    struct Case {
        const char* what;
        int32_t type;
        int32_t attemptIndex;
        int32_t redirects;
        bool twoSources;
        bool fileRunning;
        int32_t nextState;
        int32_t nextIndex;
    };
    const int32_t last = 3;
    const Case cases[] = {
        {"continue on a new connection", 1, 0, 0, false, true, SERVENT_STATE_TRANSMIT_REQUEST, 0},
        {"recoverable: the same attempt", 2, 1, 0, false, true, SERVENT_STATE_TRANSMIT_REQUEST, 1},
        {"unrecoverable: the next attempt", 3, 1, 0, false, true, SERVENT_STATE_TRANSMIT_REQUEST, 2},
        {"uncertain: the next attempt", 6, 0, 0, false, true, SERVENT_STATE_TRANSMIT_REQUEST, 1},
        {"last attempt: the next source", 3, last, 0, true, true, SERVENT_STATE_START_REQUEST, last},
        {"last attempt of the last source: a pause", 3, last, 0, false, true, SERVENT_STATE_TRANSMIT_FAILED, last},
        {"redirect: start again", 4, 2, 1, false, true, SERVENT_STATE_START_REQUEST, 2},
        {"too many redirects: a pause", 4, 0, kMaxServentRedirects + 1, true, true, SERVENT_STATE_TRANSMIT_FAILED, 0},
        {"terminated", 5, 0, 0, false, true, SERVENT_STATE_STOP_REQUEST, 0},
        {"file no longer running", 2, 0, 0, false, false, SERVENT_STATE_STOP_REQUEST, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
        if (c.twoSources)
            file->sourceGroups = {{u"mms://one.example/a", u"mms://two.example/b"}};
        file->redirectCount = c.redirects;
        if (!c.fileRunning)
            file->command = FILE_COMMAND_STOP;
        CZnFtServent_WindowsMediaServer* servent = MediaServer(file);
        ASSERT_TRUE(BuildMediaServerAttempts(file->sourceUrl, servent->attempts));
        servent->attemptIndex = c.attemptIndex;
        CZnContainerObject::CreateChild(CZnFtConnectionRecoveryHelperObject::GetThisClass(), false, servent);
        servent->transmitErrorType = c.type;
        servent->transmitErrorCode = 20021;
        servent->SetState(SERVENT_STATE_TRANSMIT_FAILED);
        machine.RunServentStateIter(servent);
        EXPECT_EQ(servent->state, c.nextState);
        EXPECT_EQ(servent->attemptIndex, c.nextIndex);
        // Only a continuation on a new connection keeps where to resume.
        EXPECT_EQ(servent->FindFirstChild(CZnFtConnectionRecoveryHelperObject::GetThisClass(), true) != nullptr,
                  c.type == 1 || !c.fileRunning);
        if (c.type == 4 && c.nextState == SERVENT_STATE_START_REQUEST) {
            EXPECT_EQ(servent->transmitErrorType, 0);
            EXPECT_EQ(servent->transmitErrorCode, 0);
        }
        if (c.twoSources && c.nextState == SERVENT_STATE_START_REQUEST) {
            EXPECT_EQ(GetCurrentSourceUrl(*file), u"mms://two.example/b");
        }
        // A start again rebuilds the attempts and begins with the first.
        if (c.nextState == SERVENT_STATE_START_REQUEST) {
            machine.RunServentState(servent);
            EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_REQUEST);
            EXPECT_EQ(servent->attemptIndex, 0);
        }
    }
}

TEST_F(ServentMachine, AfterEverythingFailedItStartsOverFromItsOwnSourceAfterAGrowingPause)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    file->sourceGroups = {{u"mms://mirror.example:1755/x"}};
    file->refererUrl = u"http://page.example/";
    file->redirectCount = 3;
    CZnFtServent_WindowsMediaServer* servent = MediaServer(file);
    auto* caches = DynamicDownCast<CZnContainerObject>(
        CZnContainerObject::CreateChild(CZnFtStreamCacheGroup_In::GetThisClass(), false, servent));
    machine.RunServentState(servent);
    ASSERT_EQ(servent->attempts.size(), 1u); // the mirror's single MMS attempt

    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        machine.RunServentState(servent); // connect
        CZnContainerObject::CreateChild(CZnFtStreamCacheGroup_In::GetThisClass(), false, caches);
        EXPECT_EQ(EndTransmit(servent, TRANSMIT_ERROR_TYPE_UNRECOVERABLE), 0);
        const int64_t pause = FreshStartPauseSeconds(round);
        clock.Advance(uint32_t(pause - 1) * 1000);
        EXPECT_EQ(machine.RunServentState(servent), 0);
        EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_FAILED);
        clock.Advance(1000);
        machine.RunServentState(servent);
        EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_REQUEST);
        EXPECT_EQ(file->redirectCount, 0);
        EXPECT_TRUE(file->sourceGroups.empty());
        EXPECT_TRUE(file->refererUrl.empty());
        EXPECT_EQ(caches->GetCount(), 0);
        EXPECT_EQ(servent->attempts.size(), 4u); // from the file's own URL
        // Every attempt of the own URL fails too.
        for (int32_t attempt = 0; attempt < 3; ++attempt) {
            machine.RunServentState(servent);
            EndTransmit(servent, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
        }
        machine.RunServentState(servent);
    }
    EXPECT_EQ(FreshStartPauseSeconds(0), 10);
    EXPECT_EQ(FreshStartPauseSeconds(20), 600);

    // A transmit that ran for a while clears the count.
    servent->transmitStartTime = platform::Time64() - kStableTransmitSeconds;
    EndTransmit(servent, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
    EXPECT_EQ(servent->freshStarts, 0);
}

TEST_F(ServentMachine, RecoverableEndsWaitLongerEachTimeAndThenMoveOn)
{
    CZnFtServent_WindowsMediaServer* servent = MediaServer(NewFile(u"mms://media.example/live"));
    machine.RunServentState(servent);
    machine.RunServentState(servent);
    for (int32_t retry = 1; retry <= kMaxRecoverableRetries; ++retry) {
        SCOPED_TRACE(retry);
        const int64_t pause = RecoverableRetryPauseSeconds(retry);
        EndTransmit(servent, TRANSMIT_ERROR_TYPE_RECOVERABLE);
        if (pause > 0) {
            EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_FAILED);
            clock.Advance(uint32_t(pause) * 1000);
            machine.RunServentState(servent);
        }
        EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_PROCESSING);
        EXPECT_EQ(servent->attemptIndex, 0);
    }
    EndTransmit(servent, TRANSMIT_ERROR_TYPE_RECOVERABLE);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    EXPECT_EQ(servent->attemptIndex, 1);
    EXPECT_EQ(servent->recoverableRetries, 0);
}

TEST_F(ServentMachine, ARedirectLoopEndsInAPauseNotASpin)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"http://media.example/live");
    CZnFtServent_WindowsMediaServer* servent = MediaServer(file);
    machine.RunServentState(servent);
    int32_t restarts = 0;
    for (int32_t i = 0; i < 20 && servent->state != SERVENT_STATE_TRANSMIT_FAILED; ++i) {
        machine.RunServentState(servent);
        // What a client does on a redirect: count it, replace the sources.
        ++file->redirectCount;
        file->ClearSources();
        file->sourceGroups = {{u"http://media.example/live"}};
        EndTransmit(servent, TRANSMIT_ERROR_TYPE_RESTART);
        restarts += servent->state == SERVENT_STATE_TRANSMIT_REQUEST;
    }
    EXPECT_EQ(restarts, kMaxServentRedirects);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_FAILED);
    clock.Advance(uint32_t(FreshStartPauseSeconds(0)) * 1000);
    machine.RunServentState(servent);
    EXPECT_EQ(servent->state, SERVENT_STATE_TRANSMIT_REQUEST);
    EXPECT_EQ(file->redirectCount, 0);
}

TEST(LiveStreamSources, TheCursorWalksEveryUrlOverEmptyGroupsAndClears)
{
    CZnFtFile_WmsLiveStream file;
    file.sourceUrl = u"mms://own.example/live";
    EXPECT_TRUE(file.IsCursorAtLastSource());
    EXPECT_FALSE(file.AdvanceSourceCursor());
    file.sourceGroups = {{u"a", u"b"}, {}, {u"c"}, {}};
    std::vector<std::u16string> walked{GetCurrentSourceUrl(file)};
    while (!file.IsCursorAtLastSource()) {
        ASSERT_TRUE(file.AdvanceSourceCursor());
        walked.push_back(GetCurrentSourceUrl(file));
    }
    EXPECT_EQ(walked, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_FALSE(file.AdvanceSourceCursor());
    file.ClearSources();
    EXPECT_EQ(GetCurrentSourceUrl(file), u"mms://own.example/live");
    EXPECT_EQ(file.sourceGroupIndex, 0);
    EXPECT_EQ(file.sourceUrlIndex, 0);
}

class ActivePeer : public ServentMachine {
protected:
    void SetUp() override
    {
        ServentMachine::SetUp();
        const CZnScopedLock lock = GetAppProfile().LockForWriting();
        savedContact = GetAppProfile().GetLocalContact();
        savedIpv4 = GetAppProfile().IsIpv4Available();
        ZnKadContactInfo own;
        own.addresses.outerIpv4.Add(kOwnOuter);
        GetAppProfile().SetLocalContact(own);
        GetAppProfile().SetIpv4Available(true);
    }
    void TearDown() override
    {
        {
            const CZnScopedLock lock = GetAppProfile().LockForWriting();
            GetAppProfile().SetLocalContact(savedContact);
            GetAppProfile().SetIpv4Available(savedIpv4);
        }
        ServentMachine::TearDown();
    }

    CZnFtServent_ActivePeer* NewPeer(CZnFtFile_LiveStream* file, uint32_t age)
    {
        auto* peer = AddServent<CZnFtServentGroup_Peer, CZnFtServent_ActivePeer>(file);
        auto* contact = DynamicDownCast<CZnKadContact>(
            CZnContainerObject::CreateChild(CZnKadContact::GetThisClass(), false, peer));
        ZnKadContactInfo record;
        record.contactId = UINT128(0, 77);
        record.age = age;
        record.timeToLive = 600;
        record.addresses.localIpv4.Add(0x0a000005);
        record.addresses.outerIpv4.Add(kOwnOuter);
        record.addresses.localIpv4TcpPorts.Add(7000);
        record.addresses.localIpv4UdpPorts.Add(7001);
        contact->SetContactInfo(record);
        return peer;
    }

    static CZnKadContact* ContactOf(CZnFtServent_ActivePeer* peer)
    {
        return static_cast<CZnKadContact*>(peer->FindFirstChild(CZnKadContact::GetThisClass(), true));
    }
    // A peer of contact `id` whose record names `addresses`.
    CZnFtServent_ActivePeer* NewPeerAt(CZnFtFile_LiveStream* file, const UINT128& id,
                                       const ZnKadContactAddresses& addresses)
    {
        CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
        ZnKadContactInfo& record = ContactOf(peer)->GetContactInfo();
        record.contactId = id;
        record.addresses = addresses;
        return peer;
    }
    // Source records of `file` as Kad's index hands them over, each filled in by
    // `fill` (index, record); how many the file then holds as candidates.
    template <typename Fill>
    int32_t InsertKadRecords(CZnFtFile_LiveStream* file, uint32_t count, Fill fill)
    {
        auto* request = new CZnParamMessageWithContactList;
        request->SetParamUInt(PARAM_FILE_HASH, file->GetObjectIndex());
        for (uint32_t i = 0; i < count; ++i) {
            ZnKadContactInfo& record = request->GetContacts().AddTail();
            record.timeToLive = 3600;
            fill(i, record);
        }
        const int32_t handle = GetMessageObjectTable().Store(request);
        EXPECT_GT(handle, 0);
        machine.OnInsertPeerListRequest(platform::WPARAM(handle));
        const auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(file);
        return candidates ? candidates->GetCount() : 0;
    }
    // Runs a new peer's machine until its attempt is under way or it stopped.
    void Start(CZnFtServent_ActivePeer* peer)
    {
        for (int32_t i = 0; i < 8 && peer->state != SERVENT_STATE_TRANSMIT_PROCESSING &&
                            peer->state < SERVENT_STATE_STOP_REQUEST;
             ++i)
            machine.RunServentState(peer);
    }
    // The attempt under way ends without an answer, as the engine ends it.
    void EndSilently(CZnFtServent_ActivePeer* peer)
    {
        ASSERT_FALSE(Connections(peer).empty());
        machine.RunConnection_StateStopSuccess(Connections(peer).back());
    }
    static bool RecordedOffline(CZnFtFile_LiveStream* file, const UINT128& id)
    {
        const auto* offline = DynamicDownCast<CZnKadContactGroup_Offline>(
            file->FindFirstChild(CZnKadContactGroup_Offline::GetThisClass(), true));
        return offline && offline->FindContact(id);
    }

    static constexpr uint32_t kOwnOuter = 0x50000001;
    ZnKadContactInfo savedContact;
    bool savedIpv4 = false;
};

TEST_F(ActivePeer, WaitsItsDelayTriesEachAttemptAndIsRecordedOfflineAfterTheLast)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
    peer->startDelayMs = 3000;
    machine.RunServentState(peer);
    EXPECT_EQ(peer->state, SERVENT_STATE_QUEUED);
    clock.Advance(2999);
    machine.RunServentState(peer);
    EXPECT_EQ(peer->state, SERVENT_STATE_QUEUED);
    clock.Advance(1);
    machine.RunServentState(peer);
    machine.RunServentState(peer);
    EXPECT_EQ(peer->state, SERVENT_STATE_TRANSMIT_REQUEST);
    ASSERT_EQ(peer->attempts.size(), 2u);
    EXPECT_EQ(peer->attempts[0].method, ATTEMPT_METHOD_SHARE_UDP); // same outer address: UDP first

    machine.RunServentState(peer);
    std::vector<CZnFtConnection_Stream*> connections = Connections(peer);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_NE(DynamicDownCast<CZnFtConnection_ShareStream>(connections[0]), nullptr);
    EXPECT_EQ(connections[0]->m_transport, CZnMasterConnection::TRANSPORT_UDP_STREAM);
    EXPECT_EQ(connections[0]->m_scramble, 1);
    EXPECT_EQ(connections[0]->GetStreamState().protocol, STREAM_PROTOCOL_SHARE);

    EndTransmit(peer, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
    EXPECT_EQ(peer->attemptIndex, 1);
    EXPECT_EQ(Connections(peer).back()->m_transport, CZnMasterConnection::TRANSPORT_TCP);
    EndTransmit(peer, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
    EXPECT_EQ(peer->state, SERVENT_STATE_STOP_PROCESSING);

    auto* offline = DynamicDownCast<CZnKadContactGroup_Offline>(
        file->FindFirstChild(CZnKadContactGroup_Offline::GetThisClass(), true));
    ASSERT_NE(offline, nullptr);
    auto* record = DynamicDownCast<CZnKadContact_Offline>(offline->FindContact(UINT128(0, 77)));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetContactInfo().timeToLive, 3600u);
    EXPECT_EQ(record->GetOfflineTime(), platform::Time64());

    // An older record of the same peer does not replace it; a fresher one does.
    for (const uint32_t age : {80u, 20u}) {
        CZnFtServent_ActivePeer* again = NewPeer(file, age);
        again->attempts = {ZnServentAddress(0x0a000005, 7000, ATTEMPT_METHOD_SHARE_TCP)};
        again->SetState(SERVENT_STATE_TRANSMIT_REQUEST);
        machine.RunServentState(again);
        EndTransmit(again, TRANSMIT_ERROR_TYPE_UNCERTAIN);
    }
    EXPECT_EQ(offline->GetCount(), 1);
    EXPECT_EQ(offline->FindContact(UINT128(0, 77))->GetContactInfo().age, 20u);
}

// A peer that answers the bind with "no room" is a node that is up and full:
// the servent ends there, without binding again over the node's other addresses
// and without taking the node for offline, and this node's peers to the same node
// still in their queue stand down. A bind that fails otherwise goes on to the
// next attempt and leaves the queued peers waiting.
TEST_F(ActivePeer, ARefusalForWantOfRoomEndsThePeerAndItsQueuedPeersToThatNode)
{
    struct Case {
        const char* what;
        int32_t code;
        bool ended;
    };
    for (const Case& c : {Case{"no room", P2P_RESULT_NO_ROOM, true},
                          Case{"channel not running", P2P_RESULT_NOT_RUNNING, false}}) {
        SCOPED_TRACE(c.what);
        CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
        CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
        for (int32_t i = 0; i < 8 && peer->state != SERVENT_STATE_TRANSMIT_PROCESSING; ++i)
            machine.RunServentState(peer);
        ASSERT_EQ(peer->state, SERVENT_STATE_TRANSMIT_PROCESSING);
        ASSERT_EQ(peer->attempts.size(), 2u);
        // Two more waiting in their queue: one to the same node, one to another.
        CZnFtServent_ActivePeer* sameNode = NewPeer(file, 50);
        CZnFtServent_ActivePeer* otherNode = NewPeer(file, 50);
        static_cast<CZnKadContact*>(otherNode->FindFirstChild(CZnKadContact::GetThisClass(), true))
            ->GetContactInfo()
            .contactId = UINT128(0, 78);
        for (CZnFtServent_ActivePeer* queued : {sameNode, otherNode}) {
            queued->startDelayMs = 3000;
            machine.RunServentState(queued);
            ASSERT_EQ(queued->state, SERVENT_STATE_QUEUED);
        }
        auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(Connections(peer).back());
        ASSERT_NE(connection, nullptr);
        // Connected, the bind sent, and the peer's answer in.
        connection->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1);
        CZnParamMessage answer;
        BuildP2pResult(answer, P2P_BIND_RESPONSE, c.code);
        ZnByteBuffer bytes;
        ASSERT_GT(CZnParamMessage::Encode(answer, bytes), 0);
        connection->AppendReceivedData(bytes.GetReadPointer(), int32_t(bytes.GetUnreadCount()));
        CZnPeerProtocol protocol(machine, machine, false);
        protocol.Negotiate(connection);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);

        // The engine ends the transmit once the failed connection has stopped.
        peer->SetState(SERVENT_STATE_TRANSMIT_FAILED);
        machine.RunServentState(peer);
        EXPECT_EQ(peer->attemptIndex, c.ended ? 0 : 1);
        EXPECT_EQ(peer->state, c.ended ? SERVENT_STATE_STOP_PROCESSING : SERVENT_STATE_TRANSMIT_PROCESSING);
        EXPECT_EQ(Connections(peer).size(), c.ended ? 1u : 2u);
        EXPECT_EQ(file->FindFirstChild(CZnKadContactGroup_Offline::GetThisClass(), true), nullptr);
        machine.RunServentState(sameNode);
        EXPECT_EQ(sameNode->state, c.ended ? SERVENT_STATE_STOP_PROCESSING : SERVENT_STATE_QUEUED);
        EXPECT_TRUE(Connections(sameNode).empty());
        machine.RunServentState(otherNode);
        EXPECT_EQ(otherNode->state, SERVENT_STATE_QUEUED);
    }
}

// A contact known alone gets several servents. While the first ones still
// connect, none of its addresses has answered yet, so the later ones find the
// host's attempts used up and stop untried: that says nothing of the contact,
// which must not be taken for offline while this node is connecting to it.
TEST_F(ActivePeer, ServentsHeldBackWhileOthersConnectDoNotTakeTheContactForOffline)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    std::vector<CZnFtServent_ActivePeer*> connecting;
    for (int32_t i = 0; i < CZnPeerAttemptLedger::kHostBurst; ++i) {
        CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
        for (int32_t step = 0; step < 8 && peer->state != SERVENT_STATE_TRANSMIT_PROCESSING; ++step)
            machine.RunServentState(peer);
        ASSERT_EQ(peer->state, SERVENT_STATE_TRANSMIT_PROCESSING) << i;
        connecting.push_back(peer);
    }
    CZnFtServent_ActivePeer* late = NewPeer(file, 50);
    for (int32_t step = 0; step < 8 && late->state < SERVENT_STATE_STOP_REQUEST; ++step)
        machine.RunServentState(late);
    EXPECT_GE(late->state, SERVENT_STATE_STOP_REQUEST);
    EXPECT_EQ(late->transmitErrorCode, kPeerAttemptHeldBack);
    EXPECT_TRUE(Connections(late).empty()) << "the ledger's bound holds";
    const auto* offline = DynamicDownCast<CZnKadContactGroup_Offline>(
        file->FindFirstChild(CZnKadContactGroup_Offline::GetThisClass(), true));
    EXPECT_TRUE(!offline || !offline->FindContact(UINT128(0, 77)));
    for (CZnFtServent_ActivePeer* peer : connecting)
        EXPECT_EQ(peer->state, SERVENT_STATE_TRANSMIT_PROCESSING);
}

// A file stop ends the peers still waiting their staggered start at once: none
// of them opens a connection while the stop runs, whatever time it takes.
TEST_F(ActivePeer, AFileStopEndsQueuedPeersWithoutConnecting)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    std::vector<CZnFtServent_ActivePeer*> queued;
    for (int32_t i = 0; i < 6; ++i) {
        CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
        ContactOf(peer)->GetContactInfo().contactId = UINT128(2, uint64_t(i));
        peer->startDelayMs = 3000 * i;
        Start(peer);
        if (i > 0)
            queued.push_back(peer);
    }
    for (CZnFtServent_ActivePeer* peer : queued)
        ASSERT_EQ(peer->state, SERVENT_STATE_QUEUED);
    file->command = FILE_COMMAND_STOP;
    machine.StopFileServents(file);
    for (int32_t second = 0; second < 20; ++second) {
        clock.Advance(1000);
        for (CZnFtServent_ActivePeer* peer : queued) {
            machine.RunServentState(peer);
            EXPECT_TRUE(Connections(peer).empty()) << "a queued peer connected during the stop";
        }
    }
    for (CZnFtServent_ActivePeer* peer : queued)
        EXPECT_GE(peer->state, SERVENT_STATE_STOP_REQUEST);
}

// Connections this node stops itself (a file stop) say nothing of the peer's
// address: the next servent to it tries it at once.
TEST_F(ActivePeer, AConnectionThisNodeStopsIsNotBookedAsUnanswered)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    CZnFtServent_ActivePeer* first = NewPeer(file, 50);
    Start(first);
    ASSERT_EQ(first->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    ASSERT_EQ(first->attemptIndex, 0);
    CZnFtConnection_Stream* connection = Connections(first).back();
    machine.StopFileServents(file);
    if (connection->GetConnectionState() == CZnMasterConnection::STATE_STOP_SUCCESS)
        machine.RunConnection_StateStopSuccess(connection);

    CZnFtServent_ActivePeer* next = NewPeer(file, 50);
    Start(next);
    EXPECT_EQ(next->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    EXPECT_EQ(next->attemptIndex, 0) << "the first address was taken for one that did not answer";
}

// A contact whose attempts went out and got no answer is down, even when the
// ledger held its last attempt back; one held back before any went out is not.
TEST_F(ActivePeer, AContactWhoseAttemptsFailedIsRecordedOfflineWhenItsLastIsHeldBack)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    CZnFtServent_ActivePeer* peer = NewPeer(file, 50);
    Start(peer);
    ASSERT_EQ(peer->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    // Servents of other contacts at the same host spend its attempts.
    for (int32_t i = 1; i < CZnPeerAttemptLedger::kHostBurst; ++i) {
        CZnFtServent_ActivePeer* other = NewPeer(file, 50);
        ContactOf(other)->GetContactInfo().contactId = UINT128(1, uint64_t(i));
        Start(other);
        ASSERT_EQ(other->state, SERVENT_STATE_TRANSMIT_PROCESSING) << i;
    }
    EndSilently(peer);
    EXPECT_GE(peer->state, SERVENT_STATE_STOP_REQUEST);
    EXPECT_EQ(peer->transmitErrorCode, kPeerAttemptHeldBack);
    EXPECT_TRUE(RecordedOffline(file, UINT128(0, 77)));
}

// The ledger's waits run on the monotonic clock: a calendar clock stepped back
// does not make them longer, nor one stepped forward end them.
TEST_F(ActivePeer, AttemptWaitsRunOnTheMonotonicClock)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    CZnFtServent_ActivePeer* first = NewPeer(file, 50);
    Start(first);
    ASSERT_EQ(first->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    EndSilently(first); // the first address waits 30 s; the servent goes on to the second

    clock.SetUnixTimeMs(clock.UnixTimeMs() + 3600 * 1000);
    CZnFtServent_ActivePeer* early = NewPeer(file, 50);
    ContactOf(early)->GetContactInfo().contactId = UINT128(1, 1);
    Start(early);
    EXPECT_NE(early->attemptIndex, 0) << "a calendar step ended the wait";

    clock.Advance(uint32_t(CZnPeerAttemptLedger::kFirstWaitMs));
    clock.SetUnixTimeMs(clock.UnixTimeMs() - 2 * 3600 * 1000);
    CZnFtServent_ActivePeer* late = NewPeer(file, 50);
    ContactOf(late)->GetContactInfo().contactId = UINT128(1, 2);
    Start(late);
    EXPECT_EQ(late->state, SERVENT_STATE_TRANSMIT_PROCESSING);
    EXPECT_EQ(late->attemptIndex, 0) << "a calendar stepped back held the wait";
}

// Kad's index keeps whatever addresses a publisher claims, beside the one it saw
// the publisher at (first of its outer addresses): only that one is vouched for,
// and the records count against the intake of that host as if it sent them.
TEST_F(ActivePeer, KadSourceRecordsVouchOnlyTheAddressKadSawAndPassTheIntake)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    ASSERT_NE(file->GetObjectIndex(), 0u);
    constexpr uint32_t kPublisher = 0x0a000009, kVictim = 0x0a00000a;
    const int32_t taken = InsertKadRecords(file, 100, [&](uint32_t i, ZnKadContactInfo& record) {
        record.contactId = UINT128(2, i + 1);
        record.addresses.outerIpv4.Add(kPublisher);
        record.addresses.outerIpv4UdpPorts.Add(6000);
        record.addresses.localIpv4.Add(kPublisher);
        record.addresses.localIpv4.Add(kVictim);
        record.addresses.localIpv4TcpPorts.Add(uint16_t(7100 + i));
    });
    EXPECT_EQ(taken, CZnFtCandidateIntake::kBurst) << "one publisher's intake";

    // The victim's ports the records claimed share its budget with ports others named.
    int32_t toVictim = 0;
    for (int32_t i = 0; i < 2 * CZnPeerAttemptLedger::kHostBurst; ++i) {
        ZnKadContactAddresses at;
        at.localIpv4.Add(kVictim);
        at.outerIpv4.Add(kVictim);
        at.localIpv4TcpPorts.Add(uint16_t(i % 2 == 0 ? 7100 + i : 8000 + i));
        CZnFtServent_ActivePeer* peer = NewPeerAt(file, UINT128(3, uint64_t(i + 1)), at);
        Start(peer);
        toVictim += peer->state == SERVENT_STATE_TRANSMIT_PROCESSING ? 1 : 0;
    }
    EXPECT_EQ(toVictim, CZnPeerAttemptLedger::kHostBurst);

    // The address Kad saw is tried although ports others named used up the
    // publisher's budget.
    for (int32_t i = 0; i < CZnPeerAttemptLedger::kHostBurst; ++i) {
        ZnKadContactAddresses at;
        at.localIpv4.Add(kPublisher);
        at.outerIpv4.Add(kPublisher);
        at.localIpv4TcpPorts.Add(uint16_t(9000 + i));
        Start(NewPeerAt(file, UINT128(4, uint64_t(i + 1)), at));
    }
    ZnKadContactAddresses seen;
    seen.localIpv4.Add(0x0a000063);
    seen.outerIpv4.Add(kPublisher);
    seen.outerIpv4UdpPorts.Add(6000);
    CZnFtServent_ActivePeer* publisher = NewPeerAt(file, UINT128(5, 1), seen);
    Start(publisher);
    EXPECT_EQ(publisher->state, SERVENT_STATE_TRANSMIT_PROCESSING);
}

// A record with outer addresses of both families does not say which one Kad
// saw its publisher at. A publisher seen over IPv6 that claims an IPv4 address
// in each record gets none of them vouched for, and its records count against
// its own intake whatever they claim.
TEST_F(ActivePeer, KadSourceRecordsNamingBothFamiliesVouchForNeither)
{
    CZnFtFile_WmsLiveStream* file = NewFile(u"mms://media.example/live");
    constexpr uint32_t kVictim = 0x0a00000a;
    const UINT128 publisher(0x20010db800000000ull, 9);
    const int32_t taken = InsertKadRecords(file, 100, [&](uint32_t i, ZnKadContactInfo& record) {
        record.contactId = UINT128(6, i + 1);
        record.addresses.outerIpv6.Add(publisher);
        record.addresses.outerIpv6UdpPorts.Add(6000);
        record.addresses.outerIpv4.Add(kVictim + i);
        record.addresses.outerIpv4UdpPorts.Add(6000);
    });
    EXPECT_EQ(taken, CZnFtCandidateIntake::kBurst) << "the publisher's own intake";

    // Ports others named use up the victim's budget; the claimed address then
    // waits like them.
    for (int32_t i = 0; i < CZnPeerAttemptLedger::kHostBurst; ++i) {
        ZnKadContactAddresses at;
        at.localIpv4.Add(kVictim);
        at.outerIpv4.Add(kVictim);
        at.localIpv4TcpPorts.Add(uint16_t(9000 + i));
        CZnFtServent_ActivePeer* peer = NewPeerAt(file, UINT128(7, uint64_t(i + 1)), at);
        Start(peer);
        ASSERT_EQ(peer->state, SERVENT_STATE_TRANSMIT_PROCESSING) << i;
    }
    ZnKadContactAddresses claimed;
    claimed.outerIpv4.Add(kVictim);
    claimed.outerIpv4UdpPorts.Add(6000);
    CZnFtServent_ActivePeer* victim = NewPeerAt(file, UINT128(8, 1), claimed);
    Start(victim);
    EXPECT_NE(victim->state, SERVENT_STATE_TRANSMIT_PROCESSING) << "the claimed address was vouched for";
}

TEST_F(ActivePeer, APeerWithoutItsRecordFailsItsStart)
{
    auto* peer = AddServent<CZnFtServentGroup_Peer, CZnFtServent_ActivePeer>(NewFile(u"mms://media.example/live"));
    machine.RunServentState(peer);
    machine.RunServentState(peer);
    EXPECT_EQ(peer->state, SERVENT_STATE_START_FAILED);
    EXPECT_TRUE(peer->attempts.empty());
}

} // namespace
} // namespace trx_test
