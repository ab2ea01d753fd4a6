// A stream header taken on a media-server or peer connection: the file's cache of
// the stream, and for a media server the servent's mirror that names it.
#include <gtest/gtest.h>

#include <string>

#include "AsfTestFiles.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {


ZnByteBuffer Header(uint8_t variant = 0) { return asftest::VlcHeader(variant); }

template <class T>
T* Add(CZnContainerObject& parent)
{
    auto* child = new T;
    parent.AddChild(child);
    return child;
}

// A channel with a media-server servent and a peer servent, a connection each.
struct Channel {
    Channel()
    {
        auto* servents = Add<CZnFtBaseServentGroupGroup>(file);
        media = Add<CZnFtServent_WindowsMediaServer>(*Add<CZnFtServentGroup_MediaServer>(*servents));
        server = Add<CZnFtConnection_SourceStream>(*Add<CZnFtBaseConnectionGroup>(*media));
        peer = Add<CZnFtServent_ActivePeer>(*Add<CZnFtServentGroup_Peer>(*servents));
        peerConnection = Add<CZnFtConnection_ShareStream>(*Add<CZnFtBaseConnectionGroup>(*peer));
    }
    ~Channel() { file.DeleteAllChildren(); }

    CZnFtStreamCacheGroup_LiveStream_In* FileCaches() const
    {
        return DynamicDownCast<CZnFtStreamCacheGroup_LiveStream_In>(
            file.FindFirstChild(CZnFtStreamCacheGroup_LiveStream_In::GetThisClass(), false));
    }
    CZnFtStreamCacheGroup_In* Mirrors() const
    {
        return DynamicDownCast<CZnFtStreamCacheGroup_In>(
            media->FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
    }

    CZnFtFile_WmsLiveStream file;
    CZnFtServent_WindowsMediaServer* media = nullptr;
    CZnFtConnection_SourceStream* server = nullptr;
    CZnFtServent_ActivePeer* peer = nullptr;
    CZnFtConnection_ShareStream* peerConnection = nullptr;
};

TEST(SetStreamHeader, AMediaServerHeaderMakesTheFileCacheAndTheServentMirrorOfIt)
{
    Channel channel;
    ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(channel.server, Header()));
    CZnFtStreamCacheGroup_LiveStream_In* caches = channel.FileCaches();
    ASSERT_NE(caches, nullptr);
    ASSERT_EQ(caches->GetCount(), 1);
    auto* cache = static_cast<CZnFtStreamCache_In*>(caches->GetFirstChild());
    ASSERT_NE(cache->GetStreamHeader(), nullptr);
    ASSERT_EQ(channel.Mirrors()->GetCount(), 1);
    const auto* mirror = static_cast<const CZnFtStreamCache_In*>(channel.Mirrors()->GetFirstChild());
    EXPECT_TRUE(mirror->hashId == cache->hashId);
    EXPECT_EQ(mirror->aliasId, cache->aliasId);
    EXPECT_NE(mirror->aliasId, 0);
    EXPECT_EQ(mirror->isBroadcast, cache->isBroadcast);

    // The same header again keeps the cache; a new one (the server's stream
    // changed) adds a cache and the mirror follows it.
    ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(channel.server, Header()));
    EXPECT_EQ(caches->GetCount(), 1);
    ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(channel.server, Header(1)));
    EXPECT_EQ(caches->GetCount(), 2);
    ASSERT_EQ(channel.Mirrors()->GetCount(), 1);
    mirror = static_cast<const CZnFtStreamCache_In*>(channel.Mirrors()->GetFirstChild());
    EXPECT_EQ(mirror->aliasId, static_cast<CZnFtStreamCache_In*>(caches->GetLastChild())->aliasId);
}

TEST(SetStreamHeader, RefusesWhatIsNoHeaderOrComesFromNobodyEntitled)
{
    Channel channel;
    ZnByteBuffer garbage;
    garbage.WriteBytes("not an ASF header at all, not even close to one", 47);
    EXPECT_FALSE(CZnFileTransceiverThread::SetStreamHeader(channel.server, garbage));
    EXPECT_EQ(channel.Mirrors(), nullptr);
    // A peer that never announced the stream.
    EXPECT_FALSE(CZnFileTransceiverThread::SetStreamHeader(channel.peerConnection, Header()));
    // A connection that belongs to no servent of a file.
    CZnFtConnection_SourceStream loose;
    EXPECT_FALSE(CZnFileTransceiverThread::SetStreamHeader(&loose, Header()));
    const CZnFtStreamCacheGroup_LiveStream_In* caches = channel.FileCaches();
    EXPECT_TRUE(!caches || caches->GetCount() == 0);
}

} // namespace
