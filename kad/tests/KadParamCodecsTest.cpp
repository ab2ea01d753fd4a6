/*
 * Sends contacts, file aliases and file sources through their keyed parameter messages and checks
 * what comes out at the other end. Small helpers build contact records and join messages into one
 * byte sequence. The tests read these into a routing table, an alias or a file, then check the
 * return value together with the stored state. Capped lists, a missing key, junk after good
 * records and nearly expired sources are covered too.
 */
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnKadRoutingTable.h"

#include "core/ZnParamKeys.h"
#include "core/ZnSimpleException.h"

#include <gtest/gtest.h>

namespace {

CZnVariant UInt(uint32_t value)
{
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

// Both halves of the id get the same number, so a test can look a record up again as UINT128(n,
// n). The distance is not set here.
ZnKadContactInfo Record(uint64_t id, uint32_t age, uint32_t ttl)
{
    ZnKadContactInfo record;
    record.contactId = UINT128(id, id);
    record.age = age;
    record.timeToLive = ttl;
    return record;
}

// Records back to back, as a sequence travels.
ZnByteBuffer Sequence(std::initializer_list<CZnParamMessage> records)
{
    ZnByteBuffer bytes;
    for (const CZnParamMessage& record : records)
        CZnParamMessage::Encode(record, bytes);
    return bytes;
}

CZnParamMessage ContactMessage(const ZnKadContactInfo& record)
{
    CZnParamMessage message;
    AddParameters_ContactInfo(message, record);
    return message;
}

TEST(KadParamCodecs, LocalContactTravelsUnderKey61AndFeedsTheTable)
{
    CZnKadRoutingTable table;
    table.GetLocalContact().GetContactInfo().contactId = UINT128(1, 1);

    // A message without key 61 is fine and teaches nothing.
    CZnParamMessage plain;
    ZnKadContactInfo sender;
    EXPECT_EQ(ExtractParameters_RemoteContact(plain, table, &sender), 1);
    EXPECT_EQ(table.CountContacts(), 0);

    ZnKadContactInfo remote = Record(5, 10, 3600);
    remote.addresses.localIpv4.Add(0xC0A80102);
    remote.addresses.localIpv4UdpPorts.Add(15801);
    CZnParamMessage message;
    AddParameters_LocalContact(message, remote);
    // A second record after the sender's own.
    ZnByteBuffer both = message.GetParamBinary(PARAM_CONTACT);
    // Encode appends, so key 61 now holds two records: id 5, the sender, then id 6.
    CZnParamMessage::Encode(ContactMessage(Record(6, 0, 3600)), both);
    message.SetParamBinaryFromBuffer(PARAM_CONTACT, both);

    ASSERT_EQ(ExtractParameters_RemoteContact(message, table, &sender), 1);
    EXPECT_EQ(sender.contactId, remote.contactId);
    EXPECT_EQ(sender.addresses, remote.addresses);
    UINT128 distance;
    UINT128::Xor(UINT128(1, 1), UINT128(5, 5), distance);
    // The test never set a distance on the record. The expected one follows from the table's local
    // id: 1 xor 5 is 4 in both halves.
    EXPECT_EQ(sender.distance, distance);
    EXPECT_EQ(table.CountContacts(), 2);

    // A broken tail: the records before it are still learned, the result is 0.
    CZnParamMessage broken;
    // Id 7 is new to the table, so the count going from 2 to 3 shows it was learned despite the
    // junk behind it.
    ZnByteBuffer bytes = Sequence({ContactMessage(Record(7, 0, 3600))});
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};
    bytes.WriteBytes(junk, 3);
    broken.SetParamBinaryFromBuffer(PARAM_CONTACT, bytes);
    EXPECT_EQ(ExtractParameters_RemoteContact(broken, table, nullptr), 0);
    EXPECT_EQ(table.CountContacts(), 3);
}

TEST(KadParamCodecs, ContactAddressListsAreBounded)
{
    ZnKadContactInfo big = Record(3, 0, 600);
    // Address i has the value i, so finding 0 in front after the cut shows that the start of the
    // list is kept.
    for (uint32_t i = 0; i < 100; ++i)
        big.addresses.outerIpv4.Add(i);
    CZnParamMessage message = ContactMessage(big);
    ZnKadContactInfo read;
    ExtractParameters_ContactInfo(read, message, 0, ZnKadContactInfo());
    EXPECT_EQ(read.addresses.outerIpv4.GetCount(), 32); // the per-list bound
    EXPECT_EQ(read.addresses.outerIpv4[0], 0u);
}

TEST(KadParamCodecs, AliasRecordCarriesGreatestKeyedValuePerAttribute)
{
    CZnKadFileAlias alias;
    alias.fileHash = UINT128(9, 9);
    alias.fileType = 1;
    alias.fileName = u"Radio";
    alias.ownerName = u"Owner";
    // The two values of attribute 5 differ in level, 32 and 48. Only the one with the greater
    // level arrives, and looking up level 32 gives null. Attribute 12 has its single value at
    // level 32 and does arrive, so a low level alone drops nothing.
    alias.AddSubAttribute(5, 32, 0, 10, 1000, CZnVariant(u"low"));
    alias.AddSubAttribute(5, 48, 1033, 20, 2000, CZnVariant(u"high"));
    alias.AddSubAttribute(12, 32, 0, 30, 3000, UInt(42));

    CZnParamMessage message;
    AddParameters_FileInfo(message, alias, 0, true);
    CZnKadFileAlias read;
    ASSERT_EQ(ExtractParameters_FileAlias(read, message, true), 1);
    EXPECT_TRUE(read.IsSameAlias(alias));
    const CZnKadFileSubAttribute* genre = read.GetSubAttribute(5, false);
    ASSERT_NE(genre, nullptr);
    EXPECT_EQ(genre->level, 48);
    EXPECT_EQ(genre->locale, 0); // locales do not travel
    EXPECT_EQ(genre->value.GetString(), u"high");
    EXPECT_EQ(read.FindSubAttribute(5, 32), nullptr);
    EXPECT_EQ(read.GetAttributeInt(12, false), 42);
    EXPECT_EQ(read.GetSubAttribute(12, false)->age, 30u);

    // Without attributes key 24 is still there, empty, and reading it adds nothing.
    CZnKadFileAlias bare = CZnKadFileAlias();
    bare.fileType = 2;
    CZnParamMessage empty;
    AddParameters_FileInfo(empty, bare, 0, true);
    ASSERT_TRUE(empty.HasParam(PARAM_ALIAS_ATTRIBUTES));
    EXPECT_EQ(empty.GetParamBinary(PARAM_ALIAS_ATTRIBUTES).GetUnreadCount(), 0);
    CZnKadFileAlias readBare;
    ExtractParameters_FileAlias(readBare, empty, true);
    EXPECT_FALSE(readBare.HasAttributes());

    // Key 24 is required only when attributes are asked for.
    CZnParamMessage identity;
    // The last argument decides whether key 24 is written at all; the identity of an alias travels
    // without it.
    AddParameters_FileInfo(identity, alias, 0, false);
    EXPECT_FALSE(identity.HasParam(PARAM_ALIAS_ATTRIBUTES));
    CZnKadFileAlias noAttributes;
    EXPECT_EQ(ExtractParameters_FileAlias(noAttributes, identity, false), 1);
    try {
        // The reader throws a pointer, so the handler has to delete it. The text must name the
        // missing key.
        ExtractParameters_FileAlias(noAttributes, identity, true);
        ADD_FAILURE() << "missing key 24 accepted";
    } catch (CZnSimpleException* error) {
        EXPECT_NE(error->GetText().find("24"), std::string::npos);
        delete error;
    }
}

TEST(KadParamCodecs, SequenceReadersLeaveTheBytesUnread)
{
    // Built by hand because AddParameters_FileInfo leaves the locale out; the reader does take one
    // when a record has it, here 1031.
    CZnParamMessage attribute;
    attribute.SetParamUInt(PARAM_ATTRIBUTE_INDEX, 5);
    attribute.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, 32);
    attribute.SetParamUInt(PARAM_ATTRIBUTE_AGE, 1);
    attribute.SetParamUInt(PARAM_ATTRIBUTE_TTL, 700);
    attribute.SetParamString(PARAM_ATTRIBUTE_VALUE, u"jazz");
    attribute.SetParamUInt(PARAM_ATTRIBUTE_LOCALE, 1031);

    struct Case { bool broken; int32_t result; };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        ZnByteBuffer bytes = Sequence({attribute});
        // One stray byte after a complete record turns the result from 1 to 0, yet both aliases
        // still receive the good record.
        if (c.broken) {
            const uint8_t junk[] = {0x01};
            bytes.WriteBytes(junk, 1);
        }
        // Taken before the call, since the reader must leave the read position where it was for
        // whoever uses the bytes next.
        const int32_t unread = bytes.GetUnreadCount();
        CZnKadFileAlias alias, second;
        EXPECT_EQ(ExtractFromBuffer_FileAttributes(alias, bytes, &second), c.result);
        EXPECT_EQ(bytes.GetUnreadCount(), unread);
        ASSERT_NE(alias.GetSubAttribute(5, true), nullptr);
        EXPECT_EQ(alias.GetSubAttribute(5, true)->locale, 1031);
        EXPECT_NE(second.GetSubAttribute(5, true), nullptr);
    }

    // Sources: below the margin skipped, at it kept with TTL 0 and 120 s older; the
    // local node is not counted.
    ZnKadContactInfo local = Record(1, 0, 0);
    // The margin is 120 s. Id 2 has 119 s left and is skipped; id 3 drops from 120 to 0 s while
    // its age goes from 5 to 125. Id 1 is the local node, stored but not counted, hence three
    // sources in the group and a count of 2.
    ZnByteBuffer sources = Sequence({ContactMessage(Record(2, 5, 119)), ContactMessage(Record(3, 5, 120)),
                                     ContactMessage(Record(1, 5, 5000)), ContactMessage(Record(4, 5, 5000))});
    const int32_t unread = sources.GetUnreadCount();
    CZnKadFile file, second;
    int32_t count = -1;
    EXPECT_EQ(ExtractFromBuffer_FileSources(file, sources, &second, &count, local), 1);
    EXPECT_EQ(sources.GetUnreadCount(), unread);
    EXPECT_EQ(count, 2);
    CZnKadFileSourceGroup* group = file.GetSourceGroup(false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetCount(), 3);
    EXPECT_EQ(group->FindSource(UINT128(2, 2)), nullptr);
    const ZnKadContactInfo& edge = group->FindSource(UINT128(3, 3))->GetContactInfo();
    EXPECT_EQ(edge.timeToLive, 0u);
    EXPECT_EQ(edge.age, 125u);
    EXPECT_EQ(second.GetSourceGroup(false)->GetCount(), 3);
}

} // namespace
