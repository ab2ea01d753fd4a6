/*
 * Checks how objects queued for removal are deleted once nobody uses them, and how pins found by
 * index keep them alive meanwhile. Add queues an object's index and gives back one reference;
 * Collect later deletes the queued objects without remaining references through the deleter it is
 * handed. ZnObjectPin and PinByParam turn an index back into a referenced object, or into nothing
 * if the index is stale or names another class. Since the list stores indexes, an object may
 * vanish before Collect gets to it.
 */
#include "net/ZnRemovableIndexList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamKeys.h"
#include "net/ZnBaseSession.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnMasterConnection.h"
#include "net/ZnObjectPin.h"

namespace {

// Bounds the waits between threads, so that a signal that never comes cannot block them forever.
constexpr auto kWait = std::chrono::seconds(10);

// Deletes like the module's guarded deleter and records what it deleted.
struct RecordingDeleter {
    std::vector<CZnObject*> deleted;
    // The function refers to this recorder, which must outlive it. The object is detached before
    // it is deleted, so its group's count goes down with it.
    ZnRemovableIndexList::Deleter Get() {
        return [this](CZnObject* object) {
            deleted.push_back(object);
            object->DetachFromParent();
            delete object;
        };
    }
};

TEST(ZnRemovableIndexList, RemovingTwiceQueuesOnceAndReleasesOnce) {
    auto* connection = new CZnMasterConnection;
    // Two references stand for two callers that both ask for removal.
    connection->AddRef();
    connection->AddRef();
    ZnRemovableIndexList list;
    ASSERT_TRUE(list.Add(connection));
    ASSERT_TRUE(list.Add(connection));
    EXPECT_EQ(list.GetCount(), 1);
    // Of the two references only the one for the first Add was given back. The one left keeps
    // Collect from deleting the object until it is released below.
    EXPECT_EQ(connection->GetReferenceCount(), 1);

    RecordingDeleter deleter;
    EXPECT_EQ(list.Collect(deleter.Get()), 0);
    EXPECT_EQ(list.GetCount(), 1);
    connection->Release();
    EXPECT_EQ(list.Collect(deleter.Get()), 1);
    EXPECT_EQ(list.GetCount(), 0);
    ASSERT_EQ(deleter.deleted.size(), 1u);
}

TEST(ZnRemovableIndexList, ObjectWithoutIndexIsNotQueued) {
    // This object has no index to queue, so Add refuses it and the list stays empty.
    CZnCustomObject plain;
    ZnRemovableIndexList list;
    EXPECT_FALSE(list.Add(&plain));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(ZnRemovableIndexList, IndexFreedElsewhereIsDropped) {
    auto* connection = new CZnMasterConnection;
    ZnRemovableIndexList list;
    connection->AddRef();
    ASSERT_TRUE(list.Add(connection));
    connection->AddRef();
    delete connection; // its owner freed it another way; the index went with it
    RecordingDeleter deleter;
    // The queued index no longer finds an object. Collect drops the entry without calling the
    // deleter, and returns 0 because it counts deletions, not dropped entries.
    EXPECT_EQ(list.Collect(deleter.Get()), 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(deleter.deleted.empty());
}

TEST(ZnRemovableIndexList, DeletesInQueueOrderAndKeepsPinnedOnes) {
    CZnMasterConnectionGroup group;
    std::vector<CZnMasterConnection*> connections;
    for (int i = 0; i < 3; ++i) {
        auto* connection = new CZnMasterConnection;
        group.AddChild(connection);
        connections.push_back(connection);
    }
    // Two references are needed: Add gives one back, and the other must still be there when
    // Collect runs.
    connections[1]->AddRef(); // a pin the list does not own
    connections[1]->AddRef();
    ZnRemovableIndexList list;
    const uint32_t pinnedIndex = connections[1]->GetObjectIndex();
    for (CZnMasterConnection* connection : connections)
        ASSERT_TRUE(list.Add(connection));
    RecordingDeleter deleter;
    // The pinned object in the middle is skipped without holding up the one queued after it.
    EXPECT_EQ(list.Collect(deleter.Get()), 2);
    EXPECT_EQ(deleter.deleted, (std::vector<CZnObject*>{connections[0], connections[2]}));
    EXPECT_EQ(list.GetIndexes(), std::vector<uint32_t>{pinnedIndex});
    EXPECT_EQ(group.GetCount(), 1);

    ZnStringList lines;
    list.Dump(lines);
    ASSERT_EQ(lines.GetCount(), 2);
    EXPECT_EQ(*lines.begin(), u"Removable Object Count:\t1");

    connections[1]->Release();
    EXPECT_EQ(list.Collect(deleter.Get()), 1);
    EXPECT_EQ(group.GetCount(), 0);
}

TEST(ZnRemovableIndexList, PinFromAnotherThreadKeepsConnectionAlive) {
    auto* connection = new CZnMasterConnection;
    // The index is read while the object is certainly alive; afterwards it serves to look the
    // object up without touching the pointer.
    const uint32_t index = connection->GetObjectIndex();
    connection->AddRef(); // the owner's pin, handed to the list

    // The two promises fix the order: the other thread has its pin before the object is queued,
    // and keeps it until the first Collect has run.
    std::promise<void> pinned, release;
    std::future<void> releaseSignal = release.get_future();
    std::thread holder([&] {
        ZnObjectPin<CZnMasterConnection> pin(index);
        ASSERT_TRUE(pin);
        pinned.set_value();
        ASSERT_EQ(releaseSignal.wait_for(kWait), std::future_status::ready);
        // Still whole while pinned.
        pin->SetConnectionState(CZnMasterConnection::STATE_STOPPED);
    });
    ASSERT_EQ(pinned.get_future().wait_for(kWait), std::future_status::ready);

    ZnRemovableIndexList list;
    ASSERT_TRUE(list.Add(connection));
    RecordingDeleter deleter;
    EXPECT_EQ(list.Collect(deleter.Get()), 0);
    release.set_value();
    // Joining first makes sure that the other thread's pin has been destroyed, so the second
    // Collect finds no reference left.
    holder.join();
    EXPECT_EQ(list.Collect(deleter.Get()), 1);
    // Once collected the index finds nothing.
    EXPECT_FALSE(ZnObjectPin<CZnMasterConnection>(index));
}

TEST(ZnObjectPin, LooksUpByIndexWithClassCheck) {
    auto* connection = new CZnMasterConnection;
    const uint32_t index = connection->GetObjectIndex();
    {
        ZnObjectPin<CZnMasterConnection> asMaster(index);
        ZnObjectPin<CZnBaseConnection> asBase(index);
        ZnObjectPin<CZnMasterConnectionGroup> asGroup(index);
        EXPECT_EQ(asMaster.Get(), connection);
        EXPECT_EQ(asBase.Get(), connection);
        EXPECT_FALSE(asGroup);
        // The master and base pins hold one reference each; the group pin failed its class check
        // and holds none. Leaving the block brings the count back to 0.
        EXPECT_EQ(connection->GetReferenceCount(), 2);
    }
    EXPECT_EQ(connection->GetReferenceCount(), 0);
    // Index 0 names no object.
    EXPECT_FALSE(ZnObjectPin<CZnMasterConnection>(0));
    delete connection;
    EXPECT_FALSE(ZnObjectPin<CZnMasterConnection>(index));
}

TEST(ZnObjectPin, MessageNamingAStaleOrForeignIndexFindsNothing) {
    auto* connection = new CZnMasterConnection;
    CZnBaseSession session;
    const uint32_t index = connection->GetObjectIndex();
    auto live = BuildMasterConnectionNotify(index);
    // This pin is a temporary that ends with the statement, so no reference is left when the
    // connection is deleted below.
    EXPECT_EQ(PinByParam<CZnMasterConnection>(*live, PARAM_MASTER_CONNECTION_ID).Get(), connection);
    // The right key naming an object of another class.
    EXPECT_FALSE(PinByParam<CZnMasterConnection>(*BuildMasterConnectionNotify(session.GetObjectIndex()),
                                                 PARAM_MASTER_CONNECTION_ID));
    // The same message asked under another key finds nothing, even though the connection still
    // exists.
    EXPECT_FALSE(PinByParam<CZnMasterConnection>(*live, PARAM_WORKER_CONNECTION_ID));
    delete connection;
    EXPECT_FALSE(PinByParam<CZnMasterConnection>(*live, PARAM_MASTER_CONNECTION_ID));
}

} // namespace
