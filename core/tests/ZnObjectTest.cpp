/*
 * Covers the life of objects in a parent tree: pins, indexes, ancestor search and text dumps, plus
 * two small object classes. Pins only count users and never delete, so the tests free objects with
 * delete or leave them to the parent they were added to. Deleting detaches an object from its
 * parent and frees its index in the global table. Some checks depend on process-wide state, namely
 * that table, the assert counter and the current clock.
 */
#include "core/ZnObject.h"

#include <gtest/gtest.h>

#include "core/tests/ZnDumpLinesTestUtil.h"

#include <thread>
#include <vector>

#include "core/ZnCustomContainerObject.h"
#include "core/ZnListedContainerObject.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnUidSetObject.h"
#include "core/ZnObjectAssert.h"
#include "core/ZnObjectIndexTable.h"
#include "platform/Clock.h"

TEST(Object, NewObjectHasNoParentPinOrIndex) {
    CZnCustomObject object;
    EXPECT_EQ(object.GetParent(), nullptr);
    EXPECT_EQ(object.GetReferenceCount(), 0);
    EXPECT_EQ(object.GetObjectIndex(), 0u);
    EXPECT_FALSE(object.IsListed());
    EXPECT_FALSE(object.IsArrayed());
}

TEST(Object, PinsCountUpAndDownAndReleasingNeverDeletes) {
    auto* object = new CZnCustomObject;
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    // ReleaseObjectReference sets the pointer it is given to null, so it gets a copy and the
    // original stays usable for the delete.
    CZnCustomObject* pin = object;
    ReleaseObjectReference(pin);
    EXPECT_EQ(pin, nullptr);
    // Still alive: ASan would report a use after free here otherwise.
    EXPECT_EQ(object->GetReferenceCount(), 0);
    delete object;
}

TEST(Object, PinsFromManyThreadsBalance) {
    CZnCustomObject object;
    std::vector<std::thread> threads;
    // 16000 paired changes run concurrently; a counter without atomic updates could lose some and
    // end away from zero.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                object.AddRef();
                object.Release();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(object.GetReferenceCount(), 0);
}

TEST(Object, DeletingAPinnedObjectWarnsOnceAndStillDetachesAndFreesItsIndex) {
    CZnListedContainerObject parent;
    // The failure counter spans the whole process, so the test compares it with its starting value
    // instead of zero.
    const int32_t before = ZnObjectAssertFailures();
    for (int round = 0; round < 2; ++round) {
        auto* child = new CZnCustomContainerObject; // takes an index at birth
        const uint32_t index = child->GetObjectIndex();
        ASSERT_NE(index, 0u);
        parent.AddChild(child);
        // This pin is left in place on purpose, so the delete below trips the check in both
        // rounds.
        child->AddRef();
        delete child;
        EXPECT_TRUE(parent.IsEmpty());
        EXPECT_EQ(CZnObjectIndexTable::Global().Lookup(nullptr, index), nullptr);
    }
    // One check site, raised once however often it fails.
    EXPECT_EQ(ZnObjectAssertFailures(), before + 1);
}

TEST(Object, AncestorsAreFoundByStepsAndByClass) {
    CZnCustomContainerObject root;
    auto* middle = new CZnListedContainerObject;
    auto* leaf = new CZnCustomObject;
    root.AddChild(middle);
    middle->AddChild(leaf);

    EXPECT_EQ(CZnObject::GetAncestor(leaf, 0), leaf);
    // Zero or negative steps return the object itself; running past the root returns null.
    EXPECT_EQ(CZnObject::GetAncestor(leaf, -3), leaf);
    EXPECT_EQ(CZnObject::GetAncestor(leaf, 1), middle);
    EXPECT_EQ(CZnObject::GetAncestor(leaf, 2), &root);
    EXPECT_EQ(CZnObject::GetAncestor(leaf, 3), nullptr);
    // The search starts the given number of steps up and climbs until the class matches. Here it
    // starts at middle, which does not match, and goes on to root. Starting beyond the root finds
    // nothing, whatever the class.
    EXPECT_EQ(CZnObject::FindAncestor(leaf, 1, CZnCustomContainerObject::GetThisClass()), &root);
    EXPECT_EQ(CZnObject::FindAncestor(leaf, 0, CZnContainerObject::GetThisClass()), middle);
    EXPECT_EQ(CZnObject::FindAncestor(leaf, 3, CZnObject::GetThisClass()), nullptr);
}

TEST(Object, DumpShowsOnlyTheLinesThatApply) {
    CZnCustomObject lone;
    ZnStringList lines;
    lone.Dump(lines, 0);
    // Without a parent, index or pins, only the type line remains. Dump ends with an empty line,
    // which DumpDetails below does not add.
    EXPECT_EQ(Utf8Lines(lines), (TextLines{"Type:\tCZnCustomObject", ""}));

    CZnCustomContainerObject root;
    auto* group = new CZnListedContainerObject;
    auto* leaf = new CZnCustomObject;
    root.AddChild(group);
    group->AddChild(leaf);
    const uint32_t index = leaf->AllocateObjectIndex();
    leaf->AddRef();
    leaf->AddRef();
    lines.RemoveAll();
    leaf->DumpDetails(lines, 0);
    char indexLine[64];
    // The index comes from shared state, so the expected line is built at run time; index 5 would
    // read 5(0x00000005).
    std::snprintf(indexLine, sizeof indexLine, "Index:\t%u(0x%08x)", index, index);
    EXPECT_EQ(Utf8Lines(lines), (TextLines{"Type:\tCZnCustomObject",
                                  "Class Path:\tCZnCustomContainerObject\\CZnListedContainerObject\\CZnCustomObject",
                                  indexLine, "Reference:\t2"}));
    leaf->Release();
    leaf->Release();
}

TEST(Object, DumpHelpersSkipEmptyValues) {
    ZnStringList lines;
    DumpNameValueIfSet(lines, "Port", 0);
    // Time 0 counts as not set and adds no line.
    DumpTimeValue(0, lines, "Started");
    EXPECT_TRUE(lines.IsEmpty());
    DumpNameValueIfSet(lines, "Port", 8080);
    EXPECT_EQ(Utf8Lines(lines), TextLines{"Port:\t8080"});

    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scope(clock);
    lines.RemoveAll();
    // 1 day, 2 hours, 3 minutes and 4 seconds ago.
    DumpTimeValue(1'700'000'000 - 93'784, lines, "Started");
    const TextLines text = Utf8Lines(lines);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].find("Started:\t"), 0u);
    EXPECT_NE(text[0].find(" [1 02:03:04 (=93784 seconds) ago]"), std::string::npos) << text[0];
}

TEST(ListenConnectionHelper, StartsEmptyAndMapsIpVersionToFamily) {
    CZnListenConnectionHelper helper;
    EXPECT_EQ(helper.m_listenAddress, u"");
    EXPECT_EQ(helper.m_servicesMask, 0u);
    // These are the Windows values of AF_INET and AF_INET6. Literals keep the result independent
    // of the host, as Linux numbers AF_INET6 as 10. Other versions map to 0.
    const std::pair<int32_t, int32_t> cases[] = {{4, 2}, {6, 23}, {0, 0}, {5, 0}};
    for (const auto& [version, family] : cases) {
        helper.m_ipVersion = version;
        EXPECT_EQ(helper.GetAddressFamily(), family) << version;
    }
    CZnObject* made = CreateObjectAs<CZnObject>(CZnListenConnectionHelper::GetThisClass());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(CZnListenConnectionHelper::GetThisClass()));
    delete made;
}

TEST(UidSetObject, KeepsIdentifiersInNumericOrder) {
    CZnUidSetObject set;
    set.GetUids().insert(UINT128(1, 0));
    // The high half decides first: this value sorts before (1, 0) although its low half is the
    // largest possible. The repeated 5 is stored once, which leaves three entries.
    set.GetUids().insert(UINT128(0, 0xFFFFFFFFFFFFFFFFull));
    set.GetUids().insert(UINT128(0, 5));
    set.GetUids().insert(UINT128(0, 5));
    ASSERT_EQ(set.GetUids().size(), 3u);
    EXPECT_EQ(set.GetUids().begin()->GetLow64(), 5u);
    EXPECT_EQ(set.GetUids().rbegin()->GetHigh64(), 1u);
    EXPECT_TRUE(set.IsListed());
}
