// Hostile Kad nodes on loopback addresses store records into a node process over
// the Kad protocol (reliable UDP, as every Kad node does): records far larger than
// any channel needs and more bytes than one address may leave, and then files from
// many addresses up to the node's bound on stored files. The node's resident memory
// and its node file stay within their bounds, a newcomer's record is still taken,
// and a SIGTERM afterwards stops the node promptly with the newcomer's record in
// its node file. The figures are printed on "measure:" lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostileFloods.h"
#include "NodeKad.h"
#include "NodeWatch.h"
#include "TestNode.h"
#include "core/ZnAppProfile.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadNodeFile.h"
#include "kad/ZnKadRoutingTable.h"
#include "kad/ZnKadStoreQuota.h"

namespace {

using namespace std::chrono_literals;
using node_test::Clock;
using node_test::ExpectPromptStopOnSigterm;
using node_test::Mib;
using node_test::NodeOptions;
using node_test::TestNode;
using std::chrono::milliseconds;
using K = CZnKadNetThread;

constexpr uint32_t kNode = 0x7F003E01; // 127.0.62.1
// The hostile hosts: 127.0.63.<n>; the newcomer is another host again.
constexpr uint32_t HostileHost(uint32_t n) { return 0x7F003F00u + n; }
constexpr uint32_t kNewcomer = 0x7F004001; // 127.0.64.1

// What one address may leave in the node's memory in a burst: what its rate lets
// through at once (2 MiB of records, twice that as wide text), and room for the
// allocator and for the buffers of the requests in flight. A sanitized build is
// given the room its allocator needs.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kMemoryBound = 48ll << 20;
#else
constexpr int64_t kMemoryBound = 20ll << 20;
#endif

void AddValue(ZnByteBuffer& values, uint32_t index, const CZnVariant& value) {
    CZnParamMessage record;
    record.SetParamUInt(PARAM_ATTRIBUTE_INDEX, index);
    record.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, 0);
    record.SetParamUInt(PARAM_ATTRIBUTE_AGE, 0);
    record.SetParamUInt(PARAM_ATTRIBUTE_TTL, 86400);
    record.SetParam(PARAM_ATTRIBUTE_VALUE, value);
    CZnParamMessage::Encode(record, values);
}

// A file detail store record: a registered channel `name` with a description of
// `descriptionChars` characters.
void AddDetailRecord(ZnByteBuffer& payload, const UINT128& hash, const std::u16string& name,
                     size_t descriptionChars) {
    ZnByteBuffer values;
    AddValue(values, 4, CZnVariant(std::u16string(descriptionChars, u'd')));
    CZnVariant registered;
    registered.SetInt(4);
    AddValue(values, 13, registered);
    CZnParamMessage record;
    record.SetParamUInt128(PARAM_FILE_HASH, hash);
    record.SetParamUInt(PARAM_FILE_KIND, 1);
    record.SetParamString(PARAM_NAME, name);
    record.SetParamString(PARAM_OWNER_NAME, u"flooder");
    record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, values);
    CZnParamMessage::Encode(record, payload);
}

// One store request from a loopback address of the test's choosing.
struct Store {
    uint32_t from = 0;
    ZnByteBuffer payload;
};

// How the node answered store requests: as stored, or as refused (a store that took
// no effect, which a storing node does not count and tries another node for).
struct Answers {
    std::atomic<size_t> stored{0};
    std::atomic<size_t> refused{0};
    // Per request, in order: 0 stored, 37 refused, -1 no answer.
    std::vector<int64_t> results;
};

// Hostile Kad nodes store into the node under test: each request on a Kad
// stream of its own, as a storing node opens one per store, up to `atOnce` of
// them at a time.
void StoreDetails(const std::vector<uint8_t>& node, const std::vector<Store>& stores, size_t atOnce, Answers& answers) {
    std::map<uint32_t, std::unique_ptr<UdpStreamTestNode>> hosts;
    for (const Store& store : stores) {
        std::unique_ptr<UdpStreamTestNode>& host = hosts[store.from];
        if (host)
            continue;
        UdpStreamTestNode::Options options;
        options.ipv4 = store.from;
        options.services = {};
        host = std::make_unique<UdpStreamTestNode>(options);
    }
    answers.results.assign(stores.size(), -1);
    for (size_t first = 0; first < stores.size(); first += atOnce) {
        std::vector<std::thread> requests;
        for (size_t i = first; i < std::min(stores.size(), first + atOnce); ++i)
            requests.emplace_back([&, i] {
                auto stream = node_test::UdpScriptedPeer::Connect(*hosts[stores[i].from], node, 10s,
                                                                  node_test::UdpScriptedPeer::kKadService);
                if (!stream)
                    return;
                CZnParamMessage request;
                request.SetParamUInt(PARAM_MESSAGE_KIND, K::KAD_STORE_FILE_DETAIL_REQUEST);
                request.SetParamUInt(PARAM_BUILD_NUMBER, K::kBuildNumber);
                request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, stores[i].payload);
                CZnParamMessage answer;
                if (!stream->Send(request) || !stream->Read(answer, 30s) ||
                    answer.GetParamUInt(PARAM_MESSAGE_KIND, true) != K::KAD_STORE_FILE_DETAIL_RESPONSE)
                    return;
                const uint32_t result = answer.GetParamUInt(PARAM_RESULT, true);
                answers.results[i] = result;
                ++(result == 0 ? answers.stored : answers.refused);
            });
        for (std::thread& request : requests)
            request.join();
    }
}

class KadStoreFlood : public ::testing::Test {
protected:
    void SetUp() override {
        // The sanitizers' quarantine of freed blocks kept small, so that the node's
        // memory is the program's own.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string quietQuarantine = "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                            (sanitizer ? ":" : "") + "quarantine_size_mb=4";
        ASSERT_TRUE(m_node.Start(m_data.Path(), NodeOptions{"127.0.62.1", "both", {}, {quietQuarantine}}))
            << m_node.Output();
        ASSERT_GT(m_node.UdpPort(), 0) << m_node.Output();
        m_target = MakeIpv4SockAddr(kNode, uint16_t(m_node.UdpPort()));
    }

    std::filesystem::path NodeFilePath() const { return m_data.Path() / "config" / "kn.dat"; }

    // The index the node left in its node file.
    void LoadNodeFileIndex(CZnKadLocalIndex& index) const {
        ZnAppProfile profile;
        CZnKadRoutingTable table;
        CZnKadBootHostList hosts;
        CZnKadNodeFile file{profile, table, index, hosts};
        ASSERT_EQ(file.Load(NodeFilePath().string(), GetKadComputerId(), u""), ZnRecordStoreReadResult::kLoaded);
    }

    // SIGTERM, within the stop's bound; the time it took.
    milliseconds StopNode() { return ExpectPromptStopOnSigterm(m_node, "Kad node, after the store flood,"); }

    TempFolder m_data;
    TestNode m_node;
    std::vector<uint8_t> m_target;
};

TEST_F(KadStoreFlood, OneAddressLeavesNoMoreThanItsShareInMemoryAndInTheNodeFile) {
    const int64_t baseline = node_test::ResidentBytes(m_node.Pid());
    ASSERT_GT(baseline, 0);
    node_test::PeakSampler sampler(m_node.Pid());
    std::vector<Store> stores;
    uint64_t next = 1;
    // A record of 3.8 MB, far beyond what any channel's details need.
    stores.push_back({HostileHost(1), {}});
    AddDetailRecord(stores.back().payload, UINT128(0xB16, next++), u"huge", 3800 << 10);
    // Records of 24 KiB each, a size a channel's details may have, many more than
    // one address may leave.
    for (int request = 0; request < 10; ++request) {
        stores.push_back({HostileHost(1), {}});
        for (int i = 0; i < 40; ++i)
            AddDetailRecord(stores.back().payload, UINT128(0xB16, next++), u"large", 24 << 10);
    }
    int64_t sent = 0;
    for (const Store& store : stores)
        sent += store.payload.GetUnreadCount();
    Answers answers;
    const auto started = Clock::now();
    StoreDetails(m_target, stores, 4, answers);
    // What the address's rate let through in the time the flood took: its burst and
    // what refilled meanwhile.
    const int64_t elapsedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    const int64_t rateBytes =
        CZnKadStoreQuota::kBurstBytes + elapsedMs * CZnKadStoreQuota::kBurstBytes / CZnKadStoreQuota::kRefillMs;
    // What one address may leave in the node file: that, and the node's own records.
    const int64_t nodeFileBound = rateBytes + (1ll << 20);
    // Every request is answered; the record far beyond any channel's size, and the
    // requests past the address's share, as refused.
    EXPECT_EQ(answers.stored + answers.refused, stores.size());
    EXPECT_EQ(answers.results[0], int64_t(K::kResultStoreRefused));
    EXPECT_GT(answers.stored, 0u);
    const int64_t peak = sampler.Stop();
    const int64_t after = node_test::ResidentBytes(m_node.Pid());
    const milliseconds stop = StopNode();
    std::error_code error;
    const auto nodeFileBytes = int64_t(std::filesystem::file_size(NodeFilePath(), error));
    ASSERT_FALSE(error) << NodeFilePath();
    std::printf("measure: one address sent %.1f MiB in %zu requests, %zu answered as stored, %zu as refused: RSS baseline %.1f MiB, peak %.1f MiB (+%.1f), after %.1f MiB "
                "(+%.1f); kn.dat %.2f MiB; flood %lld ms; stop on SIGTERM %lld ms\n",
                Mib(sent), stores.size(), answers.stored.load(), answers.refused.load(), Mib(baseline), Mib(peak), Mib(peak - baseline), Mib(after), Mib(after - baseline),
                Mib(nodeFileBytes), static_cast<long long>(elapsedMs), static_cast<long long>(stop.count()));
    std::fflush(stdout);
    EXPECT_LE(after - baseline, kMemoryBound + 2 * (rateBytes - CZnKadStoreQuota::kBurstBytes));
    EXPECT_LE(nodeFileBytes, nodeFileBound);
}

TEST_F(KadStoreFlood, ManyAddressesFillingTheStoreLeaveRoomForANewcomerAndTheStopPrompt) {
    // 60 addresses store 400 new files each, more than the node keeps.
    constexpr uint32_t kHosts = 60;
    constexpr uint64_t kFilesPerHost = 400;
    std::vector<Store> stores(kHosts);
    for (uint32_t host = 0; host < kHosts; ++host) {
        stores[host].from = HostileHost(10 + host);
        for (uint64_t i = 0; i < kFilesPerHost; ++i)
            AddDetailRecord(stores[host].payload, UINT128(0xF100D000 + host, i), u"flood", 16);
    }
    Answers flood;
    StoreDetails(m_target, stores, 15, flood);
    ASSERT_EQ(flood.stored + flood.refused, stores.size());
    // A node that comes later still gets its channel stored.
    const UINT128 newcomerHash(0x0E1C0E, 0x0E1C0E);
    std::vector<Store> newcomer(1);
    newcomer[0].from = kNewcomer;
    AddDetailRecord(newcomer[0].payload, newcomerHash, u"newcomer", 16);
    Answers taken;
    StoreDetails(m_target, newcomer, 1, taken);
    ASSERT_EQ(taken.stored, 1u);
    std::vector<std::string> answer;
    ASSERT_TRUE(m_node.Command("index " + newcomerHash.FormatAnsi(), &answer)) << m_node.Output();
    bool stored = false;
    for (const std::string& line : answer)
        stored = stored || line.rfind("index " + newcomerHash.FormatAnsi() + " newcomer flooder ", 0) == 0;
    EXPECT_TRUE(stored) << "the newcomer's record was refused";

    // The stop with a full store is prompt, and its node file holds what was stored.
    const milliseconds stop = StopNode();
    std::error_code error;
    const auto nodeFileBytes = int64_t(std::filesystem::file_size(NodeFilePath(), error));
    ASSERT_FALSE(error) << NodeFilePath();
    CZnKadLocalIndex index;
    ASSERT_NO_FATAL_FAILURE(LoadNodeFileIndex(index));
    const int32_t files = index.GetFileIndex().GetCount();
    std::printf("measure: %u addresses stored %llu files each: the node kept %d, the newcomer's %s; kn.dat %.2f MiB; "
                "stop on SIGTERM %lld ms\n",
                kHosts, static_cast<unsigned long long>(kFilesPerHost), files, stored ? "taken" : "refused",
                Mib(nodeFileBytes), static_cast<long long>(stop.count()));
    std::fflush(stdout);
    EXPECT_NE(index.GetFileIndex().FindOrCreateFile(newcomerHash, false), nullptr);
    EXPECT_LE(files, CZnKadStoreQuota::kDefaultMaxFiles);
}

// Whether the node's index holds an alias of the channel `hash`.
bool IndexHolds(TestNode& node, const std::string& hash) {
    std::vector<std::string> answer;
    if (!node.Command("index " + hash, &answer))
        return false;
    for (const std::string& line : answer)
        if (line.rfind("index " + hash + " ", 0) == 0)
            return true;
    return false;
}

// Waits, at most `wait`, until the node's index holds the channel `hash`.
bool WaitForIndex(TestNode& node, const std::string& hash, milliseconds wait) {
    for (const auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(500ms))
        if (IndexHolds(node, hash))
            return true;
    return IndexHolds(node, hash);
}

TEST_F(KadStoreFlood, FourAddressesAtTheRateBoundLeaveRoomForAPublishersNewChannels) {
    // A publisher and a watcher that know only the node; the publisher's first channel
    // is stored at the node, so that it holds more than a newcomer.
    const std::string boot = "udp://127.0.62.1:" + std::to_string(m_node.UdpPort());
    TempFolder publisherData, watcherData;
    TestNode publisher, watcher;
    ASSERT_TRUE(publisher.Start(publisherData.Path(), NodeOptions{"127.0.62.2", "udp", {"--kad-boot", boot}}))
        << publisher.Output();
    ASSERT_TRUE(watcher.Start(watcherData.Path(), NodeOptions{"127.0.62.3", "udp", {"--kad-boot", boot}}))
        << watcher.Output();
    ASSERT_TRUE(node_test::WaitForKad(publisher) && node_test::WaitForKad(watcher))
        << publisher.Output() << watcher.Output();
    // The media server need not answer: what is stored in Kad does not depend on it.
    const auto first = node_test::PublishSearchable(publisher, "mmsh://127.0.62.2:1/live", "Lighthouse_Radio",
                                                    "coast.example");
    ASSERT_TRUE(first) << publisher.Output();
    ASSERT_TRUE(WaitForIndex(m_node, first->hash, 60s)) << m_node.Output();

    // Four hostile addresses store new channels' details as fast as their rate lets
    // them: a burst, then a request a second, for two and a half minutes, long enough
    // for four addresses to fill the files of an index that let each hold half of it.
    constexpr uint32_t kHosts = 4;
    constexpr int kSeconds = 150;
    uint64_t next = 0;
    std::vector<size_t> stored(kHosts), refused(kHosts);
    std::vector<int> firstRefusal(kHosts, -1);
    size_t sent = 0;
    const auto started = Clock::now();
    for (int second = 0; second < kSeconds; ++second) {
        std::vector<Store> stores(kHosts);
        for (uint32_t host = 0; host < kHosts; ++host) {
            stores[host].from = HostileHost(100 + host);
            const int records = second == 0 ? CZnKadStoreQuota::kBurstRecords : 34;
            for (int i = 0; i < records; ++i, ++sent)
                AddDetailRecord(stores[host].payload, UINT128(0xF1000D00 + host, next++), u"flood", 16);
        }
        Answers answers;
        StoreDetails(m_target, stores, kHosts, answers);
        for (uint32_t host = 0; host < kHosts; ++host) {
            ++(answers.results[host] == 0 ? stored[host] : refused[host]);
            if (answers.results[host] != 0 && firstRefusal[host] < 0)
                firstRefusal[host] = second;
        }
        // Paced by the clock: the rate, not the test, decides what is taken.
        std::this_thread::sleep_until(started + std::chrono::seconds(second + 1));
    }
    const int64_t floodMs = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();

    // The publisher's new channels are stored at the node and the watcher finds them.
    int kept = 0;
    int found = 0;
    const char* const names[] = {"Beacon", "Lantern", "Signal"};
    for (int n = 0; n < 3; ++n) {
        const auto fresh = node_test::PublishSearchable(publisher, "mmsh://127.0.62.2:" + std::to_string(n + 2) + "/live",
                                                        std::string(names[n]) + "_Radio", "coast.example");
        ASSERT_TRUE(fresh) << publisher.Output();
        kept += WaitForIndex(m_node, fresh->hash, 60s);
        found += node_test::FindByKeyword(watcher, names[n], fresh->hash, 8).has_value();
    }
    const milliseconds stop = StopNode();
    CZnKadLocalIndex index;
    ASSERT_NO_FATAL_FAILURE(LoadNodeFileIndex(index));
    int32_t flooded = 0;
    for (uint32_t host = 0; host < kHosts; ++host)
        for (uint64_t n = 0; n < next; ++n)
            flooded += index.GetFileIndex().FindOrCreateFile(UINT128(0xF1000D00 + host, n), false) != nullptr;
    std::printf("measure: %u addresses stored %zu channel details at their rate bound for %d s:", kHosts, sent,
                kSeconds);
    for (uint32_t host = 0; host < kHosts; ++host)
        std::printf(" [address %u: %zu requests answered as stored, %zu as refused, first refusal at %d s]", host + 1,
                    stored[host], refused[host], firstRefusal[host]);
    std::printf("; the node kept %d of them, %d files in all; the publisher's 3 new channels: %d stored at the node, "
                "%d found by the watcher; stop on SIGTERM %lld ms\n",
                flooded, index.GetFileIndex().GetCount(), kept, found, static_cast<long long>(stop.count()));
    std::fflush(stdout);
    EXPECT_EQ(kept, 3) << "the publisher's new channels were refused";
    EXPECT_EQ(found, 3) << watcher.Output();
    // Each address holds at most its share of the files, and what its holding went
    // down by while it sent.
    const int64_t share = int64_t(CZnKadStoreQuota::kDefaultMaxFiles) * CZnKadStoreQuota::kFileSharePercent / 100;
    const int64_t drained = share * (floodMs + CZnKadStoreQuota::kHoldingDrainMs - 1) / CZnKadStoreQuota::kHoldingDrainMs;
    EXPECT_LE(flooded, int64_t(kHosts) * (share + drained));
}

} // namespace
