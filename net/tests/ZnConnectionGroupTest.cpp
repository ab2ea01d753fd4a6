/*
 * Checks how a group container places connections into its child groups. AddConnection takes a
 * connection and a group class, makes a group when there is none, otherwise picks an existing one
 * by size, and returns the connection, or null when the class does not fit. The tests read the
 * outcome from parent pointers, counts and references.
 */
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/ZnMasterConnection.h"

namespace {

// Fills a group directly with `count` connections.
void FillGroup(CZnBaseConnectionGroup* group, int32_t count) {
    // Children added directly bypass AddConnection and its choice of group, so a group gets
    // exactly the size its case names.
    for (int32_t i = 0; i < count; ++i)
        group->AddChild(new CZnMasterConnection);
}

TEST(ZnConnectionGroups, FirstConnectionCreatesOneGroupOfTheGivenClass) {
    CZnMasterConnectionGroupGroup groups;
    auto* first = new CZnMasterConnection;
    auto* second = new CZnMasterConnection;
    EXPECT_EQ(groups.AddConnection(first, CZnMasterConnectionGroup::GetThisClass()), first);
    EXPECT_EQ(groups.AddConnection(second, CZnMasterConnectionGroup::GetThisClass()), second);
    ASSERT_EQ(groups.GetCount(), 1);
    CZnObject* group = groups.GetFirstChild();
    EXPECT_EQ(group->GetRuntimeClass(), CZnMasterConnectionGroup::GetThisClass());
    EXPECT_EQ(first->GetParent(), group);
    EXPECT_EQ(second->GetParent(), group);
    // The group holds one pin on each connection.
    EXPECT_EQ(first->GetReferenceCount(), 1);
    EXPECT_EQ(groups.GetAddedConnectionCount(), 2u);
    first->Release();
    second->Release();
}

TEST(ZnConnectionGroups, ChoiceMovesOnlyToAGroupSmallerThanBothChoiceAndGroupCount) {
    struct Case {
        std::vector<int32_t> sizes;
        int32_t chosen;
    };
    const Case cases[] = {
        {{10, 5}, 0},    // 5 is not below the two groups
        {{10, 1}, 1},
        {{5, 1, 0}, 2},  // each later group is smaller still
        {{0, 0}, 0},
        {{4, 2, 3}, 1},
    };
    // The first group is the starting choice. With sizes 4, 2, 3 there are three groups: 2 is
    // below both 4 and 3, so the choice moves to index 1; 3 is not below 2, so it stays there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CZnMasterConnectionGroupGroup groups;
        std::vector<CZnBaseConnectionGroup*> made;
        for (int32_t size : c.sizes) {
            auto* group = new CZnMasterConnectionGroup;
            FillGroup(group, size);
            groups.AddChild(group);
            made.push_back(group);
        }
        auto* connection = new CZnMasterConnection;
        ASSERT_EQ(groups.AddConnection(connection, CZnMasterConnectionGroup::GetThisClass()), connection);
        EXPECT_EQ(connection->GetParent(), made[c.chosen]);
        EXPECT_EQ(groups.GetCount(), static_cast<int32_t>(c.sizes.size()));
        connection->Release();
    }
}

TEST(ZnConnectionGroups, GroupClassThatIsNoConnectionGroupAddsNothing) {
    CZnMasterConnectionGroupGroup groups;
    CZnMasterConnection connection;
    // A connection class stands where a group class belongs. The refusal has to leave no trace: no
    // empty group, no reference on the connection, no step of the added count.
    EXPECT_EQ(groups.AddConnection(&connection, CZnMasterConnection::GetThisClass()), nullptr);
    EXPECT_EQ(groups.GetCount(), 0);
    EXPECT_EQ(connection.GetReferenceCount(), 0);
    EXPECT_EQ(groups.GetAddedConnectionCount(), 0u);
}

} // namespace
