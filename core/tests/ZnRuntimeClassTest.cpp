/*
 * Checks the class records that the ZN_DECLARE and ZN_IMPLEMENT macros attach to a class.
 * GetThisClass yields the record, and its address serves as the identity of the class: it is
 * compared, searched for bases, given to CreateObjectAs, or matched against a live object through
 * IsKindOf and DynamicDownCast. The small hierarchies supply a chain, a sibling branch, a second
 * root, a base at a nonzero offset, and a class kept aside for a race between threads.
 */
#include "core/ZnRuntimeClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ZnContainerObject.h"
#include "core/ZnObject.h"

namespace {

// A small hierarchy: Animal <- Dog <- Puppy, Animal <- Cat; Animal is abstract.
class CZnTestAnimal : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestAnimal)
};
class CZnTestDog : public CZnTestAnimal {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestDog)
};
class CZnTestPuppy : public CZnTestDog {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestPuppy)
};
class CZnTestCat : public CZnTestAnimal {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestCat)
};

// A second root, as the thread classes have: no CZnObject below it.
class CZnTestThreadRoot {
    ZN_DECLARE_ROOT_RUNTIME_CLASS(CZnTestThreadRoot)
public:
    // Needed because a worker object is later deleted through a pointer to this root.
    virtual ~CZnTestThreadRoot() = default;
};
class CZnTestWorkerThread : public CZnTestThreadRoot {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestWorkerThread)
};

// A class whose base does not sit at offset 0.
struct ZnTestPadding {
    virtual ~ZnTestPadding() = default;
    // Pushes the CZnObject part away from the start of the derived object. With an 8-byte table
    // pointer and these 24 bytes it begins 32 bytes in.
    int64_t padding[3] = {};
};
class CZnTestOffsetObject : public ZnTestPadding, public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestOffsetObject)
};

// Registered only by the concurrency test, so it is new when the threads race.
class CZnTestRacedClass : public CZnTestDog {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestRacedClass)
};

} // namespace

// The form without DYNCREATE gives the class no factory, so CreateObjectAs returns null for it.
// CZnTestOffsetObject names CZnObject as its base below, since ZnTestPadding has no class record.
ZN_IMPLEMENT_RUNTIME_CLASS(CZnTestAnimal, CZnObject)
ZN_IMPLEMENT_DYNCREATE(CZnTestDog, CZnTestAnimal)
ZN_IMPLEMENT_DYNCREATE(CZnTestPuppy, CZnTestDog)
ZN_IMPLEMENT_DYNCREATE(CZnTestCat, CZnTestAnimal)
ZN_IMPLEMENT_ROOT_RUNTIME_CLASS(CZnTestThreadRoot)
ZN_IMPLEMENT_DYNCREATE(CZnTestWorkerThread, CZnTestThreadRoot)
ZN_IMPLEMENT_DYNCREATE(CZnTestOffsetObject, CZnObject)
ZN_IMPLEMENT_DYNCREATE(CZnTestRacedClass, CZnTestDog)

TEST(RuntimeClass, RecordsNameBasesAndIndexesInRegistrationOrder) {
    const ZnRuntimeClass* object = CZnObject::GetThisClass();
    const ZnRuntimeClass* puppy = CZnTestPuppy::GetThisClass();
    const ZnRuntimeClass* dog = CZnTestDog::GetThisClass();
    const ZnRuntimeClass* animal = CZnTestAnimal::GetThisClass();

    EXPECT_EQ(object->GetClassName(), u"CZnObject");
    EXPECT_EQ(puppy->GetClassName(), u"CZnTestPuppy");
    // The count includes the closing null entry: a root has that entry alone, and a class with one
    // base has 2. Only the direct base is listed, so the animal does not appear among the puppy's
    // entries.
    EXPECT_EQ(object->GetEntryCount(), 1);
    EXPECT_EQ(puppy->GetEntryCount(), 2);
    EXPECT_EQ(puppy->GetBaseEntries()[0].baseClass, dog);
    EXPECT_EQ(puppy->GetBaseEntries()[1].baseClass, nullptr);

    // Class indexes count from 1; a base always comes before its subclasses.
    EXPECT_GE(object->GetClassIndex(), 1);
    EXPECT_LT(object->GetClassIndex(), animal->GetClassIndex());
    EXPECT_LT(animal->GetClassIndex(), dog->GetClassIndex());
    EXPECT_LT(dog->GetClassIndex(), puppy->GetClassIndex());
    // The map reaches just as far as the class's own index: index 4 means length 5, positions 0 to
    // 4. The index of a class registered later lies beyond that end, so a lookup has to check the
    // length first.
    for (const ZnRuntimeClass* cls : {object, animal, dog, puppy})
        EXPECT_EQ(cls->GetMapLength(), cls->GetClassIndex() + 1);
}

TEST(RuntimeClass, IsDerivedFromFollowsTheHierarchyOnly) {
    struct Case {
        const ZnRuntimeClass* cls;
        const ZnRuntimeClass* other;
        bool expected;
    };
    // A class counts as derived from itself. The first four rows climb from the puppy to
    // CZnObject; the others cover sibling branches, newer classes, the separate thread tree and
    // null.
    const Case cases[] = {
        {CZnTestPuppy::GetThisClass(), CZnTestPuppy::GetThisClass(), true},
        {CZnTestPuppy::GetThisClass(), CZnTestDog::GetThisClass(), true},
        {CZnTestPuppy::GetThisClass(), CZnTestAnimal::GetThisClass(), true},
        {CZnTestPuppy::GetThisClass(), CZnObject::GetThisClass(), true},
        {CZnTestPuppy::GetThisClass(), CZnTestCat::GetThisClass(), false},
        {CZnTestCat::GetThisClass(), CZnTestDog::GetThisClass(), false},
        // An older class against a newer one: false without reading past its map.
        {CZnObject::GetThisClass(), CZnTestPuppy::GetThisClass(), false},
        {CZnTestDog::GetThisClass(), CZnTestPuppy::GetThisClass(), false},
        // The thread root is its own tree.
        {CZnTestWorkerThread::GetThisClass(), CZnTestThreadRoot::GetThisClass(), true},
        {CZnTestWorkerThread::GetThisClass(), CZnObject::GetThisClass(), false},
        {CZnObject::GetThisClass(), CZnTestThreadRoot::GetThisClass(), false},
        {CZnTestDog::GetThisClass(), nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cls->IsDerivedFrom(c.other), c.expected)
            << c.cls->GetClassNameA() << " vs " << (c.other ? c.other->GetClassNameA() : "null");
}

TEST(RuntimeClass, ObjectsAreCreatedAndTestedByClass) {
    // The record decides what is built and the template argument only the pointer type returned:
    // here a puppy behind a CZnObject pointer.
    CZnObject* created = CreateObjectAs<CZnObject>(CZnTestPuppy::GetThisClass());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetRuntimeClass(), CZnTestPuppy::GetThisClass());
    EXPECT_TRUE(created->IsKindOf(CZnTestDog::GetThisClass()));
    EXPECT_FALSE(created->IsKindOf(CZnTestCat::GetThisClass()));
    EXPECT_EQ(DynamicDownCast<CZnTestDog>(created), created);
    EXPECT_EQ(DynamicDownCast<CZnTestCat>(created), nullptr);
    EXPECT_EQ(DynamicDownCast<CZnTestCat>(nullptr), nullptr);
    // The caller owns what CreateObjectAs returns. No reference has been taken on it, so a plain
    // delete ends it.
    delete created;

    // Abstract classes have no factory; a class is not created as an unrelated one.
    EXPECT_EQ(CreateObjectAs<CZnObject>(CZnContainerObject::GetThisClass()), nullptr);
    EXPECT_EQ(CreateObjectAs<CZnObject>(CZnTestAnimal::GetThisClass()), nullptr);
    EXPECT_EQ(CreateObjectAs<CZnTestCat>(CZnTestDog::GetThisClass()), nullptr);
    EXPECT_EQ(CreateObjectAs<CZnObject>(nullptr), nullptr);

    // Thread classes are created through their own root.
    CZnTestThreadRoot* thread = CreateObjectAs<CZnTestThreadRoot>(CZnTestWorkerThread::GetThisClass());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetRuntimeClass(), CZnTestWorkerThread::GetThisClass());
    delete thread;
}

TEST(RuntimeClass, CreationAdjustsForTheBaseOffset) {
    // Starts at -1 so that the check for a positive offset cannot pass on a variable that was
    // never written.
    int32_t offset = -1;
    ASSERT_TRUE(CZnTestOffsetObject::GetThisClass()->FindBaseOffset(CZnObject::GetThisClass(), offset));
    EXPECT_GT(offset, 0);
    EXPECT_FALSE(CZnTestOffsetObject::GetThisClass()->FindBaseOffset(nullptr, offset));
    EXPECT_FALSE(CZnTestDog::GetThisClass()->FindBaseOffset(CZnTestCat::GetThisClass(), offset));

    // The returned pointer must address the CZnObject part and not the start of the whole object.
    // Without the shift, the virtual call below would go through the table of ZnTestPadding.
    CZnObject* object = CreateObjectAs<CZnObject>(CZnTestOffsetObject::GetThisClass());
    ASSERT_NE(object, nullptr);
    // A correct adjustment lets virtual calls through the base pointer work.
    EXPECT_EQ(object->GetRuntimeClass(), CZnTestOffsetObject::GetThisClass());
    EXPECT_EQ(object->GetReferenceCount(), 0);
    delete object;
}

// Lines up 16 threads at a spin barrier so that their first requests for the same class fall
// together. Each must get the same record, already complete.
TEST(RuntimeClass, ConcurrentFirstUseGivesOneFinishedRecord) {
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<const ZnRuntimeClass*> seen(kThreads, nullptr);
    std::vector<int32_t> indexes(kThreads, -1);
    // Holds int and not bool because vector<bool> packs its elements into shared words, and
    // threads writing neighbouring elements would then race.
    std::vector<int> derived(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            const ZnRuntimeClass* cls = CZnTestRacedClass::GetThisClass();
            seen[i] = cls;
            // Read straight after the lookup: a record handed out before it was finished would
            // show here as an index that is not positive or as a failed derivation.
            indexes[i] = cls->GetClassIndex();
            derived[i] = cls->IsDerivedFrom(CZnTestAnimal::GetThisClass());
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    // Set only once every thread has reported ready, so none starts early while others are still
    // being created.
    go = true;
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_GT(indexes[i], 0);
        EXPECT_EQ(indexes[i], indexes[0]);
        EXPECT_TRUE(derived[i]);
    }
    // Registering the class must register its base first, so the base has the lower index.
    EXPECT_GT(indexes[0], CZnTestDog::GetThisClass()->GetClassIndex());
}
