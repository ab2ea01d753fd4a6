/*
 * Pins down how the arrays manage storage and elements: when capacity grows, shrinks or is freed,
 * what new places contain, and how removal, copying, searching and set comparison behave. Capacity
 * is compared exactly, so any change of the growth policy shows up here. The integer tests store
 * each index as its own value, which makes a lost or shifted element visible after storage has
 * moved.
 */
#include "core/ZnArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ZnArray, AddingOneAtATimeGrowsExactlyThenInPowersOfTwo)
{
    ZnIntArray a;
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 33; ++i) {
        a.Add(i);
        if (capacities.empty() || capacities.back() != a.GetCapacity())
            capacities.push_back(a.GetCapacity());
    }
    // The first element allocates exactly 1 place and the second jumps to 4; after that the
    // elements 5, 9, 17 and 33 each double it. 33 is the smallest count that shows the step to 64.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 4, 8, 16, 32, 64}));
    for (int32_t i = 0; i < 33; ++i)
        EXPECT_EQ(a[i], i);
}

// One operation on an array of a given capacity and count -> the capacity after it.
struct CapacityCase {
    const char* what;
    int32_t startCapacity; // 0: no storage
    int32_t startCount;
    // Selects the call under test; kRemoveAll takes no argument, so its rows leave `n` at 0.
    enum Op { kReserve, kSetCount, kRemoveAll, kSetCapacity, kReallocate } op;
    int32_t n;
    int32_t capacity;
    int32_t count;
};

TEST(ZnArray, GrowthAndShrinkTable)
{
    // Two rules depend on whether storage exists: a first allocation is exact, a later one rounds
    // up, so reserving 5 on 3 places gives 8. Shrinking needs a large enough drop: from 128 places
    // a count of 40 keeps them all, while 10 goes down to 32.
    const CapacityCase cases[] = {
        {"reserve 3 on empty is exact", 0, 0, CapacityCase::kReserve, 3, 3, 0},
        {"reserve never shrinks", 16, 2, CapacityCase::kReserve, 3, 16, 2},
        {"reserve on storage is a power of two", 3, 3, CapacityCase::kReserve, 5, 8, 3},
        {"set count on empty is exact", 0, 0, CapacityCase::kSetCount, 100, 100, 100},
        {"set count above grows to power of two", 100, 100, CapacityCase::kSetCount, 101, 128, 101},
        {"set count 10 on 128 shrinks to 32", 128, 128, CapacityCase::kSetCount, 10, 32, 10},
        {"set count 40 on 128 keeps 128", 128, 128, CapacityCase::kSetCount, 40, 128, 40},
        {"set count 1 on 16 shrinks to 8", 16, 16, CapacityCase::kSetCount, 1, 8, 1},
        {"set count 0 empties", 16, 16, CapacityCase::kSetCount, 0, 0, 0},
        {"remove all keeps capacity 4", 4, 4, CapacityCase::kRemoveAll, 0, 4, 0},
        {"remove all frees capacity 5", 5, 5, CapacityCase::kRemoveAll, 0, 0, 0},
        {"set capacity below count ignored", 8, 6, CapacityCase::kSetCapacity, 5, 8, 6},
        {"set capacity exact", 8, 6, CapacityCase::kSetCapacity, 7, 7, 6},
        {"set capacity 0 ignored", 8, 6, CapacityCase::kSetCapacity, 0, 8, 6},
        {"reallocate to capacity fills count", 8, 2, CapacityCase::kReallocate, 8, 8, 8},
        {"reallocate exact", 8, 6, CapacityCase::kReallocate, 3, 3, 3},
        {"reallocate 0 empties", 8, 6, CapacityCase::kReallocate, 0, 0, 0},
    };
    for (const CapacityCase& c : cases) {
        // Names the failing row in each message, since all rows share the same expectations.
        SCOPED_TRACE(c.what);
        ZnIntArray a;
        // A start capacity of 0 leaves the array untouched, because the rows on an empty array
        // need one that has never had storage.
        if (c.startCapacity > 0) {
            a.SetCapacity(c.startCapacity);
            for (int32_t i = 0; i < c.startCount; ++i)
                a.Add(i);
            // Confirms that the adds fitted the prepared storage; otherwise the row would start
            // from another state than it states.
            ASSERT_EQ(a.GetCapacity(), c.startCapacity);
        }
        switch (c.op) {
        case CapacityCase::kReserve: a.Reserve(c.n); break;
        case CapacityCase::kSetCount: a.SetCount(c.n); break;
        case CapacityCase::kRemoveAll: a.RemoveAll(); break;
        case CapacityCase::kSetCapacity: a.SetCapacity(c.n); break;
        case CapacityCase::kReallocate: a.Reallocate(c.n); break;
        }
        EXPECT_EQ(a.GetCapacity(), c.capacity);
        EXPECT_EQ(a.GetCount(), c.count);
        // Only elements that existed before the operation and are still inside the count have
        // known values. With 100 elements set to 10, the first 10 are checked; with 2 reallocated
        // to 8, only 2.
        const int32_t kept = c.startCount < a.GetCount() ? c.startCount : a.GetCount();
        for (int32_t i = 0; i < kept; ++i)
            EXPECT_EQ(a[i], i);
    }
}

TEST(ZnArray, ReserveThreeThenAddsGrowToFourThenEight)
{
    ZnIntArray a;
    a.Reserve(3);
    for (int32_t i = 0; i < 3; ++i)
        a.Add(i);
    EXPECT_EQ(a.GetCapacity(), 3);
    a.Add(3);
    // An exact capacity of 3 is no power of two, so the fourth element moves to the next one, 4,
    // and the fifth to 8.
    EXPECT_EQ(a.GetCapacity(), 4);
    a.Add(4);
    EXPECT_EQ(a.GetCapacity(), 8);
}

TEST(ZnArray, NewPlacesAreZeroOrFilled)
{
    ZnPtrArray p;
    p.Add(&p);
    // Growing the count must clear the two new places, not leave whatever the storage held.
    p.SetCount(3);
    EXPECT_EQ(p[0], &p);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_EQ(p[2], nullptr);

    ZnByteArray b;
    b.SetCountFill(4, 0xAB);
    b.SetCount(2);
    // The third place held 0xAB before the count dropped to 2. Only that reopened place gets the
    // new fill byte; the two kept ones stay as they were.
    b.SetCountFill(3, 0x11);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0xAB);
    EXPECT_EQ(b[2], 0x11);

    ZnStringArray s;
    s.Add(u"one");
    s.Add(u"two");
    s.SetCount(1);
    s.SetCount(2);
    EXPECT_EQ(s[1], u""); // a reused place comes back empty
}

TEST(ZnArray, RemoveAtMovesInPlaceOrReallocates)
{
    ZnIntArray small;
    small.SetCapacity(4);
    for (int32_t v : {1, 2, 3})
        small.Add(v);
    // An unchanged data pointer proves that the elements were moved within the storage and not
    // copied to a new one.
    const int32_t* before = small.GetData();
    small.RemoveAt(1);
    EXPECT_EQ(small.GetData(), before);
    EXPECT_EQ(small.GetCapacity(), 4);
    ASSERT_EQ(small.GetCount(), 2);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 3);

    ZnIntArray large;
    large.SetCapacity(16);
    for (int32_t v : {1, 2, 3})
        large.Add(v);
    large.RemoveAt(1);
    // With 16 places for 2 remaining elements the removal also shrinks the storage, here to 4.
    EXPECT_EQ(large.GetCapacity(), 4);
    ASSERT_EQ(large.GetCount(), 2);
    EXPECT_EQ(large[0], 1);
    EXPECT_EQ(large[1], 3);

    large.RemoveAt(7); // out of range: nothing
    large.RemoveAt(-1);
    EXPECT_EQ(large.GetCount(), 2);
    large.RemoveAt(0);
    large.RemoveAt(0);
    EXPECT_EQ(large.GetCount(), 0);
}

TEST(ZnArray, ClassElementsCopyAppendFindAndSets)
{
    ZnStringArray a;
    a.Add(u"alpha");
    a.Add(u"beta");
    a.Add(a[0]); // adding an element of the array itself across a growth
    ZnStringArray b(a);
    EXPECT_TRUE(ZnStringArray::IsEqual(a, b));
    // A copy is allocated for exactly its three elements.
    EXPECT_EQ(b.GetCapacity(), 3);
    EXPECT_EQ(b.Find(u"beta"), 1);
    // The second argument is the index to start from, so the match at index 0 is passed over.
    EXPECT_EQ(b.Find(u"alpha", 1), 2);
    EXPECT_EQ(b.Find(u"gamma"), -1);

    ZnByteArray x;
    const uint8_t bytes[] = {1, 2, 3};
    x.AssignBytes(bytes, 3);
    ZnByteArray y;
    y.AppendByte(9);
    // Copies from index 1 of x onwards, which makes y {9, 2, 3}.
    y.AppendFrom(x, 1);
    ZnByteArrayArray set;
    EXPECT_EQ(set.AddUnique(x), 0);
    EXPECT_EQ(set.AddUnique(y), 1);
    // Adding an equal array again returns the index of the one already there.
    EXPECT_EQ(set.AddUnique(x), 0);
    ZnByteArrayArray other;
    other.Add(y);
    other.Add(x);
    other.Add(y);
    // Order and repeats don't matter: {x, y} and {y, x, y} hold the same arrays. Once index 1 is
    // removed only y is left, twice, and x is missing.
    EXPECT_TRUE(ZnByteArrayArray::IsSameSet(set, other));
    other.RemoveAt(1);
    EXPECT_FALSE(ZnByteArrayArray::IsSameSet(set, other));
    // Source and target are the same array, so the part to append, the single byte 3, has to
    // survive the array's own growth.
    ZnByteArray::AppendFrom(x, x, 2);
    EXPECT_EQ(x.GetCount(), 4);
    EXPECT_EQ(x[3], 3);
    ASSERT_EQ(y.GetCount(), 3);
    EXPECT_EQ(y[0], 9);
    EXPECT_EQ(y[1], 2);
    EXPECT_EQ(y[2], 3);
}

} // namespace
