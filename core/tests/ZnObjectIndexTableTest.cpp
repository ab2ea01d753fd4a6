/*
 * Exercises the table that gives objects numeric indexes, holds released ones back for 300 seconds
 * and finds objects by index. A hand-moved clock stands in for real time, so the waiting period is
 * tested to the second. Each test starts with a fresh table and clock from the fixture, allocates
 * from index 1 upward, and then releases, advances time and allocates again to see which index
 * returns.
 */
#include "core/ZnObjectIndexTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/ZnCustomContainerObject.h"
#include "core/ZnObject.h"
#include "core/ZnObjectAssert.h"
#include "platform/Clock.h"

namespace {

class ObjectIndexTable : public ::testing::Test {
protected:
    // The clock is declared before the scope that refers to it, so it is built first and destroyed
    // last.
    platform::ManualClock clock{1000, 1'700'000'000'000};
    platform::ScopedClock scope{clock};
    CZnObjectIndexTable table;
    CZnCustomObject objects[8];

    void AdvanceSeconds(int64_t seconds) { clock.Advance(static_cast<uint32_t>(seconds * 1000)); }
};

} // namespace

TEST_F(ObjectIndexTable, IndexesStartAtOneAndGrow) {
    EXPECT_EQ(table.Allocate(&objects[0]), 1u);
    EXPECT_EQ(table.Allocate(&objects[1]), 2u);
    // Index 0 is never handed out, so looking it up yields null, just like an index past the end.
    EXPECT_EQ(table.Lookup(nullptr, 0), nullptr);
    EXPECT_EQ(table.Lookup(nullptr, 2), &objects[1]);
    EXPECT_EQ(table.Lookup(nullptr, 3), nullptr);
}

TEST_F(ObjectIndexTable, ReleasedIndexComesBackOnlyAfter300Seconds) {
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(table.Allocate(&objects[i]), static_cast<uint32_t>(i + 1));
    table.Release(5);
    EXPECT_EQ(table.Lookup(nullptr, 5), nullptr);
    EXPECT_EQ(table.Allocate(&objects[5]), 6u); // too young: a new index at the end
    AdvanceSeconds(299);
    EXPECT_EQ(table.Allocate(&objects[6]), 7u);
    // This brings the age to exactly 300 seconds, so the limit is inclusive: 299 was refused, 300
    // is accepted.
    AdvanceSeconds(1);
    EXPECT_EQ(table.Allocate(&objects[7]), 5u);
    EXPECT_EQ(table.Lookup(nullptr, 5), &objects[7]);
}

TEST_F(ObjectIndexTable, OlderReleasesAreHandedOutFirst) {
    for (int i = 0; i < 4; ++i)
        table.Allocate(&objects[i]);
    table.Release(3);
    AdvanceSeconds(10);
    table.Release(1);
    // The ages are now 310 seconds for index 3 and 300 for index 1. Both are ready, and release
    // time decides the order, not the number.
    AdvanceSeconds(300);
    EXPECT_EQ(table.Allocate(&objects[4]), 3u);
    EXPECT_EQ(table.Allocate(&objects[5]), 1u);
    EXPECT_EQ(table.Allocate(&objects[6]), 5u);
}

TEST_F(ObjectIndexTable, BadReleasesChangeNothing) {
    table.Allocate(&objects[0]);
    table.Release(1);
    const uint32_t released = table.GetReleasedCount();
    table.Release(1);  // already empty
    table.Release(99); // out of range
    table.Release(0);
    EXPECT_EQ(table.GetReleasedCount(), released);
}

TEST_F(ObjectIndexTable, ReleaseRingKeepsOrderWhenItGrows) {
    // Fill past the first 1024 records while the front has wrapped around.
    std::vector<std::unique_ptr<CZnCustomObject>> many;
    for (int i = 0; i < 1500; ++i) {
        many.push_back(std::make_unique<CZnCustomObject>());
        table.Allocate(many.back().get());
    }
    for (uint32_t index = 1; index <= 1000; ++index)
        table.Release(index);
    AdvanceSeconds(300);
    for (uint32_t expected = 1; expected <= 500; ++expected)
        ASSERT_EQ(table.Allocate(many[expected - 1].get()), expected);
    // Separates the release times of the two batches.
    AdvanceSeconds(1);
    for (uint32_t index = 1001; index <= 1500; ++index)
        table.Release(index);
    EXPECT_EQ(table.GetReleasedCount(), 1000u);
    // With 1000 records waiting, these 500 exceed 1024 and force the ring to double. Since 500
    // were taken from the front earlier, the records must be copied in age order, not in storage
    // order.
    for (uint32_t index = 1; index <= 500; ++index)
        table.Release(index);
    EXPECT_EQ(table.GetReleasedCapacity(), 2048u);
    AdvanceSeconds(300);
    // 501..1000 first, then 1001..1500, then 1..500.
    std::vector<uint32_t> order;
    for (int i = 0; i < 1500; ++i)
        order.push_back(table.Allocate(many[i].get()));
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(order[i], static_cast<uint32_t>(i < 1000 ? 501 + i : i - 999)) << i;
}

TEST_F(ObjectIndexTable, LookupChecksClassParentAndPins) {
    CZnCustomContainerObject parent; // takes an index in the global table
    auto* child = new CZnCustomObject;
    parent.AddChild(child);
    const uint32_t index = table.Allocate(child);

    EXPECT_EQ(table.Lookup(nullptr, index, CZnCustomObject::GetThisClass()), child);
    EXPECT_EQ(table.Lookup(nullptr, index, CZnContainerObject::GetThisClass()), nullptr);
    EXPECT_EQ(table.Lookup(&parent, index), child);
    EXPECT_EQ(table.Lookup(&objects[0], index), nullptr);
    EXPECT_EQ(table.Lookup(nullptr, index, nullptr, true), nullptr);

    int32_t count = -1;
    EXPECT_EQ(table.Lookup(nullptr, index, nullptr, false, true, &count), child);
    EXPECT_EQ(count, 1);
    // The fourth argument demands an existing pin. It failed above at zero pins and succeeds now,
    // without adding one.
    EXPECT_EQ(table.Lookup(nullptr, index, nullptr, true, false, &count), child);
    EXPECT_EQ(count, 1);
    // Gives back the pin that the lookup with its fifth argument set has taken.
    child->Release();
    table.Release(index);
}
