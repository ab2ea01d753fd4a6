/*
 * Builds and reads the object tree below a live-stream file: file, group of servent groups,
 * media-server group, servent, connection group, connections. AddMediaServer makes the branch,
 * ServentConnections lists its lower end, and FiledPackets walks the separate input-cache branch
 * that FirstInputCache finds. The lookups take no lock here and hand out pointers into the tree,
 * so a caller must not keep them past the objects' removal.
 */
#include "MediaServerChannel.h"

#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace trx_test {

CZnFtServent_WindowsMediaServer* AddMediaServer(CZnFtFile_LiveStream& file) {
    auto* groups = DynamicDownCast<CZnContainerObject>(
        CZnContainerObject::FindOrCreateChild(&file, CZnFtBaseServentGroupGroup::GetThisClass()));
    auto* group = DynamicDownCast<CZnContainerObject>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_MediaServer::GetThisClass()));
    // The two group levels are looked up first, but the servent is created on every call, so a
    // second call adds another one.
    auto* servent = DynamicDownCast<CZnFtServent_WindowsMediaServer>(
        CZnContainerObject::CreateChild(CZnFtServent_WindowsMediaServer::GetThisClass(), false, group));
    if (servent)
        servent->SetType(SERVENT_TYPE_ACTIVE);
    return servent;
}

CZnFtStreamCache_In* FirstInputCache(const CZnFtFile_LiveStream& file) {
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(&file);
    // Null both when the file has no input cache group and when that group is empty.
    return caches ? DynamicDownCast<CZnFtStreamCache_In>(caches->GetFirstChild()) : nullptr;
}

std::vector<std::vector<uint8_t>> FiledPackets(const CZnFtFile_LiveStream& file) {
    std::vector<std::vector<uint8_t>> out;
    CZnFtStreamCache_In* cache = FirstInputCache(file);
    CZnFtBaseStreamPacketGroupGroup* groups = cache ? cache->GetPacketGroups() : nullptr;
    // A missing cache or group list gives an empty result; the step expression runs only after a
    // group was found, so groups is not null there.
    for (CZnObject* g = groups ? groups->GetFirstChild() : nullptr; g; g = groups->GetNextChild(g)) {
        auto* group = static_cast<CZnFtBaseStreamPacketGroup*>(g);
        for (CZnObject* p = group->GetFirstChild(); p; p = group->GetNextChild(p)) {
            // Packets of other classes are skipped, so the result can be shorter than the groups'
            // counts.
            if (auto* packet = DynamicDownCast<CZnFtStreamPacket_SingleBuffer>(p)) {
                const ZnByteBuffer& bytes = packet->GetBuffer();
                // Copies the unread bytes without consuming them; repeated calls see the same
                // packets.
                out.emplace_back(bytes.GetReadPointer(), bytes.GetReadPointer() + bytes.GetUnreadCount());
            }
        }
    }
    return out;
}

std::vector<CZnFtConnection_Stream*> ServentConnections(CZnFtBaseServent& servent) {
    std::vector<CZnFtConnection_Stream*> out;
    auto* group = DynamicDownCast<CZnFtBaseConnectionGroup>(
        servent.FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
    for (CZnObject* child = group ? group->GetFirstChild() : nullptr; child; child = group->GetNextChild(child))
        if (auto* connection = DynamicDownCast<CZnFtConnection_Stream>(child))
            out.push_back(connection);
    return out;
}

} // namespace trx_test
