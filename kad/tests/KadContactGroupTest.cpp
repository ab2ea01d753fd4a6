/*
 * Checks lookups in an offline contact group and the text dump of a contact. The group test fills
 * contacts through SetContactInfo before adding them, then searches by id and by age; the dump
 * test compares a blank contact with a partly filled one.
 */
#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"

#include <gtest/gtest.h>

#include <string>

TEST(KadContactGroup, FindsByIdAndLargestAgeInOrder)
{
    CZnKadContactGroup_Offline group;
    EXPECT_EQ(group.FindContact(UINT128()), nullptr);
    EXPECT_EQ(group.FindLargestAgeContact(), nullptr);
    // Two contacts share the largest age of 30, so the result shows which one wins: the one added
    // first.
    const uint32_t ages[] = {10, 30, 30};
    CZnKadContact* members[3];
    for (int i = 0; i < 3; ++i) {
        auto* c = new CZnKadContact_Offline;
        ZnKadContactInfo record;
        record.contactId = UINT128(1, static_cast<uint64_t>(i));
        record.age = ages[i];
        c->SetContactInfo(record);
        group.AddChild(c);
        members[i] = c;
    }
    EXPECT_EQ(group.FindContact(UINT128(1, 2)), members[2]);
    // Differs from a stored id only in the high half, so both halves must be compared.
    EXPECT_EQ(group.FindContact(UINT128(0, 2)), nullptr);
    EXPECT_EQ(group.FindLargestAgeContact(), members[1]);
    EXPECT_TRUE(group.GetRuntimeClass()->IsDerivedFrom(CZnKadContactGroup::GetThisClass()));
    EXPECT_TRUE(members[0]->GetRuntimeClass()->IsDerivedFrom(CZnKadContact::GetThisClass()));
}

TEST(KadContact, DumpShowsSetFieldsAndNonEmptyLists)
{
    const auto dump = [](const CZnKadContact& contact) {
        ZnStringList lines;
        contact.DumpDetails(lines, 0);
        std::u16string all;
        // The line feed after each line lets a search pin the end of a value: "300\n" does not
        // match 3000.
        for (const std::u16string& line : lines)
            all += line + u"\n";
        return all;
    };
    CZnKadContact_Offline blank;
    const std::u16string empty = dump(blank);
    EXPECT_EQ(empty.find(u"Hash ID"), std::u16string::npos);
    EXPECT_EQ(empty.find(u"Age:"), std::u16string::npos);
    EXPECT_EQ(empty.find(u"Addresses"), std::u16string::npos);

    CZnKadContact contact;
    ZnKadContactInfo& info = contact.GetContactInfo();
    info.contactId = UINT128(0, 0xAB);
    info.timeToLive = 300;
    // Addresses are numbers with the first octet highest: 0xC0A80102 is 192.168.1.2.
    info.addresses.localIpv4.Add(0xC0A80102);
    info.addresses.localIpv4.Add(0x7F000001);
    info.addresses.localIpv4UdpPorts.Add(15801);
    const std::u16string text = dump(contact);
    EXPECT_NE(text.find(u"Hash ID:\t000000000000000000000000000000AB\n"), std::u16string::npos);
    // The age was never set on this contact, so its line is left out even though others appear.
    EXPECT_EQ(text.find(u"Age:"), std::u16string::npos);
    EXPECT_NE(text.find(u"TTL:\t300\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"Local IPv4 Addresses:\t192.168.1.2,127.0.0.1\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"Local IPv4 UDP Ports:\t15801\n"), std::u16string::npos);
    EXPECT_EQ(text.find(u"TCP Ports"), std::u16string::npos);
}
