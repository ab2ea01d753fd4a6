/*
 * Checks the texts that FillFileDetail produces for a file's detail and for its list of servents.
 * The fixture builds a file with one active peer, a TCP connection and a Kad contact, and pins the
 * clock so that ages and remaining times are fixed. Each test sets the peer's state, calls Fill to
 * run the transceiver over the file, and compares the columns of the resulting record. The state
 * decides whether the transfer counters appear at all.
 */
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include "FtTestStrings.h"
#include "core/ZnListedContainerObjectWithParamMessage.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadContact.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServentDetailGroupObject.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

// In seconds, like contactTime and stateTime below; the clock takes milliseconds, hence the factor
// of 1000 where it is built.
constexpr int64_t kNow = 1'800'000'000;

std::string Text(const CZnParamMessage& record, int32_t key) { return platform::Utf16ToUtf8(record.GetParamString(key)); }

class ConnectionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringsOnce();
        file.fileName = u"Channel";
        auto* groups = new CZnFtBaseServentGroupGroup;
        file.AddChild(groups);
        auto* peers = new CZnFtServentGroup_Peer;
        groups->AddChild(peers);
        peer = new CZnFtServent_ActivePeer;
        peer->type = SERVENT_TYPE_ACTIVE;
        peers->AddChild(peer);
        auto* connections = new CZnFtBaseConnectionGroup;
        peer->AddChild(connections);
        connection = new CZnFtConnection_Stream;
        connection->m_transport = 1;
        connection->m_remoteAddress = MakeIpv4SockAddr(0xC0A86464, 15800); // 192.168.100.100
        connections->AddChild(connection);
        auto* contact = new CZnKadContact;
        contact->GetContactInfo().contactId = UINT128(0x0123456789ABCDEFull, 0x0011223344556677ull);
        contact->GetContactInfo().age = 3600;
        contact->GetContactInfo().timeToLive = 7200;
        peer->AddChild(contact);
        peer->contactTime = kNow - 600;
        peer->stats.requestsSent = 12345;
        peer->stats.transferCapacity = 1500;
    }

    // Expects the file's detail object first and the servent group after it, and takes the group's
    // first record, that of the only peer. The message is returned by value because the container
    // ends with this call. If a part is absent, the expectation fails and an empty message keeps
    // the test running without a null access.
    CZnParamMessage Fill() {
        CZnListedContainerObjectWithParamMessage container;
        transceiver.FillFileDetail(&file, container);
        auto* detail = DynamicDownCast<CZnFtFileDetailObject>(container.GetFirstChild());
        auto* records = DynamicDownCast<CZnFtServentDetailGroupObject>(container.GetNextChild(detail));
        EXPECT_TRUE(detail && records);
        EXPECT_EQ(detail ? Text(detail->GetParamMessage(), PARAM_DISPLAY_NAME) : "", "Channel");
        auto* record = records ? DynamicDownCast<CZnListedContainerObjectWithParamMessage>(records->GetFirstChild())
                               : nullptr;
        return record ? record->GetParamMessage() : CZnParamMessage();
    }

    platform::ManualClock clock{1000, kNow * 1000};
    platform::ScopedClock scoped{clock};
    CZnFileTransceiverThread transceiver; // its thread never runs: the texts alone
    CZnFtFile_WmsLiveStream file;
    // Both pointers are borrowed: the objects hang in the tree below the file.
    CZnFtServent_ActivePeer* peer = nullptr;
    CZnFtConnection_Stream* connection = nullptr;
};

TEST_F(ConnectionListTest, AServentThatDoesNotTransmitShowsOnlyWhatItIs) {
    peer->SetState(SERVENT_STATE_START_PROCESSING);
    // Set after SetState, so the 45 seconds stand whatever SetState writes to the time.
    peer->stateTime = kNow - 45;
    const CZnParamMessage record = Fill();
    EXPECT_EQ(record.GetParamUInt(PARAM_FILE_NUMBER), peer->GetObjectIndex());
    EXPECT_EQ(Text(record, PARAM_SOCKET_ADDRESS), "192.168...");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_1), "Active Peer");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_2), "0123456789ABCDEF0011223344556677");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_3),
              platform::Utf16ToUtf8(CZnFtBaseServent::GetStateDisplayText(SERVENT_STATE_START_PROCESSING)) + " (45 s)");
    // Hours and minutes: 3600 + 600 = 4200 seconds is 70 minutes. The next column shows what is
    // left of the time to live, 7200 - 600 = 6600 seconds or 110 minutes.
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_25), "01:10"); // an hour old, received ten minutes ago
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_26), "01:50");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_20), "TCP");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_24), std::to_string(connection->GetObjectIndex()));
    // SetUp gave the peer 12345 requests and a capacity of 1500, yet these columns stay empty,
    // because the state decides and not the values.
    for (int32_t key : {PARAM_SERVENT_COLUMN_4, PARAM_SERVENT_COLUMN_5, PARAM_SERVENT_COLUMN_6,
                        PARAM_SERVENT_COLUMN_19, PARAM_SERVENT_COLUMN_22, PARAM_SERVENT_COLUMN_23})
        EXPECT_EQ(Text(record, key), "") << key;
}

TEST_F(ConnectionListTest, ATransmittingPeerShowsItsCounters) {
    peer->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    const CZnParamMessage record = Fill();
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_6), "12,345");
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_7), "");
    // The capacity of 1500 is divided by 1000 and shown with two decimals; a divisor of 1024 would
    // give 1.46.
    EXPECT_EQ(Text(record, PARAM_SERVENT_COLUMN_19), "1.50");
}

} // namespace
