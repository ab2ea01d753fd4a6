// A hostile node scripted against this one: floods of stores, huge answers and
// forged sender records leave the routing table and the index within their bounds.
#include "KadNetTestUtil.h"

#include "core/ZnTextId.h"
#include "net/ZnCompletionPortAddress.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadIndexFootprint.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadStoreQuota.h"
#include "platform/Clock.h"

using namespace kadnet_test;
using K = CZnKadNetThread;

namespace {

class KadHostileNode : public KadNetFixture {
protected:
    // A keyword store record for `keyword` (id computed unless given) with one live value.
    static void AddKeywordRecord(ZnByteBuffer& payload, const std::u16string& keyword, const UINT128& hash,
                                 const UINT128* forcedId = nullptr) {
        UINT128 id;
        ComputeKeywordId(id, keyword);
        CZnParamMessage record;
        record.SetParamString(PARAM_KEYWORD, keyword);
        record.SetParamUInt128(PARAM_KEYWORD_ID, forcedId ? *forcedId : id);
        record.SetParamUInt128(PARAM_FILE_HASH, hash);
        record.SetParamUInt(PARAM_FILE_KIND, 1);
        record.SetParamString(PARAM_NAME, u"channel");
        record.SetParamString(PARAM_OWNER_NAME, u"owner");
        record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, OneAttribute());
        CZnParamMessage::Encode(record, payload);
    }

    static ZnByteBuffer OneAttribute() {
        CZnParamMessage attribute;
        attribute.SetParamUInt(25, 1);      // index
        attribute.SetParamUInt(26, 0);      // level
        attribute.SetParamUInt(27, 0);      // age
        attribute.SetParamUInt(28, 86400);  // time to live
        attribute.SetParamString(29, u"a channel");
        ZnByteBuffer bytes;
        CZnParamMessage::Encode(attribute, bytes);
        return bytes;
    }

    CZnParamMessage StoreRequest(uint32_t kind, const ZnKadContactInfo& self, const ZnByteBuffer& payload) {
        CZnParamMessage request = FromPeer(kind, self);
        request.SetParamUInt(PARAM_BUILD_NUMBER, 75);
        request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
        return request;
    }

    int32_t KeywordCount() { return net.GetLocalIndex().GetKeywordIndex().GetCount(); }
    int32_t FileCount() { return net.GetLocalIndex().GetFileIndex().GetCount(); }
};

TEST_F(KadHostileNode, AFloodOfKeywordStoresFromOneAddressStopsAtItsShare) {
    net.GetStoreQuota().SetRecordsPerSender(40);
    ZnByteBuffer payload;
    for (int i = 0; i < 300; ++i)
        AddKeywordRecord(payload, u"kw" + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(0x100 + i)),
                         Id(1, uint64_t(i)));
    // The same flood over several connections from the one address, under several ids.
    for (uint64_t n = 0; n < 3; ++n)
        Deliver(StoreRequest(K::KAD_STORE_KEYWORD_REQUEST, Contact(Id(0x7000 + n, n), kPeerIp, kPeerPort), payload),
                NewConnection(kPeerIp, uint16_t(kPeerPort + n)));
    EXPECT_EQ(KeywordCount(), 40);
    // Another address still has its own share.
    ZnByteBuffer one;
    AddKeywordRecord(one, u"other", Id(2, 2));
    Deliver(StoreRequest(K::KAD_STORE_KEYWORD_REQUEST, Contact(Id(0x7100, 0), 0x7F000009, 4000), one),
            NewConnection(0x7F000009, 4000));
    EXPECT_EQ(KeywordCount(), 41);
}

TEST_F(KadHostileNode, StoresFromManyAddressesStopAtTheIndexBounds) {
    net.GetStoreQuota().SetMaxKeywords(25);
    net.GetStoreQuota().SetMaxFiles(30);
    for (uint32_t sender = 0; sender < 20; ++sender) {
        ZnByteBuffer keywords;
        ZnByteBuffer details;
        for (uint32_t i = 0; i < 5; ++i) {
            const std::u16string word = u"w" + std::u16string(1, char16_t(0x100 + sender * 5 + i));
            AddKeywordRecord(keywords, word, Id(sender, i));
            CZnParamMessage record;
            record.SetParamUInt128(PARAM_FILE_HASH, Id(0x100 + sender, i));
            record.SetParamUInt(PARAM_FILE_KIND, 1);
            record.SetParamString(PARAM_NAME, u"channel");
            record.SetParamString(PARAM_OWNER_NAME, u"owner");
            record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, OneAttribute());
            CZnParamMessage::Encode(record, details);
        }
        const uint32_t ip = 0x0B000000 + sender;
        const ZnKadContactInfo self = Contact(Id(0x7200 + sender, 0), ip, 4000);
        Deliver(StoreRequest(K::KAD_STORE_KEYWORD_REQUEST, self, keywords), NewConnection(ip, 4000));
        Deliver(StoreRequest(K::KAD_STORE_FILE_DETAIL_REQUEST, self, details), NewConnection(ip, 4001));
    }
    // The first senders fill the keywords and, holding their keyword records, stop
    // short of the files' reserve; the later ones, whose keyword records found no room
    // and who hold nothing, may fill it.
    EXPECT_EQ(KeywordCount(), 25);
    EXPECT_EQ(FileCount(), 30);
}

// Stores of file details whose size and senders a case chooses.
class KadHostileStoreBytes : public KadHostileNode {
protected:
    // One detail record of a new file with a description of `chars` characters; its
    // encoded size.
    static int32_t AddDetailRecord(ZnByteBuffer& payload, const UINT128& hash, size_t chars) {
        CZnParamMessage value;
        value.SetParamUInt(25, 4);
        value.SetParamUInt(26, 0);
        value.SetParamUInt(27, 0);
        value.SetParamUInt(28, 86400);
        value.SetParamString(29, std::u16string(chars, u'd'));
        ZnByteBuffer values;
        CZnParamMessage::Encode(value, values);
        CZnParamMessage record;
        record.SetParamUInt128(PARAM_FILE_HASH, hash);
        record.SetParamUInt(PARAM_FILE_KIND, 1);
        record.SetParamString(PARAM_NAME, u"channel");
        record.SetParamString(PARAM_OWNER_NAME, u"owner");
        record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, values);
        return CZnParamMessage::Encode(record, payload);
    }

    // `count` records of `chars` characters from `ip`, each a new file.
    void StoreFrom(uint32_t ip, int count, size_t chars) { StoreFrom(MakeIpv4SockAddr(ip, 4000), count, chars); }

    // The same from any socket address, IPv6 included.
    void StoreFrom(const std::vector<uint8_t>& address, int count, size_t chars) {
        ZnByteBuffer payload;
        for (int i = 0; i < count; ++i)
            AddDetailRecord(payload, Id(0xD000, m_next++), chars);
        CZnKadBaseConnection* on = NewConnection(0, 0);
        on->m_remoteAddress = address;
        Deliver(StoreRequest(K::KAD_STORE_FILE_DETAIL_REQUEST, Contact(Id(0x7300, m_next), 0, 0), payload), on);
    }

    uint64_t m_next = 0;
};

TEST_F(KadHostileStoreBytes, ARecordLargerThanAChannelNeedsIsRefused) {
    // The description's length that makes a record of exactly `bytes` bytes.
    const auto charsFor = [](int64_t bytes) {
        size_t chars = size_t(bytes);
        for (int32_t size; (size = [&] { ZnByteBuffer probe; return AddDetailRecord(probe, Id(1, 1), chars); }()) != bytes;)
            chars -= size_t(size - bytes);
        return chars;
    };
    struct Case {
        const char* name;
        int64_t bytes;
        bool stored;
    };
    const Case cases[] = {
        {"at the bound", CZnKadStoreQuota::kMaxRecordBytes, true},
        {"one byte over", CZnKadStoreQuota::kMaxRecordBytes + 1, false},
        {"3.9 MB", 3900000, false},
    };
    uint32_t ip = 0x0C000001;
    for (const Case& c : cases) {
        const int before = FileCount();
        // Each case from an address of its own, so that no share is used up.
        StoreFrom(ip++, 1, charsFor(c.bytes));
        EXPECT_EQ(FileCount() - before, c.stored ? 1 : 0) << c.name;
        // A store that kept nothing is answered as refused, so that its sender tries another node.
        EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), c.stored ? 0u : K::kResultStoreRefused) << c.name;
    }
}

TEST_F(KadHostileStoreBytes, OneAddressStoresAtMostItsBytesAndAnotherStillHasItsOwn) {
    // Records of about 16 KiB: the sender's holding of bytes runs out long before its records.
    constexpr int64_t kShare = 1 << 20;
    net.GetStoreQuota().SetBytesPerSender(kShare);
    const int perRecord = 16 << 10;
    StoreFrom(kPeerIp, 100, perRecord / 2);
    const int fromOne = FileCount();
    const std::vector<uint8_t> from = MakeIpv4SockAddr(kPeerIp, 1);
    const double held = net.GetStoreQuota().GetHeldBytes(from);
    // It stops one record short of its share at most.
    EXPECT_GE(held, double(kShare - perRecord - 1024));
    EXPECT_LE(held, double(kShare));
    EXPECT_LE(int64_t(fromOne) * perRecord, kShare);
    // Its next records, small ones, take at most what is left of its share, then wait
    // for its holding to go down.
    StoreFrom(kPeerIp, 100, 10);
    const int withSmall = FileCount();
    EXPECT_LE(net.GetStoreQuota().GetHeldBytes(from), double(kShare));
    StoreFrom(kPeerIp, 5, 10);
    EXPECT_EQ(FileCount(), withSmall);
    EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), K::kResultStoreRefused);
    StoreFrom(0x7F000009, 5, 10);
    EXPECT_EQ(FileCount(), withSmall + 5);
    EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), 0u);
}

TEST_F(KadHostileStoreBytes, AStoreIsAnsweredAsRefusedOnlyWhenItKeptNothing) {
    net.GetStoreQuota().SetRecordsPerSender(3);
    struct Case {
        const char* name;
        uint32_t from;
        int records;
        uint32_t result;
    };
    const Case cases[] = {
        {"all kept", 0x0D000001, 2, 0},
        {"some kept, the rest beyond the sender's holding", 0x0D000001, 3, 0},
        {"none kept: the sender holds its share", 0x0D000001, 2, K::kResultStoreRefused},
        {"another sender, kept", 0x0D000002, 1, 0},
    };
    for (const Case& c : cases) {
        const int before = FileCount();
        StoreFrom(c.from, c.records, 10);
        EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), c.result) << c.name;
        EXPECT_EQ(FileCount() > before, c.result == 0) << c.name;
        // A refusal is the answer kind and the result alone, as to an old sender: no
        // sender record.
        const std::vector<int32_t> refusal = {PARAM_MESSAGE_KIND, PARAM_RESULT};
        if (c.result != 0)
            EXPECT_EQ(KeysOf(*LastSent()), refusal) << c.name;
        else
            EXPECT_TRUE(LastSent()->HasParam(PARAM_CONTACT)) << c.name;
    }
}

// Text of eight groups of four hex digits as an IPv6 socket address.
std::vector<uint8_t> Ipv6(const char* text) {
    uint8_t bytes[16] = {};
    for (int i = 0; i < 8; ++i) {
        const unsigned group = unsigned(std::stoul(std::string(text + i * 5, 4), nullptr, 16));
        bytes[2 * i] = uint8_t(group >> 8);
        bytes[2 * i + 1] = uint8_t(group);
    }
    return MakeIpv6SockAddr(bytes, 4000);
}

TEST_F(KadHostileStoreBytes, SendersAreCountedByHostAnIpv6SiteByItsSlash64AndAMappedAddressAsItsIpv4) {
    net.GetStoreQuota().SetRecordsPerSender(3);
    struct Case {
        const char* name;
        std::vector<uint8_t> first, second;
        bool shared;
    };
    const Case cases[] = {
        {"one IPv4 address, two ports", MakeIpv4SockAddr(0x0A000001, 4000), MakeIpv4SockAddr(0x0A000001, 5000), true},
        {"two IPv4 addresses", MakeIpv4SockAddr(0x0A000002, 4000), MakeIpv4SockAddr(0x0A000003, 4000), false},
        {"one /64", Ipv6("2001:0db8:0001:0002:0000:0000:0000:0001"), Ipv6("2001:0db8:0001:0002:ffff:1234:5678:9abc"),
         true},
        {"two /64s", Ipv6("2001:0db8:0001:0004:0000:0000:0000:0001"), Ipv6("2001:0db8:0001:0005:0000:0000:0000:0001"),
         false},
        {"an IPv4 address and its mapped form", MakeIpv4SockAddr(0x0A000004, 4000),
         Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0004"), true},
        {"its mapped form and the IPv4 address", Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0005"),
         MakeIpv4SockAddr(0x0A000005, 4000), true},
        {"the mapped forms of two IPv4 addresses", Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0006"),
         Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0007"), false},
    };
    for (const Case& c : cases) {
        const int before = FileCount();
        StoreFrom(c.first, 4, 10);
        EXPECT_EQ(FileCount(), before + 3) << c.name;
        // The second has a share of its own unless it is the same sender.
        StoreFrom(c.second, 1, 10);
        EXPECT_EQ(FileCount(), before + (c.shared ? 3 : 4)) << c.name;
    }
}

TEST_F(KadHostileStoreBytes, AFullTableOfSendersMakesRoomForANewcomerAtOnce) {
    // As many senders as the table holds, one record each; then a newcomer, and a
    // sender the table forgot, are taken at once rather than in an hour.
    for (uint32_t i = 0; i < CZnKadStoreQuota::kMaxSenders; ++i)
        StoreFrom(0x0B000000 + i, 1, 10);
    ASSERT_EQ(FileCount(), int(CZnKadStoreQuota::kMaxSenders));
    ASSERT_EQ(net.GetStoreQuota().GetSenderCount(), CZnKadStoreQuota::kMaxSenders);
    StoreFrom(0x0C000001, 1, 10);
    EXPECT_EQ(FileCount(), int(CZnKadStoreQuota::kMaxSenders) + 1);
    EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), 0u);
    StoreFrom(0x0B000000, 1, 10);
    EXPECT_EQ(FileCount(), int(CZnKadStoreQuota::kMaxSenders) + 2);
    EXPECT_EQ(net.GetStoreQuota().GetSenderCount(), CZnKadStoreQuota::kMaxSenders);
}

TEST_F(KadHostileStoreBytes, SendersFillingTheBytesOfTheIndexLeaveItsReserveToNewcomers) {
    constexpr int64_t kMost = 1 << 20;
    net.GetStoreQuota().SetMaxStoredBytes(kMost);
    // Ten addresses send 32 records of 8 KiB in memory each: the first ones take what
    // they send, each later one at most what it leaves free, so that every one gets some
    // and the reserve is left to newcomers.
    for (uint32_t sender = 0; sender < 10; ++sender)
        StoreFrom(0x0D000000 + sender, 32, 4 << 10);
    const int64_t full = net.GetStoreQuota().GetStoredBytes();
    EXPECT_GT(full, kMost * 8 / 10);
    EXPECT_LE(full, kMost);
    double earlier = 0;
    for (uint32_t sender = 0; sender < 10; ++sender) {
        const double held = net.GetStoreQuota().GetHeldBytes(MakeIpv4SockAddr(0x0D000000 + sender, 1));
        EXPECT_GT(held, 0) << sender;
        if (sender >= 2) {
            EXPECT_LE(held, earlier) << sender;
        }
        earlier = held;
    }
    // An address already seen is refused; a newcomer is taken.
    const int before = FileCount();
    StoreFrom(0x0D000000, 1, 10);
    EXPECT_EQ(FileCount(), before);
    StoreFrom(0x0E000001, 1, 10);
    EXPECT_EQ(FileCount(), before + 1);
    // Once the values have run out, the measure finds the room again.
    net.AgeingPass(platform::Time64() + 86400);
    EXPECT_LT(net.GetStoreQuota().GetStoredBytes(), full / 10);
    StoreFrom(0x0F000001, 32, 4 << 10);
    EXPECT_EQ(FileCount(), 32) << "after the ageing";
}

TEST_F(KadHostileStoreBytes, SendersFillingTheFilesOfTheIndexLeaveItsReserveToNewcomers) {
    net.GetStoreQuota().SetMaxFiles(1000);
    // Each address may hold a tenth of the files: eight take their 100, the ninth half
    // of what is left outside the reserve, the tenth half of the rest.
    for (uint32_t sender = 0; sender < 10; ++sender)
        StoreFrom(0x0D000000 + sender, 400, 10);
    EXPECT_EQ(FileCount(), 875);
    StoreFrom(0x0D000000, 1, 10);
    EXPECT_EQ(FileCount(), 875);
    StoreFrom(0x0E000001, 1, 10);
    EXPECT_EQ(FileCount(), 876);
    // Addresses that hold almost nothing fill the reserve, and no more.
    for (uint32_t sender = 0; sender < 100; ++sender)
        StoreFrom(0x0F000000 + sender, 10, 10);
    EXPECT_EQ(FileCount(), 1000);
}

TEST_F(KadHostileStoreBytes, WhatADetailStoreSpreadsToTheKeywordCopiesOfItsAliasCountsAsTheSenders) {
    // A sender stores a channel under 16 keywords, then its details: the description
    // goes into each keyword copy too, 17 times what the record carries.
    constexpr int64_t kShare = 128 << 10;
    net.GetStoreQuota().SetBytesPerSender(kShare);
    struct Case {
        const char* name;
        size_t descriptionChars;
        bool stored;
    };
    const Case cases[] = {
        {"a description whose copies fit the sender's share", 1024, true},
        {"one whose copies would not", 8192, false},
    };
    uint32_t ip = 0x0D0D0001;
    for (const Case& c : cases) {
        const int64_t before = MeasureIndexFootprint(net.GetLocalIndex());
        const UINT128 hash = Id(0x5B, ip);
        const ZnKadContactInfo self = Contact(Id(0x7400, ip), ip, 4000);
        ZnByteBuffer keywords;
        for (int i = 0; i < 16; ++i)
            AddKeywordRecord(keywords, u"spread" + std::u16string(1, char16_t(u'a' + i)), hash);
        Deliver(StoreRequest(K::KAD_STORE_KEYWORD_REQUEST, self, keywords), NewConnection(ip, 4000));
        ZnByteBuffer detail;
        AddDetailRecord(detail, hash, c.descriptionChars);
        Deliver(StoreRequest(K::KAD_STORE_FILE_DETAIL_REQUEST, self, detail), NewConnection(ip, 4001));
        EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), c.stored ? 0u : K::kResultStoreRefused) << c.name;
        // What the index grew by is what the sender holds (the alias keyword map's
        // entry of the channel aside), and no more than its share.
        const double held = net.GetStoreQuota().GetHeldBytes(MakeIpv4SockAddr(ip, 1));
        const int64_t grown = MeasureIndexFootprint(net.GetLocalIndex()) - before;
        EXPECT_LE(double(grown), held + 1024) << c.name;
        EXPECT_LE(held, double(kShare)) << c.name;
        if (c.stored) {
            EXPECT_GT(held, double(16 * 2 * c.descriptionChars)) << c.name;
        }
        ++ip;
    }
}

TEST_F(KadHostileNode, AKeywordStoreUnderAnotherKeywordsIdIsRefused) {
    UINT128 otherId;
    ComputeKeywordId(otherId, u"election");
    ZnByteBuffer payload;
    AddKeywordRecord(payload, u"spam", Id(1, 1), &otherId);
    AddKeywordRecord(payload, u"news", Id(1, 2));
    Deliver(StoreRequest(K::KAD_STORE_KEYWORD_REQUEST, Contact(Id(7, 7), kPeerIp, kPeerPort), payload));
    UINT128 newsId;
    ComputeKeywordId(newsId, u"news");
    EXPECT_EQ(KeywordCount(), 1);
    EXPECT_EQ(net.GetLocalIndex().GetKeywordIndex().FindOrCreateKeyword(otherId, u"", false), nullptr);
    EXPECT_NE(net.GetLocalIndex().GetKeywordIndex().FindOrCreateKeyword(newsId, u"", false), nullptr);
    // The request as a whole is still answered.
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(LastSent()->GetParamUInt(PARAM_RESULT), 0u);
}

TEST_F(KadHostileNode, ASourceIsStoredOnlyForTheStoringNodeWithTheAddressItCameFrom) {
    const ZnKadContactInfo self = Contact(Id(7, 7), 0x0A0A0A0A, 7000, 8000); // claims another address
    const ZnKadContactInfo victim = Contact(Id(8, 8), 0x0B0B0B0B, 7000, 8000);
    struct Case {
        const char* name;
        ZnKadContactInfo source;
        uint64_t hash;
        bool stored;
    };
    const Case cases[] = {
        {"third party", victim, 1, false},
        {"itself", self, 2, true},
        {"itself, running out", Contact(Id(7, 7), 0x0A0A0A0A, 7000, 100), 3, false},
    };
    for (const Case& c : cases) {
        CZnParamMessage record;
        record.SetParamUInt128(PARAM_FILE_HASH, Id(0xF, c.hash));
        record.SetParamBinaryFromBuffer(PARAM_FILE_SOURCE_LIST, Records({c.source}));
        ZnByteBuffer payload;
        CZnParamMessage::Encode(record, payload);
        Deliver(StoreRequest(K::KAD_STORE_FILE_SOURCE_REQUEST, self, payload), NewConnection(kPeerIp, kPeerPort));
        CZnKadFile* file = net.GetLocalIndex().GetFileIndex().FindOrCreateFile(Id(0xF, c.hash), false);
        EXPECT_EQ(file != nullptr, c.stored) << c.name;
        if (!file)
            continue;
        CZnKadFileSourceGroup* sources = file->GetSourceGroup(false);
        ASSERT_NE(sources, nullptr);
        ASSERT_EQ(sources->GetCount(), 1);
        const ZnKadContactInfo& stored = static_cast<CZnKadContact*>(sources->GetFirstChild())->GetContactInfo();
        // The seen address comes first, the claimed one stays beside it.
        ASSERT_EQ(stored.addresses.outerIpv4.GetCount(), 2);
        EXPECT_EQ(stored.addresses.outerIpv4[0], kPeerIp);
        EXPECT_EQ(stored.addresses.outerIpv4UdpPorts[0], kPeerPort);
        EXPECT_EQ(stored.addresses.outerIpv4[1], 0x0A0A0A0Au);
        EXPECT_EQ(stored.timeToLive, 7200u);
        EXPECT_EQ(stored.age, 120u);
    }
}

// Readers of a stored source vouch only for its first address: one that names the
// address it came from behind a claimed one still gets the seen address first.
TEST_F(KadHostileNode, AStoredSourceNamingItsSeenAddressSecondHasItMovedFirst) {
    ZnKadContactInfo self = Contact(Id(7, 7), 0x0B0B0B0B, 7000, 8000); // a victim, claimed first
    self.addresses.outerIpv4.Add(kPeerIp);
    self.addresses.outerIpv4UdpPorts.Add(kPeerPort);
    CZnParamMessage record;
    record.SetParamUInt128(PARAM_FILE_HASH, Id(0xF, 9));
    record.SetParamBinaryFromBuffer(PARAM_FILE_SOURCE_LIST, Records({self}));
    ZnByteBuffer payload;
    CZnParamMessage::Encode(record, payload);
    Deliver(StoreRequest(K::KAD_STORE_FILE_SOURCE_REQUEST, self, payload), NewConnection(kPeerIp, kPeerPort));
    CZnKadFile* file = net.GetLocalIndex().GetFileIndex().FindOrCreateFile(Id(0xF, 9), false);
    ASSERT_NE(file, nullptr);
    CZnKadFileSourceGroup* sources = file->GetSourceGroup(false);
    ASSERT_NE(sources, nullptr);
    const ZnKadContactInfo& stored = static_cast<CZnKadContact*>(sources->GetFirstChild())->GetContactInfo();
    ASSERT_EQ(stored.addresses.outerIpv4.GetCount(), 2);
    EXPECT_EQ(stored.addresses.outerIpv4[0], kPeerIp);
    EXPECT_EQ(stored.addresses.outerIpv4UdpPorts[0], kPeerPort);
    EXPECT_EQ(stored.addresses.outerIpv4[1], 0x0B0B0B0Bu);
    EXPECT_EQ(stored.addresses.outerIpv4UdpPorts[1], 7000);
}

TEST_F(KadHostileNode, AForgedSenderRecordEntersTheTableWithTheAddressSeen) {
    // Key 61 with two records: the sender's (naming a third party's address) and a
    // stowaway. Only the first is read, and it carries the address seen.
    const ZnKadContactInfo claimed = Contact(Id(7, 7), 0x0B0B0B0B, 7000);
    const ZnKadContactInfo stowaway = Contact(Id(8, 8), 0x0C0C0C0C, 7000);
    CZnParamMessage ping;
    ping.SetParamUInt(PARAM_MESSAGE_KIND, K::KAD_PING_REQUEST);
    ping.SetParamBinaryFromBuffer(PARAM_CONTACT, Records({claimed, stowaway}));
    Deliver(ping);
    EXPECT_EQ(net.GetRoutingTable().FindContact(Id(8, 8)), nullptr);
    const CZnKadContact* sender = net.GetRoutingTable().FindContact(Id(7, 7));
    ASSERT_NE(sender, nullptr);
    const ZnKadContactAddresses& a = sender->GetContactInfo().addresses;
    ASSERT_EQ(a.outerIpv4.GetCount(), 2);
    EXPECT_EQ(a.outerIpv4[0], kPeerIp);
    EXPECT_EQ(a.outerIpv4UdpPorts[0], kPeerPort);
    // The connection knows its remote node by the same record.
    ASSERT_NE(connection->GetRemoteContact(false), nullptr);
    EXPECT_EQ(connection->GetRemoteContact(false)->GetContactInfo().addresses, a);

    // A record that names this node, or one that names the address seen already, adds
    // no second entry for the address.
    CZnParamMessage own = FromPeer(K::KAD_PING_REQUEST, net.GetLocalContact().GetContactInfo());
    Deliver(own, NewConnection(kPeerIp, kPeerPort));
    EXPECT_EQ(net.GetRoutingTable().CountContacts(), 1);
    CZnParamMessage honest = FromPeer(K::KAD_PING_REQUEST, Contact(Id(9, 9), kPeerIp, kPeerPort));
    Deliver(honest, NewConnection(kPeerIp, kPeerPort));
    const CZnKadContact* known = net.GetRoutingTable().FindContact(Id(9, 9));
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->GetContactInfo().addresses.outerIpv4.GetCount(), 1);
}

TEST_F(KadHostileNode, FreshSenderIdsFromOneHostTakeAtMostItsShareOfTheTable) {
    // One host names a new id with every message, from one port or from many; the
    // table keeps its share. Other hosts still enter, and a known id of the flooding
    // host is still refreshed.
    constexpr int32_t kShare = CZnKadRoutingTable::kMaxContactsPerHost;
    CZnKadRoutingTable& table = net.GetRoutingTable();
    for (int i = 0; i < 200; ++i) {
        const UINT128 id(0x9E3779B97F4A7C15ull * uint64_t(i + 1), 0xC2B2AE3D27D4EB4Full * uint64_t(i + 3));
        Deliver(FromPeer(K::KAD_PING_REQUEST, Contact(id, kPeerIp, kPeerPort)),
                NewConnection(kPeerIp, uint16_t(kPeerPort + i % 7)));
    }
    EXPECT_EQ(table.CountContacts(), kShare);
    const ZnKadSourceHost flooder{false, kPeerIp, UINT128()};
    EXPECT_EQ(table.CountContactsAt(flooder), kShare);

    const UINT128 firstId(0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full * 3);
    ASSERT_NE(table.FindContact(firstId), nullptr);
    Deliver(FromPeer(K::KAD_PING_REQUEST, Contact(firstId, kPeerIp, kPeerPort, 7200)), NewConnection(kPeerIp, kPeerPort));
    EXPECT_EQ(table.FindContact(firstId)->GetContactInfo().timeToLive, 7200u);

    for (uint32_t host = 0; host < 3; ++host) {
        const uint32_t ip = 0x7F000010 + host;
        Deliver(FromPeer(K::KAD_PING_REQUEST, Contact(Id(0x5000 + host, 1), ip, 4100)), NewConnection(ip, 4100));
        EXPECT_NE(table.FindContact(Id(0x5000 + host, 1)), nullptr) << host;
    }
    EXPECT_EQ(table.CountContacts(), kShare + 3);
}

// An address is this node's own only with a port of its own: another node on the
// same host (a second copy on the machine, a neighbour behind the same NAT) is not.
TEST_F(KadHostileNode, OwnAddressesAreTheOwnAddressesWithTheirOwnPorts) {
    ZnKadContactAddresses& own = net.GetLocalContact().GetContactInfo().addresses; // outer 127.0.0.1:5000
    own.outerIpv4.Add(0x0A000001);
    own.outerIpv4UdpPorts.Add(4000);
    own.localIpv4.Add(0x0A000009);
    own.localIpv4UdpPorts.Add(6000);
    struct Case { uint32_t ip; uint16_t port; bool own; };
    const Case cases[] = {
        {0x7F000001, 5000, true},   // an outer address with its port
        {0x7F000001, 5001, false},  // another node on this machine
        {0x0A000001, 4000, true},
        {0x0A000001, 5000, false},  // an outer address with the port of another one
        {0x7F000001, 4000, false},
        {0x0A000009, 6000, true},   // a local address with a local port
        {0x0A000009, 6001, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> address;
        MakeSockAddrIpv4(address, c.ip, c.port);
        EXPECT_EQ(net.IsOwnAddress(address), c.own) << std::hex << c.ip << std::dec << " " << c.port;
    }
}

TEST_F(KadHostileNode, AHugeAnswerIsReadOnlyUpToItsBound) {
    std::vector<ZnKadContactInfo> named;
    for (uint32_t i = 0; i < 3 * uint32_t(K::kMaxContactsPerAnswer); ++i)
        named.push_back(Contact(Id(0x9E3779B97F4A7C15ull * (i + 1), i), 0x0D000000 + i, 7000));
    CZnParamMessage answer = FromPeer(K::KAD_BOOT_RESPONSE, Contact(Id(7, 7), kPeerIp, kPeerPort));
    answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, Records(named));
    Deliver(answer);
    const int32_t count = net.GetRoutingTable().CountContacts();
    EXPECT_GT(count, 1);
    EXPECT_LE(count, K::kMaxContactsPerAnswer + 1);
    // None of the records past the bound was looked at.
    for (uint32_t i = uint32_t(K::kMaxContactsPerAnswer); i < named.size(); ++i)
        ASSERT_EQ(net.GetRoutingTable().FindContact(named[i].contactId), nullptr);
}

} // namespace
