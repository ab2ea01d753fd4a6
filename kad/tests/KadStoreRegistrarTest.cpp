// A registrar's stores at the pace of its update queues against one node's store
// quota, beside a flood from one address: the registrar keeps every record at the
// node, the flood stays at its bound. Figures on "measure:" lines.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "KadNetTestUtil.h"

#include "core/ZnTextId.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadStoreQuota.h"
#include "platform/Clock.h"

using namespace kadnet_test;
using K = CZnKadNetThread;

namespace {

CZnVariant Int(int64_t value) {
    CZnVariant variant;
    variant.SetInt64(value);
    return variant;
}

// A registered channel as a registrar's database holds it, its values at the longest
// life a store gives them.
void MakeChannel(CZnKadFileAlias& alias, int n) {
    static const char16_t* genres[] = {u"jazz", u"news", u"rock", u"talk", u"sport", u"classic", u"pop", u"dance"};
    const std::string digits = std::to_string(n);
    const std::u16string number = std::u16string(4 - digits.size(), u'0') + std::u16string(digits.begin(), digits.end());
    const std::u16string genre = genres[n % 8];
    alias.fileHash = UINT128(0x5E61574A, uint64_t(n) + 1);
    alias.fileType = 1;
    alias.fileName = u"Station " + number + u" " + genre;
    alias.ownerName = u"registrar";
    constexpr uint32_t kTtl = CZnKadFileAlias::kMaxTtl;
    alias.AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, kTtl, Int(4));
    alias.AddSubAttribute(FILE_ATTR_NAME, 32, 0, 0, kTtl, CZnVariant(alias.fileName));
    alias.AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, kTtl, CZnVariant(genre));
    alias.AddSubAttribute(FILE_ATTR_DESCRIPTION, 32, 0, 0, kTtl,
                          CZnVariant(u"Station " + number + u": " + genre +
                                     u" around the clock, live shows every evening and the week's best on Sundays."));
    alias.AddSubAttribute(FILE_ATTR_KEYWORDS, 32, 0, 0, kTtl, CZnVariant(genre + u" live " + number));
    alias.AddSubAttribute(FILE_ATTR_AUTHOR, 32, 0, 0, kTtl, CZnVariant(std::u16string(u"Studio ") + number));
    alias.AddSubAttribute(FILE_ATTR_PUBLISHER_NAME, 32, 0, 0, kTtl, CZnVariant(std::u16string(u"Velmora Radio")));
    alias.AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 0, kTtl, Int(600));
    alias.AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, 0, kTtl, Int(3));
    alias.AddSubAttribute(FILE_ATTR_BITRATE, 32, 0, 0, kTtl, Int(128));
}

// A detail record of a new file whose description makes it about `bytes` long.
void AddHugeDetail(ZnByteBuffer& payload, const UINT128& hash, int64_t bytes) {
    CZnKadFileAlias alias;
    alias.fileHash = hash;
    alias.fileType = 1;
    alias.fileName = u"flood";
    alias.ownerName = u"flooder";
    alias.AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, CZnKadFileAlias::kMaxTtl, Int(4));
    alias.AddSubAttribute(FILE_ATTR_DESCRIPTION, 32, 0, 0, CZnKadFileAlias::kMaxTtl,
                          CZnVariant(std::u16string(size_t(bytes / 2), u'd')));
    CZnParamMessage record;
    AddParameters_FileInfo(record, alias, 0, true);
    CZnParamMessage::Encode(record, payload);
}

// A detail store record of the channel.
ZnByteBuffer DetailPayload(const CZnKadFileAlias& channel) {
    ZnByteBuffer payload;
    CZnParamMessage record;
    AddParameters_FileInfo(record, channel, 0, true);
    CZnParamMessage::Encode(record, payload);
    return payload;
}

// A keyword store record of the channel under `text`.
ZnByteBuffer KeywordPayload(const CZnKadFileAlias& channel, const std::u16string& text) {
    ZnByteBuffer payload;
    CZnParamMessage record;
    UINT128 id;
    ComputeKeywordId(id, text);
    record.SetParamString(PARAM_KEYWORD, text);
    record.SetParamUInt128(PARAM_KEYWORD_ID, id);
    AddParameters_FileInfo(record, channel, 0, true);
    CZnParamMessage::Encode(record, payload);
    return payload;
}

// The keywords a channel is stored under.
std::vector<std::u16string> KeywordsOf(const CZnKadFileAlias& channel) {
    ZnStringList list;
    ZnKeywordSeenSet seen;
    CZnKadLocalIndex::CollectFileKeywords(channel, list, seen, 0);
    std::vector<std::u16string> keywords;
    for (const std::u16string& keyword : list)
        keywords.push_back(keyword);
    return keywords;
}

class KadStoreRegistrar : public KadNetFixture {
protected:
    KadStoreRegistrar() : m_scoped(m_clock) {}

    struct Count {
        int64_t records = 0;
        int64_t requests = 0;
        int64_t refusedRequests = 0;
    };

    // One store request of `payload` from `ip`, counted.
    void Store(uint32_t kind, uint32_t ip, const ZnByteBuffer& payload, int32_t records, Count& count) {
        CZnParamMessage request = FromPeer(kind, Contact(Id(0x7E61, ip), ip, 4000));
        request.SetParamUInt(PARAM_BUILD_NUMBER, K::kBuildNumber);
        request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
        net.sent.clear();
        Deliver(request, NewConnection(ip, 4000));
        connections.pop_back();
        count.records += records;
        ++count.requests;
        if (!net.sent.empty() && net.sent.back().message->GetParamUInt(PARAM_RESULT) != 0)
            ++count.refusedRequests;
    }

    platform::ManualClock m_clock;
    platform::ScopedClock m_scoped;
};

TEST_F(KadStoreRegistrar, ARegistrarKeepsEveryRecordForAnHourWhileAFloodStaysAtItsBound) {
    // 1,000 registered channels. In a network of 10 nodes every node is among the
    // nearest of every key, so each one receives everything the registrar stores; this
    // node stands for each of them.
    constexpr int kChannels = 1000;
    constexpr uint32_t kRegistrar = 0x0A0A0001;
    std::vector<CZnKadFileAlias> channels(kChannels);
    std::vector<std::vector<std::u16string>> keywords(kChannels);
    size_t keywordRecords = 0;
    for (int n = 0; n < kChannels; ++n) {
        MakeChannel(channels[size_t(n)], n);
        keywords[size_t(n)] = KeywordsOf(channels[size_t(n)]);
        keywordRecords += keywords[size_t(n)].size();
    }
    const auto detail = [&](int n) { return DetailPayload(channels[size_t(n)]); };
    const auto keyword = [&](int n, const std::u16string& text) { return KeywordPayload(channels[size_t(n)], text); };

    // The update queues at their fastest: each starts two sessions every 2-second tick
    // (one a second), each session stores its channel's details, and the hot, managed
    // and keyword queues also its keywords ("list:top100" for the hot one), one store
    // per keyword. A pass over 1,000 channels takes longer than any queue's interval,
    // so every queue runs without a pause for the hour.
    struct Queue {
        const char* label;
        bool keywords;
        bool top100;
    };
    const Queue queues[] = {{"Hot", false, true},        {"Normal", false, false}, {"All", false, false},
                            {"Managed", true, false},    {"Keywords", true, false}};
    constexpr int kTicks = 3600 / 2;
    Count registrar;
    int next = 0;
    for (int tick = 0; tick < kTicks; ++tick, m_clock.Advance(2000)) {
        for (int session = 0; session < 2; ++session, ++next) {
            const int n = next % kChannels;
            for (const Queue& queue : queues) {
                Store(K::KAD_STORE_FILE_DETAIL_REQUEST, kRegistrar, detail(n), 1, registrar);
                if (queue.top100)
                    Store(K::KAD_STORE_KEYWORD_REQUEST, kRegistrar, keyword(n, u"list:top100"), 1, registrar);
                for (size_t k = 0; queue.keywords && k < keywords[size_t(n)].size(); ++k)
                    Store(K::KAD_STORE_KEYWORD_REQUEST, kRegistrar, keyword(n, keywords[size_t(n)][k]), 1, registrar);
            }
        }
    }
    // Kept: the channel's details in the file index, each of its keywords and the top
    // list holding it.
    CZnKadLocalIndex& index = net.GetLocalIndex();
    int64_t kept = 0;
    for (int n = 0; n < kChannels; ++n) {
        const CZnKadFileAlias& c = channels[size_t(n)];
        kept += index.GetFileIndex().FindOrCreateFileAlias(c.fileHash, c.fileType, c.fileName, c.ownerName, false) != nullptr;
        std::vector<std::u16string> texts = keywords[size_t(n)];
        texts.push_back(u"list:top100");
        for (const std::u16string& text : texts) {
            UINT128 id;
            ComputeKeywordId(id, text);
            CZnKadKeyword* entry = index.GetKeywordIndex().FindOrCreateKeyword(id, u"", false);
            CZnKadFileGroup* files = entry ? entry->GetFileGroup(false) : nullptr;
            kept += files && files->FindOrCreateFileAlias(c.fileHash, c.fileType, c.fileName, c.ownerName, false);
        }
    }
    const std::vector<uint8_t> from = MakeIpv4SockAddr(kRegistrar, 4000);
    const CZnKadStoreQuota& quota = net.GetStoreQuota();
    std::printf("measure: registrar of %d channels (%zu keyword records), queues for an hour: %lld records sent in "
                "%lld requests to this node, %lld distinct kept of %zu, %lld requests answered as refused; holding "
                "%.0f records of %d, %.2f MiB of %.2f MiB\n",
                kChannels, keywordRecords, static_cast<long long>(registrar.records),
                static_cast<long long>(registrar.requests), static_cast<long long>(kept),
                size_t(kChannels) * 2 + keywordRecords, static_cast<long long>(registrar.refusedRequests),
                quota.GetHeldRecords(from), quota.GetRecordsPerSender(), quota.GetHeldBytes(from) / 1048576.0,
                double(quota.GetBytesPerSender()) / 1048576.0);
    std::fflush(stdout);
    EXPECT_EQ(registrar.refusedRequests, 0);
    EXPECT_EQ(kept, int64_t(kChannels) * 2 + int64_t(keywordRecords));

    // A flood from one address: 30 records of 3.9 MB, then records at the size bound
    // for ten minutes at the most its rate lets through. The first are all refused, and
    // what the flood holds stays within its share, answered as refused beyond it.
    constexpr uint32_t kFlooder = 0x0B0B0001;
    Count flood;
    ZnByteBuffer huge;
    AddHugeDetail(huge, UINT128(0xF1, 0), 3900000);
    for (int i = 0; i < 30; ++i)
        Store(K::KAD_STORE_FILE_DETAIL_REQUEST, kFlooder, huge, 1, flood);
    EXPECT_EQ(flood.refusedRequests, 30);
    const std::vector<uint8_t> flooder = MakeIpv4SockAddr(kFlooder, 4000);
    EXPECT_EQ(quota.GetHeldBytes(flooder), 0);
    Count large;
    uint64_t hash = 1;
    for (int second = 0; second < 600; ++second, m_clock.Advance(1000)) {
        ZnByteBuffer payload;
        int32_t records = 0;
        for (; records < 2; ++records)
            AddHugeDetail(payload, UINT128(0xF2, hash++), CZnKadStoreQuota::kMaxRecordBytes - 1024);
        Store(K::KAD_STORE_FILE_DETAIL_REQUEST, kFlooder, payload, records, large);
    }
    std::printf("measure: one address flooding 30 records of 3.9 MB: %lld of %lld requests answered as refused; then "
                "%lld records of 63 KiB in ten minutes: %lld of %lld requests answered as refused, holding %.2f MiB "
                "of %.2f MiB\n",
                static_cast<long long>(flood.refusedRequests), static_cast<long long>(flood.requests),
                static_cast<long long>(large.records), static_cast<long long>(large.refusedRequests),
                static_cast<long long>(large.requests), quota.GetHeldBytes(flooder) / 1048576.0,
                double(quota.GetBytesPerSender()) / 1048576.0);
    std::fflush(stdout);
    EXPECT_LE(quota.GetHeldBytes(flooder), double(quota.GetBytesPerSender() + 2 * CZnKadStoreQuota::kMaxRecordBytes));
    EXPECT_GT(large.refusedRequests, 0);
    // The registrar still stores after the flood.
    Count after;
    Store(K::KAD_STORE_FILE_DETAIL_REQUEST, kRegistrar, detail(0), 1, after);
    EXPECT_EQ(after.refusedRequests, 0);
}

// Addresses storing new channels as fast as their rate lets them for a quarter of an
// hour, beside a registrar's 1,000 channels: the flood stays within what each address
// may hold and leaves room, and a publisher that already holds a few records gets its
// new channel stored and found at the end.
struct FloodCase {
    const char* name;
    uint32_t addresses;
    // Records per request at the size bound and of a few dozen bytes (new channels
    // with a short description): in the first second's burst, then in each second's.
    int32_t burstLarge;
    int32_t burstSmall;
    int32_t largePerSecond;
    int32_t smallPerSecond;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class KadStoreFloodBesideRegistrar : public KadStoreRegistrar, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(KadStoreFloodBesideRegistrar, AQuarterHourAtTheRateBoundLeavesRoomForAPublishersNewChannels) {
    const FloodCase& c = GetParam();
    constexpr int kChannels = 1000;
    constexpr int kPublished = 2;
    constexpr int kNew = 3;
    constexpr uint32_t kRegistrar = 0x0A0A0001;
    constexpr uint32_t kPublisher = 0x0C0C0001;
    // The registrar's channels, then the publisher's: two published before the flood,
    // three new ones at its end, each found by its number, a keyword of its own.
    std::vector<CZnKadFileAlias> channels(kChannels + kPublished + kNew);
    for (int n = 0; n < int(channels.size()); ++n) {
        MakeChannel(channels[size_t(n)], n);
        if (n >= kChannels) {
            channels[size_t(n)].fileHash = UINT128(0x9B1158E5, uint64_t(n));
            channels[size_t(n)].ownerName = u"publisher";
        }
    }
    const auto storeChannel = [&](uint32_t from, const CZnKadFileAlias& channel, Count& count) {
        Store(K::KAD_STORE_FILE_DETAIL_REQUEST, from, DetailPayload(channel), 1, count);
        for (const std::u16string& text : KeywordsOf(channel))
            Store(K::KAD_STORE_KEYWORD_REQUEST, from, KeywordPayload(channel, text), 1, count);
    };
    Count registrar;
    for (int n = 0; n < kChannels; ++n, m_clock.Advance(500))
        storeChannel(kRegistrar, channels[size_t(n)], registrar);
    Count publisher;
    for (int n = kChannels; n < kChannels + kPublished; ++n)
        storeChannel(kPublisher, channels[size_t(n)], publisher);
    ASSERT_EQ(registrar.refusedRequests + publisher.refusedRequests, 0);

    std::vector<Count> flood(c.addresses);
    std::vector<int> firstRefusal(c.addresses, -1);
    uint64_t hash = 1;
    for (int second = 0; second < 900; ++second, m_clock.Advance(1000)) {
        for (uint32_t a = 0; a < c.addresses; ++a) {
            ZnByteBuffer payload;
            const int32_t large = second == 0 ? c.burstLarge : c.largePerSecond;
            const int32_t records = large + (second == 0 ? c.burstSmall : c.smallPerSecond);
            for (int32_t i = 0; i < records; ++i)
                AddHugeDetail(payload, UINT128(0xF1000D00 + a, hash++),
                              i < large ? CZnKadStoreQuota::kMaxRecordBytes - 1024 : 64);
            const int64_t refusedBefore = flood[a].refusedRequests;
            Store(K::KAD_STORE_FILE_DETAIL_REQUEST, 0x0B0B0001 + a, payload, records, flood[a]);
            if (flood[a].refusedRequests > refusedBefore && firstRefusal[a] < 0)
                firstRefusal[a] = second;
        }
    }

    // The publisher's new channels are stored, details and keywords; the registrar's
    // channels are taken again.
    Count fresh;
    CZnKadLocalIndex& index = net.GetLocalIndex();
    int kept = 0;
    for (int n = kChannels + kPublished; n < int(channels.size()); ++n, m_clock.Advance(1000)) {
        const CZnKadFileAlias& added = channels[size_t(n)];
        storeChannel(kPublisher, added, fresh);
        const std::string digits = std::to_string(n);
        const std::u16string number(digits.begin(), digits.end());
        UINT128 numberId;
        ComputeKeywordId(numberId, number);
        ZnParamMessageList results;
        index.SearchFileByKeyword(results, numberId, number, 1000);
        bool found = false;
        for (const CZnParamMessage& result : results)
            found = found || result.GetParamUInt128(PARAM_FILE_HASH) == added.fileHash;
        kept += found && index.GetFileIndex().FindOrCreateFileAlias(added.fileHash, added.fileType, added.fileName,
                                                                    added.ownerName, false) != nullptr;
    }
    Count again;
    for (int n = 0; n < 20; ++n)
        storeChannel(kRegistrar, channels[size_t(n)], again);
    const CZnKadStoreQuota& quota = net.GetStoreQuota();
    std::printf("measure: %s, 15 minutes at the rate bound beside a registrar of %d channels:", c.name, kChannels);
    for (uint32_t a = 0; a < c.addresses; ++a) {
        const CZnKadStoreQuota::Holding held = quota.GetHolding(MakeIpv4SockAddr(0x0B0B0001 + a, 1));
        std::printf(" [address %u: %lld records sent, holds %.0f files, %.2f MiB, first refusal at %d s]", a + 1,
                    static_cast<long long>(flood[a].records), held.files, held.bytes / 1048576.0, firstRefusal[a]);
    }
    std::printf("; index %d files of %d, %.2f MiB of %.2f MiB; the publisher's %d new channels: %d stored and found, "
                "%lld of %lld requests refused; the registrar's stores again: %lld of %lld refused\n",
                index.GetFileIndex().GetCount(), quota.GetMaxFiles(), double(quota.GetStoredBytes()) / 1048576.0,
                double(quota.GetMaxStoredBytes()) / 1048576.0, kNew, kept,
                static_cast<long long>(fresh.refusedRequests), static_cast<long long>(fresh.requests),
                static_cast<long long>(again.refusedRequests), static_cast<long long>(again.requests));
    std::fflush(stdout);
    EXPECT_EQ(kept, kNew);
    EXPECT_EQ(fresh.refusedRequests, 0);
    EXPECT_EQ(again.refusedRequests, 0);
    for (uint32_t a = 0; a < c.addresses; ++a) {
        const CZnKadStoreQuota::Holding held = quota.GetHolding(MakeIpv4SockAddr(0x0B0B0001 + a, 1));
        EXPECT_LE(held.files, double(quota.GetFilesPerSender()));
        EXPECT_LE(held.bytes, double(quota.GetBytesPerSender()));
        EXPECT_GE(firstRefusal[a], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, KadStoreFloodBesideRegistrar,
    ::testing::Values(FloodCase{"one address, small new channels", 1, 0, 1000, 0, 34},
                      FloodCase{"four addresses, small new channels", 4, 0, 1000, 0, 34},
                      // Records at the size bound, and small ones to fill what gaps they leave.
                      FloodCase{"one address, records at the size bound", 1, 32, 0, 1, 8},
                      FloodCase{"four addresses, records at the size bound", 4, 32, 0, 1, 8}));

} // namespace
