// Messages one Kad node handles per second: ping and boot requests arriving on a
// connection, decoded, answered from a routing table of 1,000 contacts and encoded
// as the comm pool would send them; and store requests of ten channels' details or
// keywords each, from 4,096 honest senders in turn, over 8,192 channels.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "platform/Clock.h"

namespace {

// Encodes every answer, as the send to the comm pool would, and keeps nothing.
class EncodingKadNet : public CZnKadNetThread {
public:
    // Only messages that encode to at least one byte are counted, and Handle reports that count as
    // its items. A request that the node drops without an answer therefore lowers the figure.
    // Returning true tells the caller that the send went through.
    bool SendParamMessage(CZnMasterConnection*, const CZnParamMessage& message, bool, bool) override {
        ZnByteBuffer bytes;
        CZnParamMessage::Encode(message, bytes);
        answered += bytes.GetUnreadCount() > 0;
        return true;
    }
    // Left empty because the benchmarks keep one connection on the stack and feed it again on each
    // iteration.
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

// Offers n contacts to the table, which may refuse some, so n is an upper bound on what it holds.
// The local contact must have its id first, since each distance is taken from it.
void FillTable(CZnKadNetThread& net, int n) {
    for (int i = 0; i < n; ++i) {
        // The table keeps a contact that it accepts; one that it refuses is still owned here and
        // is deleted.
        auto* contact = new CZnKadContact;
        // The multiplier is odd, so different i give different first halves, spread over the
        // 64-bit range by wrap-around: i = 1 gives 0x3C6EF372FE94F82A. Addresses run on from
        // 0x0A000000, so i = 999 gets 0x0A0003E7.
        ZnKadContactInfo info = Node(UINT128(0x9E3779B97F4A7C15ull * uint64_t(i + 1), uint64_t(i)), 0x0A000000u + uint32_t(i));
        UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
        contact->SetContactInfo(info);
        if (!net.GetRoutingTable().AttachContact(contact, ZnKadRecordOrigin::Self))
            delete contact;
    }
}

// Encodes one request up front and feeds the same bytes on each iteration, so the loop times
// decoding, handling and encoding the answer, but not building the request.
void Handle(benchmark::State& state, uint32_t kind) {
    EncodingKadNet net;
    net.GetLocalContact().GetContactInfo() = Node(UINT128(0x1000, 1), 0x7F000001);
    FillTable(net, 1000);
    CZnParamMessage request;
    request.SetParamUInt(PARAM_MESSAGE_KIND, kind);
    CZnParamMessage self;
    // The sender's contact is a message of its own, encoded first and then nested as a binary
    // parameter. Its address, 0x7F000005, is the one the connection gets as its remote address
    // below.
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
        // One whole request is put in before the handler runs, so each pass has exactly one new
        // message to take.
        connection.AppendReceivedData(wire.GetReadPointer(), wire.GetUnreadCount());
        net.RunConnection_StateConnected(&connection);
    }
    state.SetItemsProcessed(net.answered);
}

void BM_KadHandlePingRequest(benchmark::State& state) { Handle(state, CZnKadNetThread::KAD_PING_REQUEST); }
void BM_KadHandleBootRequest(benchmark::State& state) { Handle(state, CZnKadNetThread::KAD_BOOT_REQUEST); }

BENCHMARK(BM_KadHandlePingRequest);
BENCHMARK(BM_KadHandleBootRequest);

// --- stores ---

constexpr int kStoreSenders = 4096;
// Not a multiple of kRecordsPerStore, so the last block of channels wraps round to the first ones.
constexpr uint64_t kStoreChannels = 8192;
constexpr int kRecordsPerStore = 10;

// Appends one encoded record to values. Calling it repeatedly on one buffer builds the list of
// attributes, one record after another.
void AddValue(ZnByteBuffer& values, uint32_t index, const CZnVariant& value) {
    CZnParamMessage record;
    record.SetParamUInt(PARAM_ATTRIBUTE_INDEX, index);
    record.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, 1);
    record.SetParamUInt(PARAM_ATTRIBUTE_AGE, 30);
    record.SetParamUInt(PARAM_ATTRIBUTE_TTL, 86400);
    record.SetParam(PARAM_ATTRIBUTE_VALUE, value);
    CZnParamMessage::Encode(record, values);
}

CZnVariant Number(int32_t value) {
    CZnVariant variant;
    variant.SetInt(value);
    return variant;
}

// A channel's record as its publisher stores it: identity, texts and numbers.
void AddChannelRecord(ZnByteBuffer& payload, uint64_t channel, bool keyword) {
    // Each record uses this same word, so keyword stores for all channels carry one keyword id and
    // differ by file hash.
    const std::u16string word = u"music";
    CZnParamMessage record;
    if (keyword) {
        UINT128 id;
        ComputeKeywordId(id, word);
        record.SetParamString(PARAM_KEYWORD, word);
        record.SetParamUInt128(PARAM_KEYWORD_ID, id);
    }
    // The hash tells channels apart. The name can't, because its last letter repeats every 26
    // channels: 1 and 27 both end in B.
    record.SetParamUInt128(PARAM_FILE_HASH, UINT128(0xC4A7, channel));
    record.SetParamUInt(PARAM_FILE_KIND, 1);
    record.SetParamString(PARAM_NAME, u"Evening music channel " + std::u16string(1, char16_t(u'A' + channel % 26)));
    record.SetParamString(PARAM_OWNER_NAME, u"station-owner");
    ZnByteBuffer values;
    AddValue(values, 5, CZnVariant(std::u16string(u"music")));
    AddValue(values, 4, CZnVariant(std::u16string(u"Songs from the evening programme, live, with the news on the hour.")));
    AddValue(values, 11, CZnVariant(std::u16string(u"mms://media.example.net:1755/evening")));
    AddValue(values, 13, Number(4));
    AddValue(values, 12, Number(12));
    AddValue(values, 16, Number(128000));
    record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, values);
    CZnParamMessage::Encode(record, payload);
}

void HandleStores(benchmark::State& state, uint32_t kind) {
    EncodingKadNet net;
    net.GetLocalContact().GetContactInfo() = Node(UINT128(0x1000, 1), 0x7F000001);
    const bool keyword = kind == CZnKadNetThread::KAD_STORE_KEYWORD_REQUEST;
    // The requests, made before the clock runs: one per block of channels.
    std::vector<ZnByteBuffer> wires;
    // Makes 820 requests. The last starts at channel 8190 and holds 8190, 8191 and then 0 to 7, so
    // it is as full as the others.
    for (uint64_t first = 0; first < kStoreChannels; first += kRecordsPerStore) {
        ZnByteBuffer payload;
        for (int i = 0; i < kRecordsPerStore; ++i)
            AddChannelRecord(payload, (first + uint64_t(i)) % kStoreChannels, keyword);
        CZnParamMessage request;
        request.SetParamUInt(PARAM_MESSAGE_KIND, kind);
        request.SetParamUInt(PARAM_BUILD_NUMBER, CZnKadNetThread::kBuildNumber);
        request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
        wires.emplace_back();
        CZnParamMessage::Encode(request, wires.back());
    }
    CZnKadBaseConnection connection;
    connection.m_connectionType = CZnMasterConnection::TYPE_PASSIVE;
    connection.SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
    // Counts requests and picks both the block and the sender. With 820 blocks and 4,096 senders,
    // a returning sender brings another block: sender 0 sends block 0 at n = 0 and block 816 at n
    // = 4096.
    size_t n = 0;
    for (auto _ : state) {
        const ZnByteBuffer& wire = wires[n % wires.size()];
        // One connection stands in for all senders, so its address has to change before the
        // handler runs.
        connection.m_remoteAddress = MakeIpv4SockAddr(0x0A000000u + uint32_t(n % kStoreSenders), 4000);
        connection.AppendReceivedData(wire.GetReadPointer(), wire.GetUnreadCount());
        net.RunConnection_StateConnected(&connection);
        // The ageing pass, as its timer runs it every 15 s, here after every
        // 20,480 records: more than a busy node takes in that time.
        if (++n % 2048 == 0)
            net.AgeingPass(platform::Time64());
    }
    // Counts the records sent, whether or not the node kept them, unlike the ping and boot cases,
    // which count answers.
    state.SetItemsProcessed(int64_t(n) * kRecordsPerStore);
    state.counters["files"] = double(net.GetLocalIndex().GetFileIndex().GetCount());
    state.counters["keywords"] = double(net.GetLocalIndex().GetKeywordIndex().GetCount());
}

void BM_KadHandleStoreFileDetailRequest(benchmark::State& state) {
    HandleStores(state, CZnKadNetThread::KAD_STORE_FILE_DETAIL_REQUEST);
}
void BM_KadHandleStoreKeywordRequest(benchmark::State& state) {
    HandleStores(state, CZnKadNetThread::KAD_STORE_KEYWORD_REQUEST);
}

// Each sender comes back about twenty times, within its hourly share.
BENCHMARK(BM_KadHandleStoreFileDetailRequest)->Iterations(80000);
// The count is fixed because the library would otherwise choose its own, and more iterations would
// bring each sender back more often: 80,000 / 4,096 is about 19.5 visits.
BENCHMARK(BM_KadHandleStoreKeywordRequest)->Iterations(80000);

} // namespace
