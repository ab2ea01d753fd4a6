#pragma once
// A test with two nodes trading a channel (see SwarmTestNodes.h): the source
// holds the canned broadcast, the watcher joins over one transport, takes the
// groups from where it joined and a player decodes them from it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SwarmTestNodes.h"
#include "core/tests/TempFolder.h"
#include "net/ZnMasterConnection.h"

namespace trx_test {

class SwarmFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASF_REQUIRE_FFMPEG();
        ASSERT_FALSE(BroadcastSource().asf.packets.empty());
        pair = std::make_unique<SwarmPair>(folder.Path().string());
        ASSERT_EQ(pair->Failure(), "");
        hash = StreamHashOf(BroadcastSource().asf.header);
    }
    void TearDown() override { pair.reset(); }

    // `meanwhile` runs once the watcher has been given its peer, while it trades.
    void TradeAndPlay(PeerTransport transport, const std::function<void(int32_t sourceChannel)>& meanwhile = {})
    {
        const int32_t sourceChannel = pair->AddSourceChannel(BroadcastSource(), hash);
        ASSERT_GT(sourceChannel, 0);
        const ChannelCopy want = CopyOf(*pair->source, sourceChannel);
        ASSERT_GE(want.groups.size(), kPlayerStartGroups + 1);
        const int32_t watcherChannel = pair->AddWatcherChannel(hash, transport);
        ASSERT_GT(watcherChannel, 0);
        if (meanwhile)
            meanwhile(sourceChannel);

        const ChannelCopy got = WaitForWatcherCopy(*pair->watcher, watcherChannel, want);
        EXPECT_EQ(got.peerTransport, transport == PeerTransport::kTcp ? CZnMasterConnection::TRANSPORT_TCP
                                                                      : CZnMasterConnection::TRANSPORT_UDP_STREAM);
        EXPECT_EQ(got.header, want.header);
        EXPECT_GE(got.groups.size(), kPlayerStartGroups);
        EXPECT_TRUE(got == Since(want, got))
            << "the watcher's groups differ from the source's: " << DescribeDifference(want, got);

        const CommandResult play = PlayChannel(*pair, watcherChannel);
        EXPECT_EQ(play.exitCode, 0) << play.output;
        EXPECT_EQ(play.output, "") << "ffmpeg reported errors";
    }

    TempFolder folder;
    std::unique_ptr<SwarmPair> pair;
    UINT128 hash;
};

} // namespace trx_test
