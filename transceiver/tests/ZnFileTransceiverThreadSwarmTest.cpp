// The swarm-keeping checks of the live-stream tick, on a transceiver object whose
// thread is not started.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

class SwarmTick : public ::testing::Test {
protected:
    SwarmTick() : clock(1000, 1'700'000'000'000), scoped(clock) {}

    void SetUp() override
    {
        own = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_LiveStream_In>(file));
        auto* servents = Create<CZnFtBaseServentGroupGroup>(file);
        peer = Create<CZnFtServent_ActivePeer>(*Create<CZnFtServentGroup_Peer>(*servents));
        mirror = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_In>(*peer));
        fileMessage = Create<CZnFtParamMessage>(*Create<CZnFtBaseMessageGroup>(file));
        fileMessage->messageTtl = 12;
        peerMessage = Create<CZnFtBaseMessage>(*Create<CZnFtBaseMessageGroup>(*peer));
        peerMessage->messageTtl = 4;
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped;
    CZnFileTransceiverThread thread;
    CZnFtFile_WmsLiveStream file;
    CZnFtStreamCache_In* own = nullptr;
    CZnFtServent_Peer* peer = nullptr;
    CZnFtStreamCache_In* mirror = nullptr;
    CZnFtParamMessage* fileMessage = nullptr;
    CZnFtBaseMessage* peerMessage = nullptr;
};

TEST_F(SwarmTick, EveryTickAgesTheCachesOfFileAndPeers)
{
    own->age = 3;
    mirror->age = 600;
    EXPECT_EQ(thread.RunLiveStream_CheckTime(&file), 1);
    EXPECT_EQ(own->age, 4);
    EXPECT_EQ(mirror->age, 601);
}

TEST_F(SwarmTick, MessagesAgeEveryFiveSecondsOfTheSlowPass)
{
    EXPECT_EQ(thread.RunLiveStream_CheckIterateMessage(&file), 0); // not the slow pass
    file.slowPass = 1;
    EXPECT_EQ(thread.RunLiveStream_CheckIterateMessage(&file), 1); // the first run only stamps
    EXPECT_EQ(fileMessage->messageTtl, 12);
    clock.Advance(4000);
    thread.RunLiveStream_CheckIterateMessage(&file);
    EXPECT_EQ(fileMessage->messageTtl, 12);
    clock.Advance(1000);
    thread.RunLiveStream_CheckIterateMessage(&file);
    EXPECT_EQ(fileMessage->messageTtl, 7);
    auto* peerMessages = static_cast<CZnFtBaseMessageGroup*>(peer->FindFirstChild(CZnFtBaseMessageGroup::GetThisClass(), true));
    ASSERT_NE(peerMessages, nullptr);
    EXPECT_TRUE(peerMessages->IsEmpty()); // its TTL of 4 ran out
    EXPECT_EQ(file.messageIteration.count, 2);
}

} // namespace
