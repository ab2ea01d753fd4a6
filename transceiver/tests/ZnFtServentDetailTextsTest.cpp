/*
 * Checks the short texts that describe a servent: its type, address, transport, status with
 * elapsed time, and the map of its packet groups. The built-in strings have to be loaded before
 * texts are asked for, which the fixture does for its tests and the first plain test does for
 * itself. Fixture tests hang connections or caches below a servent, change one property at a time
 * and compare the text again. Time comes from a manual clock, so elapsed times are exact.
 */
#include "transceiver/ZnFtServentDetailTexts.h"

#include <gtest/gtest.h>

#include "FtTestStrings.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnVariant.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// Up to 2 seconds the state stands alone; from 3 seconds the time is added, and from 60 on it is
// given in whole minutes, rounded down: 150 s gives "2 min".
TEST(ZnFtServentDetailTexts, StatusShowsHowLongItHasHeld) {
    LoadBuiltInStringsOnce();
    struct Case {
        int64_t seconds;
        const char* text;
    };
    for (const Case& c : {Case{0, "Init"}, Case{1, "Init"}, Case{2, "Init"}, Case{3, "Init (3 s)"},
                          Case{45, "Init (45 s)"}, Case{59, "Init (59 s)"}, Case{60, "Init (1 min)"},
                          Case{150, "Init (2 min)"}})
        EXPECT_EQ(U8(FormatStateWithElapsed(u"Init", c.seconds)), c.text) << c.seconds;
}

// The dots are added even when nothing was cut, as the five characters of "1.2.3" show.
TEST(ZnFtServentDetailTexts, TruncatedAddressesKeepSevenCharacters) {
    EXPECT_EQ(U8(TruncatePeerAddressText(u"192.168.100.200:80")), "192.168...");
    EXPECT_EQ(U8(TruncatePeerAddressText(u"1.2.3")), "1.2.3...");
}

class ServentTexts : public ::testing::Test {
protected:
    void SetUp() override { LoadBuiltInStringsOnce(); }

    // Builds the chain servent, connection group, stream connection, and returns the innermost
    // node so that a test can set its state or address.
    CZnFtConnection_Stream* Connect(CZnFtBaseServent& servent) {
        auto* connections = new CZnFtBaseConnectionGroup;
        servent.AddChild(connections);
        auto* connection = new CZnFtConnection_Stream;
        connections->AddChild(connection);
        return connection;
    }

    // The second value is in milliseconds and matches the 1'800'000'000 seconds the status test
    // uses as now; the two must be changed together.
    platform::ManualClock clock{1000, 1'800'000'000'000};
    // Declared after the clock it refers to, so it is destroyed first and never outlives it.
    platform::ScopedClock scoped{clock};
};

TEST_F(ServentTexts, TypesAndAddresses) {
    CZnFtServent_ActivePeer active;
    active.type = SERVENT_TYPE_ACTIVE;
    EXPECT_EQ(U8(GetServentTypeText(&active)), "Active Peer");
    EXPECT_EQ(U8(GetServentAddressText(&active)), "(inactive)");
    CZnFtConnection_Stream* connection = Connect(active);
    connection->m_remoteHost = CZnVariant(std::u16string(u"media.example"));
    connection->m_remotePort = 1755;
    EXPECT_EQ(U8(GetServentAddressText(&active)), "media.example:1755");
    connection->m_remoteHost.SetUInt(0x7F000001);
    EXPECT_EQ(U8(GetServentAddressText(&active)), "127.0.0.1:1755");
    connection->m_remoteAddress = MakeIpv4SockAddr(0x0A000002, 8080);
    EXPECT_EQ(U8(GetServentAddressText(&active)), "10.0.0.2:8080");

    CZnFtServent_PassivePeer passive;
    passive.type = SERVENT_TYPE_PASSIVE;
    EXPECT_EQ(U8(GetServentTypeText(&passive)), "Passive Peer");
    // With no connection, a passive peer shows an empty address where an active one shows
    // "(inactive)".
    EXPECT_EQ(U8(GetServentAddressText(&passive)), "");

    CZnFtServent_Broadcast audience;
    EXPECT_EQ(U8(GetServentTypeText(&audience)), "Audience");
    CZnFtServent_WindowsMediaServer server;
    EXPECT_EQ(U8(GetServentTypeText(&server)), "Media Server");
    EXPECT_EQ(U8(GetTransportText(3)), "UDP Stream");
    EXPECT_EQ(U8(GetTransportText(9)), "Unknown");
}

TEST_F(ServentTexts, StatusFollowsTheConnectionWhileTransmitting) {
    const int64_t now = 1'800'000'000;
    CZnFtServent_ActivePeer peer;
    peer.SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    // Set after SetState, so that the 45 seconds are what the status text sees. With no connection
    // yet, the servent's own state is shown.
    peer.stateTime = now - 45;
    EXPECT_EQ(U8(GetServentStatusText(&peer, now)), U8(CZnFtBaseServent::GetStateDisplayText(8)) + " (45 s)");
    CZnFtConnection_Stream* connection = Connect(peer);
    connection->SetConnectionState(CZnMasterConnection::STATE_CONNECT_WAIT);
    // The connection's text now replaces the servent's, without a time, since the clock has not
    // moved since the state was set.
    EXPECT_EQ(U8(GetServentStatusText(&peer, now)),
              U8(CZnMasterConnection::GetStateText(CZnMasterConnection::STATE_CONNECT_WAIT)));
    connection->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
    connection->SetTransferPhase(TRANSFER_PHASE_STREAMING);
    connection->SetStreamingStep(STREAMING_STEP_STREAMING);
    // The clock and the now argument move by the same 150 seconds; otherwise the elapsed time
    // would not come to 2 minutes.
    clock.Advance(150'000);
    EXPECT_EQ(U8(GetServentStatusText(&peer, now + 150)),
              U8(CZnFtConnection_Stream::GetStreamingStepDisplayText(STREAMING_STEP_STREAMING)) + " (2 min)");
}

TEST_F(ServentTexts, BlockMapOfThePeersOwnCache) {
    CZnFtStreamCache_In active;
    active.hashId = UINT128(1, 2);
    active.GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
    CZnFtServent_PassivePeer peer;
    auto* caches = new CZnFtStreamCacheGroup_In;
    peer.AddChild(caches);
    auto* own = new CZnFtStreamCache_In;
    own->hashId = active.hashId;
    own->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
    own->SetReady();
    own->firstSequence = 100;
    own->lastSequence = 108;
    caches->AddChild(own);
    const int32_t states[] = {PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_STATE_READY, PACKET_GROUP_STATE_REQUESTED,
                              PACKET_GROUP_STATE_ACCEPTED, PACKET_GROUP_STATE_DENIED, PACKET_GROUP_STATE_CANCELLED,
                              PACKET_GROUP_STATE_INCOMPLETE};
    // One group per state takes the sequences 100 to 106, while the cache runs on to 108. The
    // expected map has eight letters, one more than there are groups.
    for (int32_t i = 0; i < 7; ++i) {
        auto* group = new CZnFtStreamPacketGroup_In;
        group->SetSequence(100 + i);
        group->SetState(states[i]);
        own->GetPacketGroups()->AddChild(group);
    }
    EXPECT_EQ(U8(GetServentBufferMapText(&peer, &active)), ""); // not transmitting
    // Only the servent's state changes between the two calls, so the empty map before was due to
    // the state and not to the cache.
    peer.SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    EXPECT_EQ(U8(GetServentBufferMapText(&peer, &active)), "GCENRQBB");
}

} // namespace
