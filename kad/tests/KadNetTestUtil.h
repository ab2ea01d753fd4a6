#pragma once
// A Kad thread object that is not started: the tests hand it received bytes on a
// connection as the comm pool would and keep what it sends and which connections it
// closes. Helpers build the records other nodes send.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"

namespace kadnet_test {

class CapturingKadNet : public CZnKadNetThread {
public:
    bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool, bool) override {
        sent.push_back({connection, std::make_unique<CZnParamMessage>(message)});
        return true;
    }
    void CloseConnection(CZnMasterConnection* connection) override { closed.push_back(connection); }
    // The program's modules do not run in these tests; a test may let the self lookup start anyway.
    bool CanStartSelfLookup() override { return selfLookupAllowed; }
    bool selfLookupAllowed = false;

    struct Sent {
        CZnMasterConnection* connection;
        std::unique_ptr<CZnParamMessage> message;
    };
    std::vector<Sent> sent;
    std::vector<CZnMasterConnection*> closed;
};

inline UINT128 Id(uint64_t high, uint64_t low) { return UINT128(high, low); }

// A node's record with one outer IPv4 address and UDP port.
inline ZnKadContactInfo Contact(const UINT128& id, uint32_t ipv4, uint16_t port, uint32_t ttl = 3600,
                                uint32_t age = 0) {
    ZnKadContactInfo info;
    info.contactId = id;
    info.timeToLive = ttl;
    info.age = age;
    if (ipv4 != 0) {
        info.addresses.outerIpv4.Add(ipv4);
        info.addresses.outerIpv4UdpPorts.Add(port);
    }
    return info;
}

// Records back to back, as key 5, 13, 30 or 61 carry them.
inline ZnByteBuffer Records(const std::vector<ZnKadContactInfo>& contacts) {
    ZnByteBuffer bytes;
    for (const ZnKadContactInfo& info : contacts) {
        CZnParamMessage record;
        AddParameters_ContactInfo(record, info);
        CZnParamMessage::Encode(record, bytes);
    }
    return bytes;
}

inline std::vector<int32_t> KeysOf(const CZnParamMessage& message) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < message.GetCount(); ++i)
        keys.push_back(message.GetKeyAt(i));
    return keys;
}

inline std::string Hex(const ZnByteBuffer& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < bytes.GetUnreadCount(); ++i) {
        if (i)
            out += ' ';
        out += digits[bytes.GetReadPointer()[i] >> 4];
        out += digits[bytes.GetReadPointer()[i] & 15];
    }
    return out;
}

// One thread object with a known id and one passive connection from 127.0.0.5:4000.
class KadNetFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kPeerIp = 0x7F000005;
    static constexpr uint16_t kPeerPort = 4000;

    void SetUp() override {
        net.GetLocalContact().GetContactInfo() = Contact(Id(0x1000, 1), 0x7F000001, 5000);
        connection = NewConnection(kPeerIp, kPeerPort);
    }

    CZnKadBaseConnection* NewConnection(uint32_t ip, uint16_t port) {
        auto* c = new CZnKadBaseConnection;
        c->m_connectionType = CZnMasterConnection::TYPE_PASSIVE;
        c->m_remoteAddress = MakeIpv4SockAddr(ip, port);
        c->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        connections.emplace_back(c);
        return c;
    }

    // The message as bytes arriving on the connection; the decoding step runs.
    void Deliver(const CZnParamMessage& message, CZnKadBaseConnection* on = nullptr) {
        on = on ? on : connection;
        CZnParamMessage::Encode(message, on->m_receiveBuffer);
        on->m_receivedNewData = 1;
        net.RunConnection_StateConnected(on);
    }

    // A message from the peer with its own record under key 61.
    CZnParamMessage FromPeer(uint32_t kind, const ZnKadContactInfo& self) {
        CZnParamMessage message;
        message.SetParamUInt(PARAM_MESSAGE_KIND, kind);
        message.SetParamBinaryFromBuffer(PARAM_CONTACT, Records({self}));
        return message;
    }

    const CZnParamMessage* LastSent() const { return net.sent.empty() ? nullptr : net.sent.back().message.get(); }

    // Fills the table with `n` contacts of spread-out ids.
    void FillTable(int n) {
        for (int i = 0; i < n; ++i) {
            auto* contact = new CZnKadContact;
            ZnKadContactInfo info = Contact(Id(0x9E3779B97F4A7C15ull * uint64_t(i + 1), uint64_t(i)),
                                            0x0A000000u + uint32_t(i), 6000);
            UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
            contact->SetContactInfo(info);
            if (!net.GetRoutingTable().AttachContact(contact, ZnKadRecordOrigin::Self))
                delete contact;
        }
    }

    CapturingKadNet net;
    CZnKadBaseConnection* connection = nullptr;
    std::vector<std::unique_ptr<CZnKadBaseConnection>> connections;
};

} // namespace kadnet_test
