#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"

#include <gtest/gtest.h>

TEST(KadContactGroup, FindsByIdAndLargestAgeInOrder)
{
    CZnKadContactGroup_Offline group;
    EXPECT_EQ(group.FindContact(UINT128()), nullptr);
    EXPECT_EQ(group.FindLargestAgeContact(), nullptr);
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
    EXPECT_EQ(group.FindContact(UINT128(0, 2)), nullptr);
    EXPECT_EQ(group.FindLargestAgeContact(), members[1]);
    EXPECT_TRUE(group.GetRuntimeClass()->IsDerivedFrom(CZnKadContactGroup::GetThisClass()));
    EXPECT_TRUE(members[0]->GetRuntimeClass()->IsDerivedFrom(CZnKadContact::GetThisClass()));
}
