/*
 * Builds small object trees and checks how containers link, notify, search, dump, copy and free
 * their children. The typed tests run the same steps on the listed and the arrayed container, so
 * both must behave alike; the later tests cover what is special to one container class. Test
 * leaves count their notifications and destructions, while a recording subclass logs the order of
 * the container's hooks. A child added to a container is freed with it, unless it was removed
 * first or is still pinned by a reference count.
 */
#include "core/ZnContainerObject.h"

#include <gtest/gtest.h>

#include "core/tests/ZnDumpLinesTestUtil.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/ZnArrayedContainerObject.h"
#include "core/ZnCustomContainerObject.h"
#include "core/ZnListedContainerObject.h"
#include "core/ZnListedContainerObjectWithLock.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnRemovableObjectList.h"
#include "platform/Clock.h"

namespace {

// A leaf that counts its change notifications and reports its destruction.
class CZnTestLeaf : public CZnObject {
    // Supplies GetThisClass, which the type filters and CreateChild work with; the matching
    // ZN_IMPLEMENT_DYNCREATE below names the base class.
    ZN_DECLARE_RUNTIME_CLASS(CZnTestLeaf)
public:
    ~CZnTestLeaf() override {
        // The pointer is optional. When set, its counter must outlive the leaf, because it is
        // written during destruction.
        if (destroyed) *destroyed += 1;
    }
    void OnChanged() override { ++changes; }
    int changes = 0;
    int* destroyed = nullptr;
};
// Derives from the other leaf so that a search by class can tell an exact match from a match
// through inheritance.
class CZnTestOtherLeaf : public CZnTestLeaf {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestOtherLeaf)
};

// Records the container's hooks in order.
template <class Base>
class RecordingContainer : public Base {
public:
    // The overrides only log and don't call the Base versions, so a log shows which hooks ran and
    // in what order.
    void OnChanged() override { events.push_back("changed"); }
    void OnAddChild(CZnObject*) override { events.push_back("add"); }
    void OnRemoveChild(CZnObject*) override { events.push_back("remove"); }
    std::vector<std::string> events;
};

// Follows the forward links until null, so an empty container gives an empty vector.
std::vector<CZnObject*> Children(const CZnContainerObject& container) {
    std::vector<CZnObject*> out;
    for (CZnObject* child = container.GetFirstChild(); child; child = container.GetNextChild(child))
        out.push_back(child);
    return out;
}

// Walks from the tail through the previous links. Comparing it with the forward walk catches a
// link that was updated in one direction only.
std::vector<CZnObject*> ChildrenBackwards(const CZnContainerObject& container) {
    std::vector<CZnObject*> out;
    for (CZnObject* child = container.GetLastChild(); child; child = container.GetPrevChild(child))
        out.push_back(child);
    return out;
}

} // namespace

ZN_IMPLEMENT_DYNCREATE(CZnTestLeaf, CZnObject)
ZN_IMPLEMENT_DYNCREATE(CZnTestOtherLeaf, CZnTestLeaf)

// Behaviour shared by both kinds of container.
template <class T>
class AnyContainer : public ::testing::Test {};
using ContainerKinds = ::testing::Types<CZnListedContainerObject, CZnArrayedContainerObject>;
TYPED_TEST_SUITE(AnyContainer, ContainerKinds);

TYPED_TEST(AnyContainer, AddRemoveAndIterateInBothDirections) {
    RecordingContainer<TypeParam> box;
    auto* a = new CZnTestLeaf;
    auto* b = new CZnTestLeaf;
    auto* c = new CZnTestLeaf;
    for (CZnObject* child : {static_cast<CZnObject*>(a), static_cast<CZnObject*>(b), static_cast<CZnObject*>(c)})
        box.AddChild(child);
    // When a child is added, the container hears of the change before the add; on removal the
    // order is the reverse.
    EXPECT_EQ(box.events, (std::vector<std::string>{"changed", "add", "changed", "add", "changed", "add"}));
    EXPECT_EQ(Children(box), (std::vector<CZnObject*>{a, b, c}));
    EXPECT_EQ(ChildrenBackwards(box), (std::vector<CZnObject*>{c, b, a}));
    EXPECT_EQ(box.GetCount(), 3);
    // Adding b and c later doesn't notify a, which still has the one change from its own joining.
    EXPECT_EQ(a->changes, 1);

    box.events.clear();
    EXPECT_TRUE(box.RemoveChild(b));
    EXPECT_EQ(box.events, (std::vector<std::string>{"remove", "changed"}));
    EXPECT_EQ(b->GetParent(), nullptr);
    // One change came from joining the container and one from leaving it.
    EXPECT_EQ(b->changes, 2);
    EXPECT_FALSE(box.RemoveChild(b)); // no longer a child
    EXPECT_EQ(Children(box), (std::vector<CZnObject*>{a, c}));
    // A neighbour query for an object that isn't a child, or for null, gives null and not a stale
    // link.
    EXPECT_EQ(box.GetNextChild(b), nullptr);
    EXPECT_EQ(box.GetPrevChild(nullptr), nullptr);
    // Removal hands the object back to the caller, so b must be deleted here; a and c stay with
    // the box.
    delete b;
}

TYPED_TEST(AnyContainer, JoiningAnotherContainerLeavesTheFirst) {
    TypeParam first;
    TypeParam second;
    auto* leaf = new CZnTestLeaf;
    first.AddChild(leaf);
    // An object has one parent at a time: adding it here takes it out of the first container,
    // without a RemoveChild by the caller.
    second.AddChild(leaf);
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_TRUE(second.IsChild(leaf));
    EXPECT_FALSE(first.IsChild(leaf));
    EXPECT_FALSE(first.IsChild(nullptr));
}

TYPED_TEST(AnyContainer, ReplaceChildTakesThePlaceAndRefusesBadPairs) {
    RecordingContainer<TypeParam> box;
    auto* a = new CZnTestLeaf;
    auto* b = new CZnTestLeaf;
    auto* fresh = new CZnTestLeaf;
    box.AddChild(a);
    box.AddChild(b);
    box.events.clear();
    // Refused in turn: a child replaced by itself, a replacement that is already in this box, a
    // null old child, and an old child that isn't in the box. A refusal fires no hook.
    EXPECT_FALSE(box.ReplaceChild(a, a));
    EXPECT_FALSE(box.ReplaceChild(a, b));
    EXPECT_FALSE(box.ReplaceChild(nullptr, fresh));
    EXPECT_FALSE(box.ReplaceChild(fresh, a));
    EXPECT_TRUE(box.events.empty());

    EXPECT_TRUE(box.ReplaceChild(a, fresh));
    // A replacement reports a single change, placed between the remove and the add, unlike a
    // separate RemoveChild and AddChild, which would report two.
    EXPECT_EQ(box.events, (std::vector<std::string>{"remove", "changed", "add"}));
    EXPECT_EQ(Children(box), (std::vector<CZnObject*>{fresh, b}));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(box.GetNextChild(fresh), b);
    EXPECT_EQ(box.GetPrevChild(b), fresh);
    // The replaced child has no parent any more, so the box won't free it.
    delete a;
}

TYPED_TEST(AnyContainer, CountsAndCollectsOverTheSubtree) {
    // root: leaf, other, group{leaf, group{other}}
    TypeParam root;
    auto* leaf = new CZnTestLeaf;
    auto* other = new CZnTestOtherLeaf;
    auto* group = new TypeParam;
    auto* inner = new TypeParam;
    root.AddChild(leaf);
    root.AddChild(other);
    root.AddChild(group);
    group->AddChild(new CZnTestLeaf);
    group->AddChild(inner);
    inner->AddChild(new CZnTestOtherLeaf);

    // The root isn't counted: three children, two below the group and one below the inner group
    // make 6.
    EXPECT_EQ(root.GetDescendantCount(), 6);
    // Depth 0 is the root itself, so the counts per depth add up to the 6 descendants plus 1.
    EXPECT_EQ(root.GetCountAtDepth(0), 1);
    EXPECT_EQ(root.GetCountAtDepth(1), 3);
    EXPECT_EQ(root.GetCountAtDepth(2), 2);
    EXPECT_EQ(root.GetCountAtDepth(3), 1);

    const ZnRuntimeClass* leafClass = CZnTestLeaf::GetThisClass();
    // The last flag admits derived classes, and the number limits the depth, with -1 for no limit.
    // Leaf and other at the top plus the same pair deeper down give 4; without derived classes the
    // two plain leaves remain.
    EXPECT_EQ(root.CountMatching(leafClass, false, false, true, -1), 4);
    EXPECT_EQ(root.CountMatching(leafClass, false, false, false, -1), 2);
    EXPECT_EQ(root.CountMatching(leafClass, false, false, true, 1), 2);
    // At depth 0 there is just the root to look at, and the first flag leaves it out.
    EXPECT_EQ(root.CountMatching(leafClass, false, false, true, 0), 0);
    // With the first flag set the root counts too: root, group and inner make 3.
    EXPECT_EQ(root.CountMatching(TypeParam::GetThisClass(), true, false, false, -1), 3);
    // Depth 1 offers the container child itself but not its children.
    EXPECT_EQ(root.CountMatching(TypeParam::GetThisClass(), false, false, false, 1), 1);

    // The array already holds leaf before the search. Leaf matches again but is not entered twice,
    // so other is the one addition.
    ZnObjectPtrArray found{leaf};
    root.CollectMatching(found, leafClass, false, true, true, 1);
    EXPECT_EQ(found, (ZnObjectPtrArray{leaf, other}));

    // These look at direct children only, so the leaves inside the group don't count.
    EXPECT_EQ(root.CountChildren(leafClass, true), 2);
    EXPECT_EQ(root.CountChildren(leafClass, false), 1);
    EXPECT_EQ(root.FindFirstChild(CZnTestOtherLeaf::GetThisClass(), false), other);
    EXPECT_EQ(root.FindFirstChild(leafClass, true), leaf);
    // Leaf matches the class and other matches by inheritance, so the first child that fails the
    // test is the group.
    EXPECT_EQ(root.FindFirstChildNot(leafClass, true), group);
}

TYPED_TEST(AnyContainer, MoveAndCopyChildrenKeepOrder) {
    TypeParam source;
    TypeParam target;
    auto* a = new CZnTestLeaf;
    auto* b = new CZnTestOtherLeaf;
    source.AddChild(a);
    source.AddChild(b);

    // Moving from itself or from null does nothing. A move that emptied its source while filling
    // the target could otherwise lose children or never end.
    target.MoveChildrenFrom(&target);
    target.MoveChildrenFrom(nullptr);
    EXPECT_TRUE(target.IsEmpty());

    // Copying creates new objects of the same runtime classes, in the same order, and leaves the
    // source's children where they are.
    target.CopyChildrenFrom(&source);
    ASSERT_EQ(target.GetCount(), 2);
    EXPECT_EQ(target.GetFirstChild()->GetRuntimeClass(), CZnTestLeaf::GetThisClass());
    EXPECT_EQ(target.GetLastChild()->GetRuntimeClass(), CZnTestOtherLeaf::GetThisClass());
    EXPECT_NE(target.GetFirstChild(), a);

    target.MoveChildrenFrom(&source);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(target.GetCount(), 4);
    // Moved children go behind the two copies already there, at positions 2 and 3. They are the
    // same objects as before, now with a new parent.
    EXPECT_EQ(Children(target)[2], a);
    EXPECT_EQ(Children(target)[3], b);
    EXPECT_EQ(a->GetParent(), &target);
}

TYPED_TEST(AnyContainer, DeletingFreesUnpinnedChildrenAndParksPinnedOnes) {
    ZnRemovableObjectList removable;
    // While this scope lives, pinned objects whose deletion has to wait go to this list, where the
    // test can count and collect them.
    ScopedRemovableObjectList scope(removable);
    int destroyed = 0;
    auto* box = new TypeParam;
    auto* free1 = new CZnTestLeaf;
    auto* pinned = new CZnTestLeaf;
    auto* free2 = new CZnTestLeaf;
    for (CZnTestLeaf* leaf : {free1, pinned, free2}) {
        leaf->destroyed = &destroyed;
        box->AddChild(leaf);
    }
    // The index is kept in a local so that the lookup can be tried after the object has left its
    // container.
    const uint32_t pinnedIndex = pinned->AllocateObjectIndex();
    pinned->AddRef(); // another thread works on it

    box->DeleteChild(free1);
    // Nobody holds free1, so it is destroyed at once and doesn't pass through the list.
    EXPECT_EQ(destroyed, 1);
    delete box; // deletes free2; the pinned child waits
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(removable.GetCount(), 1);
    EXPECT_EQ(pinned->GetParent(), nullptr);
    // Nobody can find it any more while it waits.
    EXPECT_EQ(CZnObjectIndexTable::Global().Lookup(nullptr, pinnedIndex), nullptr);

    // Collect returns how many objects it destroyed. The pin is still held, so the first pass
    // frees nothing.
    EXPECT_EQ(removable.Collect(), 0);
    // Joining the box and being detached by its deletion make 2 changes; reading them shows that
    // the object is still alive.
    EXPECT_EQ(pinned->changes, 2); // still usable by its pinning thread
    std::thread worker([pinned] { pinned->Release(); });
    // Joining first guarantees that the release has happened before the next Collect.
    worker.join();
    EXPECT_EQ(removable.Collect(), 1);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(removable.GetCount(), 0);
}

TYPED_TEST(AnyContainer, DumpWalksTheSubtreeDepthFirst) {
    TypeParam empty;
    ZnStringList lines;
    empty.Dump(lines, 0);
    const std::string name = TypeParam::GetThisClass()->GetClassNameA();
    // A container without children prints no count line, and the object where the dump starts
    // prints no class path.
    EXPECT_EQ(Utf8Lines(lines), (TextLines{"Type:\t" + name, ""}));

    TypeParam root;
    auto* group = new TypeParam;
    root.AddChild(group);
    root.AddChild(new CZnTestLeaf);
    group->AddChild(new CZnTestLeaf);
    // The list still holds the first dump and must be emptied before the second comparison.
    lines.RemoveAll();
    root.Dump(lines, 0);
    // Paths run from the root's class down to the object. Numbering starts again at 1 inside the
    // group, and the group's own child is printed before the root's second child.
    const TextLines expected{
        "Type:\t" + name,
        "Children Count:\t2",
        "",
        "Child No. 1",
        "Type:\t" + name,
        "Class Path:\t" + name + "\\" + name,
        "Children Count:\t1",
        "",
        "Child No. 1",
        "Type:\tCZnTestLeaf",
        "Class Path:\t" + name + "\\" + name + "\\CZnTestLeaf",
        "",
        "Child No. 2",
        "Type:\tCZnTestLeaf",
        "Class Path:\t" + name + "\\CZnTestLeaf",
        "",
    };
    EXPECT_EQ(Utf8Lines(lines), expected);
}

TYPED_TEST(AnyContainer, ReleasingDropsOnePinPerObject) {
    TypeParam root;
    auto* group = new TypeParam;
    auto* leaf = new CZnTestLeaf;
    auto* idle = new CZnTestLeaf;
    root.AddChild(group);
    root.AddChild(idle);
    group->AddChild(leaf);
    group->AddRef();
    leaf->AddRef();
    leaf->AddRef();
    // Takes one reference from the group and one from the leaf, which goes from 2 to 1. The root's
    // own count isn't checked.
    root.ReleaseDescendants();
    EXPECT_EQ(group->GetReferenceCount(), 0);
    EXPECT_EQ(leaf->GetReferenceCount(), 1);
    EXPECT_EQ(idle->GetReferenceCount(), 0); // an unpinned object stays at 0
    // Works on direct children, so the leaf loses its last reference here.
    group->ReleaseChildren();
    EXPECT_EQ(leaf->GetReferenceCount(), 0);
}

TYPED_TEST(AnyContainer, ChildrenAreFoundByIndexWalkingSmallGroupsAndThroughTheTableForLarge) {
    // Both sizes go through identical checks, so a switch of search method between 16 and 17
    // children must not show in the results.
    for (int count : {16, 17}) {
        TypeParam box;
        TypeParam elsewhere;
        std::vector<CZnObject*> children;
        for (int i = 0; i < count; ++i) {
            children.push_back(new CZnTestLeaf);
            children.back()->AllocateObjectIndex();
            box.AddChild(children.back());
        }
        // The stranger has a valid index but another parent. A lookup that found it by index alone
        // would have to reject it for this box.
        auto* stranger = new CZnTestLeaf;
        stranger->AllocateObjectIndex();
        elsewhere.AddChild(stranger);
        EXPECT_EQ(CZnContainerObject::FindChildByObjectIndex(&box, children[7]->GetObjectIndex()), children[7]);
        EXPECT_EQ(CZnContainerObject::FindChildByObjectIndex(&box, children.back()->GetObjectIndex()),
                  children.back());
        EXPECT_EQ(CZnContainerObject::FindChildByObjectIndex(&box, stranger->GetObjectIndex()), nullptr) << count;
        EXPECT_EQ(CZnContainerObject::FindChildByObjectIndex(&box, 0), nullptr);
    }
}

TYPED_TEST(AnyContainer, CreateChildByClass) {
    TypeParam box;
    CZnObject* made = CZnContainerObject::CreateChild(CZnTestLeaf::GetThisClass(), true, &box);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetParent(), &box);
    // Passing true returns the new child already pinned, so the caller has to release it.
    EXPECT_EQ(made->GetReferenceCount(), 1);
    made->Release();
    // The existing leaf is found and returned, so no second one is made.
    EXPECT_EQ(CZnContainerObject::FindOrCreateChild(&box, CZnTestLeaf::GetThisClass()), made);
    // The plain leaf doesn't satisfy a request for the derived class, so a new child is created.
    CZnObject* other = CZnContainerObject::FindOrCreateChild(&box, CZnTestOtherLeaf::GetThisClass());
    EXPECT_NE(other, made);
    EXPECT_EQ(box.GetCount(), 2);
    // No object can be made from this class: the result is null and the box keeps its 2 children.
    EXPECT_EQ(CZnContainerObject::CreateChild(CZnContainerObject::GetThisClass(), false, &box), nullptr);
    EXPECT_EQ(box.GetCount(), 2);
}

TEST(ListedContainer, InsertBeforeAndAfterMoveHeadAndTail) {
    CZnListedContainerObject box;
    auto* b = new CZnTestLeaf;
    box.AddChild(b);
    auto* a = new CZnTestLeaf;
    auto* c = new CZnTestLeaf;
    auto* d = new CZnTestLeaf;
    // The order grows from b to a b, then a b d, and finally a b c d, as c goes directly behind b
    // and pushes d back.
    box.InsertBefore(b, a);
    box.InsertAfter(b, d);
    box.InsertAfter(b, c);
    EXPECT_EQ(Children(box), (std::vector<CZnObject*>{a, b, c, d}));
    EXPECT_EQ(ChildrenBackwards(box), (std::vector<CZnObject*>{d, c, b, a}));
    EXPECT_EQ(box.GetCount(), 4);
    EXPECT_TRUE(box.IsListed());
}

TEST(ArrayedContainer, RemovingTheMiddleRenumbersTheRest) {
    CZnArrayedContainerObject box;
    auto* a = new CZnTestLeaf;
    auto* b = new CZnTestLeaf;
    auto* c = new CZnTestLeaf;
    box.AddChild(a);
    box.AddChild(b);
    box.AddChild(c);
    const int bBefore = b->changes;
    const int cBefore = c->changes;
    box.RemoveChild(b);
    // With b gone, c moves from position 2 to position 1, and the neighbour links follow.
    EXPECT_EQ(box.GetChildAt(1), c);
    EXPECT_EQ(box.GetNextChild(a), c);
    EXPECT_EQ(b->changes, bBefore + 1);
    // The child that moved up is notified as well, not just the one removed.
    EXPECT_EQ(c->changes, cBefore + 1);
    // Positions past the end and negative ones give null.
    EXPECT_EQ(box.GetChildAt(2), nullptr);
    EXPECT_EQ(box.GetChildAt(-1), nullptr);
    delete b;
}

TEST(ArrayedContainer, StorageGrowsExactlyFirstThenByPowersOfTwo) {
    CZnArrayedContainerObject box;
    box.ReserveChildren(3);
    // The first reservation is taken exactly. Later growth goes to a power of two, so 5 gives 8,
    // and a smaller request doesn't shrink the storage.
    EXPECT_EQ(box.GetCapacity(), 3);
    box.ReserveChildren(5);
    EXPECT_EQ(box.GetCapacity(), 8);
    box.ReserveChildren(2);
    EXPECT_EQ(box.GetCapacity(), 8);
    for (int i = 0; i < 9; ++i)
        box.AddChild(new CZnTestLeaf);
    // The ninth child no longer fits in 8 places, so the storage doubles.
    EXPECT_EQ(box.GetCapacity(), 16);
}

TEST(ListedContainerWithLock, DumpIsTakenUnderItsLock) {
    CZnListedContainerObjectWithLock box;
    box.AddChild(new CZnTestLeaf);
    // Taken before the thread starts, so the dump can't get the lock first.
    std::unique_lock<std::recursive_mutex> held(box.GetLock());
    std::atomic<bool> dumped{false};
    std::thread dumper([&] {
        ZnStringList lines;
        box.Dump(lines, 0);
        dumped = true;
    });
    // The dump cannot finish while we hold the lock; it does once we let go.
    EXPECT_FALSE(dumped.load());
    // Must come before the join: the dumper waits for this lock, and joining while holding it
    // would deadlock.
    held.unlock();
    dumper.join();
    EXPECT_TRUE(dumped.load());
}

TEST(CustomContainer, TakesAnIndexAtBirthAndMarksChanges) {
    CZnCustomContainerObject object;
    EXPECT_NE(object.GetObjectIndex(), 0u);
    // The table knows the object as soon as it is constructed, without a call to
    // AllocateObjectIndex.
    EXPECT_EQ(CZnObjectIndexTable::Global().Lookup(nullptr, object.GetObjectIndex()), &object);
    EXPECT_FALSE(object.IsChanged());
    object.AddChild(new CZnTestLeaf);
    EXPECT_TRUE(object.IsChanged());
    // Clears the mark left by AddChild, so that the checks below see just the effect of
    // SetStateValue.
    object.ClearChanged();
    int32_t state = 0;
    int64_t stamp = 0;
    platform::ManualClock clock(5, 1'234'000'000'000);
    platform::ScopedClock scope(clock);
    // Writing the value already there returns false and leaves the object unmarked.
    EXPECT_FALSE(object.SetStateValue(state, 0, &stamp));
    EXPECT_FALSE(object.IsChanged());
    EXPECT_TRUE(object.SetStateValue(state, 2, &stamp));
    EXPECT_TRUE(object.IsChanged());
    // The clock gives milliseconds and the stamp is in seconds: 1'234'000'000'000 / 1000 =
    // 1'234'000'000.
    EXPECT_EQ(stamp, 1'234'000'000);
}

TEST(CustomContainer, StepRunnerRepeatsWhileAStepChangedTheObject) {
    enum State { kInit, kConnect, kReady };
    CZnCustomContainerObject machine;
    int32_t state = kInit;
    std::vector<int> visited;
    auto step = [&]() -> int {
        visited.push_back(state);
        switch (state) {
        case kInit: machine.SetStateValue(state, static_cast<int32_t>(kConnect)); return 1;
        case kConnect: machine.SetStateValue(state, static_cast<int32_t>(kReady)); return 1;
        default: return 0; // waits
        }
    };
    // SetStateValue marks the machine as changed, and that makes the runner call the step again.
    // The last state changes nothing, so the run ends after three calls.
    EXPECT_TRUE(machine.RunSteps(step));
    EXPECT_EQ(visited, (std::vector<int>{kInit, kConnect, kReady}));

    // A waiting step runs once; a failing step stops the runner at once.
    visited.clear();
    EXPECT_TRUE(machine.RunSteps(step));
    EXPECT_EQ(visited.size(), 1u);
    int calls = 0;
    // The step marks a change, which would normally mean another round, but the negative result
    // wins and RunSteps returns false.
    EXPECT_FALSE(machine.RunSteps([&] {
        ++calls;
        machine.MarkChanged();
        return -1;
    }));
    EXPECT_EQ(calls, 1);
}
