// A running channel reaches out over real sockets: a peer handed to it through the
// insert-peer-list request becomes an active peer servent whose connection reaches
// the peer's address, and a published channel connects to its media server. A
// listening loopback socket stands for the far end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "PlayerServerFixture.h"
#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "platform/Utf.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace trx_test {
namespace {

constexpr uint32_t kLoopback = 0x7F000001; // host order, as contact records hold it

// A TCP socket listening on 127.0.0.1 at a free port.
class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener() {
        if (m_client >= 0)
            close(m_client);
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Whether a connection arrives within `wait`; it is held open until the end.
    bool Accept(std::chrono::milliseconds wait) {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, int(wait.count())) <= 0)
            return false;
        m_client = accept(m_fd, nullptr, nullptr);
        return m_client >= 0;
    }

private:
    int m_fd = -1;
    int m_client = -1;
    uint16_t m_port = 0;
};

// IPv4 marked available for the run, as the address watch does on a real machine.
class Ipv4Available {
public:
    Ipv4Available() {
        const auto lock = GetAppProfile().LockForWriting();
        m_saved = GetAppProfile().IsIpv4Available();
        GetAppProfile().SetIpv4Available(true);
    }
    ~Ipv4Available() {
        const auto lock = GetAppProfile().LockForWriting();
        GetAppProfile().SetIpv4Available(m_saved);
    }

private:
    bool m_saved = false;
};

using SwarmConnectsOut = PlayerServerFixture;

TEST_F(SwarmConnectsOut, InsertedPeersBecomeActivePeerServentsThatConnectToTheGivenAddress) {
    Ipv4Available ipv4;
    Listener peer;
    ASSERT_NE(peer.Port(), 0);
    uint32_t fileIndex = 0;
    ASSERT_TRUE(transceiver->RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(t.AddRunningFile());
        file->SetCommand(FILE_COMMAND_STANDBY);
        fileIndex = file->GetObjectIndex();
    }));
    ASSERT_NE(fileIndex, 0u);

    auto* request = new CZnParamMessageWithContactList;
    request->SetParamUInt(PARAM_FILE_HASH, fileIndex); // the file's object index in this request
    ZnKadContactInfo& record = request->GetContacts().AddTail();
    record.contactId = UINT128(0x1234, 0x5678);
    record.age = 30;
    record.timeToLive = 3600;
    record.addresses.localIpv4.Add(kLoopback);
    record.addresses.outerIpv4.Add(kLoopback);
    record.addresses.localIpv4TcpPorts.Add(peer.Port());
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(transceiver, MSG_INSERT_PEER_LIST_REQUEST, request));

    EXPECT_TRUE(peer.Accept(std::chrono::seconds(20)));

    int32_t activePeers = 0;
    int32_t transmitting = 0;
    bool sameContact = true;
    ASSERT_TRUE(transceiver->RunOn([&](PlayerServerTransceiver& t) {
        CZnFtBaseFile* file = t.FindFileByIndex(fileIndex);
        auto* groups = file ? DynamicDownCast<CZnFtBaseServentGroupGroup>(
                                  file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true))
                            : nullptr;
        auto* peers = groups ? DynamicDownCast<CZnFtServentGroup_Peer>(
                                   groups->FindFirstChild(CZnFtServentGroup_Peer::GetThisClass(), true))
                             : nullptr;
        for (CZnObject* child = peers ? peers->GetFirstChild() : nullptr; child; child = peers->GetNextChild(child)) {
            auto* active = DynamicDownCast<CZnFtServent_ActivePeer>(child);
            auto* contact = active ? DynamicDownCast<CZnKadContact>(
                                         active->FindFirstChild(CZnKadContact::GetThisClass(), true))
                                   : nullptr;
            if (!contact)
                continue;
            ++activePeers;
            transmitting += active->state == SERVENT_STATE_TRANSMIT_PROCESSING ? 1 : 0;
            sameContact = sameContact && contact->GetContactInfo().contactId == UINT128(0x1234, 0x5678);
        }
    }));
    // One contact known: six active peers to it, started 3 s apart.
    EXPECT_EQ(activePeers, 6);
    EXPECT_TRUE(sameContact);
    EXPECT_GE(transmitting, 1);
}

TEST_F(SwarmConnectsOut, APublishedChannelConnectsToItsMediaServer) {
    Listener server;
    ASSERT_NE(server.Port(), 0);
    const std::string path = "/live.asf";
    ASSERT_TRUE(transceiver->RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(t.AddRunningFile());
        file->isOwned = 1;
        file->sourceUrl = u"http://127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server.Port()) + path);
        file->SetCommand(FILE_COMMAND_STANDBY);
    }));
    // The media-server servent's first attempt (MMS over HTTP) reaches the source.
    EXPECT_TRUE(server.Accept(std::chrono::seconds(20)));
    int32_t servents = 0;
    ASSERT_TRUE(transceiver->RunOn([&](PlayerServerTransceiver& t) {
        for (CZnObject* child = t.GetFiles().GetFirstChild(); child; child = t.GetFiles().GetNextChild(child)) {
            auto* groups = DynamicDownCast<CZnFtBaseServentGroupGroup>(
                static_cast<CZnContainerObject*>(child)->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
            auto* servers = groups ? DynamicDownCast<CZnFtServentGroup_MediaServer>(groups->FindFirstChild(
                                         CZnFtServentGroup_MediaServer::GetThisClass(), true))
                                   : nullptr;
            servents += servers ? servers->GetCount() : 0;
        }
    }));
    EXPECT_EQ(servents, 1);
}

} // namespace
} // namespace trx_test
