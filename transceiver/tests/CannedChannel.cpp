/*
 * Fills a live-stream file's input cache from an ASF file already cut into header and packets,
 * without any network. The header is parsed first and marked as a broadcast, then each packet is
 * parsed and added to the group for its second of send time. The cache's sequence range and
 * receive time are set last, once the final group is known.
 */
#include "CannedChannel.h"

#include <algorithm>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace trx_test {

CZnFtStreamCache_In* FillCannedCache(CZnFtFile_LiveStream& file, const asftest::AsfFile& asf, int32_t aliasId) {
    // An existing group is reused, so a second call on the same file adds another cache beside the
    // first and makes that one current.
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(&file);
    if (!caches) {
        caches = new CZnFtStreamCacheGroup_LiveStream_In;
        file.AddChild(caches);
    }
    auto* cache = new CZnFtStreamCache_In;
    cache->aliasId = aliasId;
    caches->AddChild(cache);
    caches->currentStreamAliasId = aliasId;

    auto* header =
        static_cast<CZnFtStreamHeader_Asf*>(cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
    ZnByteBuffer headerBytes;
    headerBytes.WriteBytes(asf.header.data(), static_cast<int32_t>(asf.header.size()));
    // On failure here or at a packet below, the cache already belongs to the file and stays there.
    if (!header || AsfHeaderParser(headerBytes, header->GetInfo()) <= 0)
        return nullptr;
    // The channel stands for a live broadcast: its groups are numbered on the live
    // ring. Left a complete file, its sequences would run on a ring of its 19
    // seconds, where 18 groups held at once cannot be told apart in order.
    header->GetInfo().sendDuration = 0;
    cache->SetReady();

    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    CZnFtStreamPacketGroup_AsfMedia* group = nullptr;
    int32_t sequence = kCannedFirstSequence;
    for (const asftest::Bytes& bytes : asf.packets) {
        ZnByteBuffer packetBytes;
        packetBytes.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        auto* packet = new CZnFtStreamPacket_Asf;
        if (CZnFtStreamPacket_Asf::Parse(*packet, packetBytes) <= 0) {
            // The packet has joined no group yet, so nothing else would delete it; once added
            // below, it belongs to its group.
            delete packet;
            return nullptr;
        }
        // One group per second of send time, never going back.
        const int32_t wanted = std::max(sequence, kCannedFirstSequence + int32_t(packet->GetSendTime() / 1000));
        // Send times of 900, 1100 and 3200 ms give groups 100, 101 and 103, and a following packet
        // at 2900 ms stays in 103. The null check opens the first group even when its number
        // equals the starting sequence.
        if (!group || wanted != sequence) {
            sequence = wanted;
            group = new CZnFtStreamPacketGroup_AsfMedia;
            group->SetSequence(sequence);
            group->origin = PACKET_GROUP_ORIGIN_SOURCE_STREAM;
            groups->AddChild(group);
            group->SetState(PACKET_GROUP_STATE_COMPLETED);
        }
        group->AddChild(packet);
        group->lastPacketTime = platform::Time64();
    }
    cache->firstSequence = kCannedFirstSequence;
    cache->lastSequence = sequence;
    cache->lastReceivedTime = platform::Time64();
    return cache;
}

int32_t CannedGroupCount(const CZnFtStreamCache_In& cache) {
    // Counts groups, not packets: packets at 900, 950 and 1100 ms make two.
    return const_cast<CZnFtStreamCache_In&>(cache).GetPacketGroups()->GetCount();
}

} // namespace trx_test
