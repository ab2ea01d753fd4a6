// The Kad thread object itself: its dispatcher, the address update from the comm
// pool and the ageing pass.
#include "KadNetTestUtil.h"

#include <set>

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadKeyword.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnParamMessageWithKadContactAddresses.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

using namespace kadnet_test;
using K = CZnKadNetThread;

namespace {

class KadNetThread : public KadNetFixture {
protected:
    bool Dispatch(uint32_t message, platform::WPARAM wParam) {
        platform::LRESULT result = 0;
        return net.ProcessWindowMessage(0, message, wParam, 0, result, 0);
    }
};

TEST_F(KadNetThread, CleanUpRequestsAreHandledWhateverTheirParameter) {
    FillTable(30);
    net.GetBootHosts().AddBootHostAddress(u"udp://boot.example:15801");
    ASSERT_GT(net.GetRoutingTable().CountContacts(), 0);
    EXPECT_TRUE(Dispatch(MSG_CLEANUP_HOSTS_REQUEST, 0xDEADBEEF));
    EXPECT_EQ(net.GetRoutingTable().CountContacts(), 0);
    EXPECT_EQ(net.GetBootHosts().GetCount(), 0);
    EXPECT_TRUE(Dispatch(MSG_CLEANUP_FILES_REQUEST, 0));
}

TEST_F(KadNetThread, TheCommPoolsAddressesBecomeTheLocalContactsAndTheProfiles) {
    auto reply = std::make_unique<CZnParamMessageWithKadContactAddresses>();
    reply->GetAddresses().localIpv4.Add(0x7F000009);
    reply->GetAddresses().localIpv4UdpPorts.Add(15850);
    net.GetLocalContact().GetContactInfo().age = 77;
    const int32_t handle = GetMessageObjectTable().Store(reply.release());
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(Dispatch(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE, platform::WPARAM(handle)));
    const ZnKadContactInfo& local = net.GetLocalContact().GetContactInfo();
    ASSERT_EQ(local.addresses.localIpv4.GetCount(), 1);
    EXPECT_EQ(local.addresses.localIpv4[0], 0x7F000009u);
    EXPECT_EQ(local.age, 0u);
    ZnAppProfile& profile = GetAppProfile();
    auto lock = profile.LockForReading();
    EXPECT_EQ(profile.GetLocalContact().addresses, local.addresses);
}

TEST_F(KadNetThread, TheAgeingPassCoversTheTimeSinceTheLastOneWithinBounds) {
    struct Case {
        const char* name;
        int64_t sinceLast;  // now minus the last pass
        bool kept;
        uint32_t ageAfter;
    };
    const Case cases[] = {
        {"clock set back", -500, true, 10},
        {"a normal pass", 15, true, 25},
        // Past 2^32 seconds a pass still counts as five years, not as what is left
        // after the 32-bit wrap.
        {"far into the future", int64_t(1) << 32 | 5, false, 0},
    };
    for (const Case& c : cases) {
        net.GetRoutingTable().RemoveAllContacts();
        auto* contact = new CZnKadContact;
        ZnKadContactInfo info = Contact(Id(0x7777, 1), 0x0A000001, 7000, 100000, 10);
        UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
        contact->SetContactInfo(info);
        ASSERT_EQ(net.GetRoutingTable().AttachContact(contact, ZnKadRecordOrigin::Self), 1);
        const int64_t now = 2000000000;
        net.SetLastAgeingTime(now - c.sinceLast);
        net.AgeingPass(now);
        EXPECT_EQ(net.GetLastAgeingTime(), now) << c.name;
        const CZnKadContact* after = net.GetRoutingTable().FindContact(Id(0x7777, 1));
        EXPECT_EQ(after != nullptr, c.kept) << c.name;
        if (after) {
            EXPECT_EQ(after->GetContactInfo().age, c.ageAfter) << c.name;
        }
    }
}

// "Dump Kad Buckets" of the diagnosis dialog: the routing table comes back as a
// tree in the dump answer to whoever asked; a body of another kind, or one with
// nobody to answer, is freed.
TEST_F(KadNetThread, TheBucketDumpAnswersWithTheTreeAndFreesWhatItCannotAnswer) {
    FillTable(30);
    platform::MSG msg{};
    platform::PeekMessageW(&msg, 0, 0, 0, 0); // this thread's queue
    auto post = [&](CZnParamMessage* body) {
        const int32_t handle = GetMessageObjectTable().Store(body);
        ASSERT_GT(handle, 0);
        EXPECT_TRUE(Dispatch(MSG_DUMP_KAD_BUCKETS_REQUEST, platform::WPARAM(handle)));
    };
    auto* request = new CZnParamMessageWithStringList;
    request->SetParamUInt(PARAM_REPLY_THREAD, platform::GetCurrentThreadId());
    request->SetParamString(PARAM_CLASS_NAME, u"CZnKadNetThread");
    post(request);
    ASSERT_TRUE(platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE));
    EXPECT_EQ(msg.message, platform::UINT(MSG_DUMP_DEBUG_INFO_RESPONSE));
    std::unique_ptr<CZnParamMessage> answer = TakeProtocolMessage(msg.wParam);
    auto* dump = dynamic_cast<CZnParamMessageWithStringList*>(answer.get());
    ASSERT_NE(dump, nullptr);
    std::vector<std::u16string> lines;
    for (const std::u16string& line : dump->GetLines())
        lines.push_back(line);
    const int32_t contacts = net.GetRoutingTable().CountContacts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find(platform::Utf8ToUtf16(", " + std::to_string(contacts) + " contacts")),
              std::u16string::npos)
        << platform::Utf16ToUtf8(lines.front());
    EXPECT_EQ(lines[1].rfind(u"[0:0] ", 0), 0u); // the root, then its children indented
    EXPECT_EQ(lines[2].rfind(u"  [1:", 0), 0u);
    int32_t contactLines = 0;
    for (const std::u16string& line : lines)
        contactLines += line.find(u" ttl 3600 age 0") != std::u16string::npos;
    EXPECT_EQ(contactLines, contacts);
    EXPECT_EQ(lines.back(), u"end of thread");

    // Nothing to answer to, or not a dump request: freed here, nothing sent.
    post(new CZnParamMessageWithStringList);
    post(new CZnParamMessage);
    EXPECT_FALSE(platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE));
    EXPECT_TRUE(Dispatch(MSG_DUMP_KAD_BUCKETS_REQUEST, 0));
}

// The ten-minute cache timer, while the program's modules run: the values of
// registered channels unused for five minutes go to the cache file, in the file index
// and under keywords alike; a channel in use keeps its values in memory, and an idle
// one gets them back on its next use.
TEST_F(KadNetThread, TheCacheTimerMovesIdleChannelsValuesToTheCacheFile) {
    platform::ManualClock clock(1000, platform::Time64() * 1000);
    platform::ScopedClock scoped(clock);
    TempFolder folder;
    CZnKadLocalIndex& index = net.GetLocalIndex();
    ASSERT_TRUE(index.GetCache().Create(platform::Utf8ToUtf16(folder.Path().string()), u""));
    CZnVariant registered;
    registered.SetUInt(4);
    auto channel = [&](CZnKadFileGroup& files, uint64_t hash) {
        CZnKadFileAlias* alias = files.FindOrCreateFileAlias(UINT128(hash, 1), 1, u"Channel", u"owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, registered);
        alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(u"Jazz"));
        index.GetCache().LoadFromCache_FileAlias(*alias);
        return alias;
    };
    CZnKadFileAlias* busy = channel(index.GetFileIndex(), 1);
    CZnKadFileAlias* idle = channel(index.GetFileIndex(), 2);
    UINT128 jazz;
    ComputeKeywordId(jazz, u"jazz");
    CZnKadFileAlias* idleUnderKeyword =
        channel(*index.GetKeywordIndex().FindOrCreateKeyword(jazz, u"jazz", true)->GetFileGroup(true), 3);
    for (int minute = 0; minute < 10; ++minute) {
        clock.Advance(60 * 1000);
        index.GetCache().LoadFromCache_FileAlias(*busy);
    }

    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    ASSERT_TRUE(global.Start());
    bool handled = true;
    net.OnTimer(platform::WM_TIMER, CZnKadNetThread::TIMER_SAVE_CACHE, 0, handled);
    EXPECT_TRUE(global.PrepareQuit() && global.Quit());

    EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*busy));
    EXPECT_TRUE(busy->HasAttributes());
    for (CZnKadFileAlias* alias : {idle, idleUnderKeyword}) {
        EXPECT_FALSE(CZnKadAliasCache::IsLoaded_FileAlias(*alias));
        EXPECT_FALSE(alias->HasAttributes());
    }
    EXPECT_TRUE(index.GetCache().LoadFromCache_FileAlias(*idle));
    EXPECT_EQ(idle->GetAttributeInt(FILE_ATTR_STATUS, true), 4);
    index.GetCache().Close();
}

TEST_F(KadNetThread, EveryKindHasItsOwnCounter) {
    std::set<int32_t> seen;
    for (uint32_t kind = 256; kind <= 293; ++kind) {
        const int32_t index = K::MessageCounterIndex(kind);
        if (index < 0)
            continue;
        EXPECT_LT(index, K::kMessageCounterCount);
        EXPECT_TRUE(seen.insert(index).second) << kind;
    }
    EXPECT_EQ(int32_t(seen.size()), K::kMessageCounterCount);
    EXPECT_EQ(K::MessageCounterIndex(300), -1);
}

} // namespace
