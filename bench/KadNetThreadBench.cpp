// Messages one Kad node handles per second: ping and boot requests arriving on a
// connection, decoded, answered from a routing table of 1,000 contacts and encoded
// as the comm pool would send them.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"

namespace {

// Encodes every answer, as the send to the comm pool would, and keeps nothing.
class EncodingKadNet : public CZnKadNetThread {
public:
    bool SendParamMessage(CZnMasterConnection*, const CZnParamMessage& message, bool, bool) override {
        ZnByteBuffer bytes;
        CZnParamMessage::Encode(message, bytes);
        answered += bytes.GetUnreadCount() > 0;
        return true;
    }
    void CloseConnection(CZnMasterConnection*) override {}
    int64_t answered = 0;
};

ZnKadContactInfo Node(const UINT128& id, uint32_t ip) {
    ZnKadContactInfo info;
    info.contactId = id;
    info.timeToLive = 3600;
    info.addresses.outerIpv4.Add(ip);
    info.addresses.outerIpv4UdpPorts.Add(7000);
    return info;
}

void FillTable(CZnKadNetThread& net, int n) {
    for (int i = 0; i < n; ++i) {
        auto* contact = new CZnKadContact;
        ZnKadContactInfo info = Node(UINT128(0x9E3779B97F4A7C15ull * uint64_t(i + 1), uint64_t(i)), 0x0A000000u + uint32_t(i));
        UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
        contact->SetContactInfo(info);
        if (!net.GetRoutingTable().AttachContact(contact, ZnKadRecordOrigin::Self))
            delete contact;
    }
}

void Handle(benchmark::State& state, uint32_t kind) {
    EncodingKadNet net;
    net.GetLocalContact().GetContactInfo() = Node(UINT128(0x1000, 1), 0x7F000001);
    FillTable(net, 1000);
    CZnParamMessage request;
    request.SetParamUInt(PARAM_MESSAGE_KIND, kind);
    CZnParamMessage self;
    AddParameters_ContactInfo(self, Node(UINT128(7, 7), 0x7F000005));
    ZnByteBuffer selfBytes;
    CZnParamMessage::Encode(self, selfBytes);
    request.SetParamBinaryFromBuffer(PARAM_CONTACT, selfBytes);
    if (kind == CZnKadNetThread::KAD_BOOT_REQUEST) {
        request.SetParamUInt128(PARAM_TARGET_NODE_ID, UINT128(0x1000, 2));
        request.SetParamUInt(PARAM_MAX_CONTACTS, 100);
    }
    ZnByteBuffer wire;
    CZnParamMessage::Encode(request, wire);
    CZnKadBaseConnection connection;
    connection.m_connectionType = CZnMasterConnection::TYPE_PASSIVE;
    connection.m_remoteAddress = MakeIpv4SockAddr(0x7F000005, 4000);
    connection.SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
    for (auto _ : state) {
        connection.AppendReceivedData(wire.GetReadPointer(), wire.GetUnreadCount());
        net.RunConnection_StateConnected(&connection);
    }
    state.SetItemsProcessed(net.answered);
}

void BM_KadHandlePingRequest(benchmark::State& state) { Handle(state, CZnKadNetThread::KAD_PING_REQUEST); }
void BM_KadHandleBootRequest(benchmark::State& state) { Handle(state, CZnKadNetThread::KAD_BOOT_REQUEST); }

BENCHMARK(BM_KadHandlePingRequest);
BENCHMARK(BM_KadHandleBootRequest);

} // namespace
