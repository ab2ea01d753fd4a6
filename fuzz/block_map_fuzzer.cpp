// Block lists and block-map payloads from outside bytes: decoding never names
// more sequences than a sender may list, every sequence lies in the window and
// ascends in window order, and the peer cache they are applied to never holds
// more groups than the list plus its running requests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockList.h"
#include "transceiver/ZnFtBlockMap.h"

namespace {

void CheckList(const uint8_t* data, size_t size)
{
    if (size < 9)
        return;
    uint32_t first = 0;
    uint32_t last = 0;
    std::memcpy(&first, data, 4);
    std::memcpy(&last, data + 4, 4);
    const bool swap = data[8] & 1;
    std::vector<uint32_t> out;
    if (!DecodeBlockList(data + 9, size - 9, swap, first, last, out))
        return;
    if (out.size() > kMaxBlockListSequences)
        std::abort();
    for (size_t k = 0; k < out.size(); ++k) {
        if (!IsSequenceInWindow(out[k], first, last))
            std::abort();
        if (k > 0 && WindowPosition(out[k], first) <= WindowPosition(out[k - 1], first))
            std::abort();
    }
    // What decodes re-encodes to a list that decodes the same.
    ZnByteBuffer again;
    if (!EncodeBlockMap(again, out, first, last))
        std::abort();
    std::vector<uint32_t> back;
    if (!DecodeBlockList(again.GetReadPointer(), static_cast<size_t>(again.GetUnreadCount()), false, first, last,
                         back)
        || back != out)
        std::abort();
}

void CheckMap(const uint8_t* data, size_t size)
{
    CZnFtStreamCacheGroup_In caches;
    for (int32_t alias = 0; alias < 3; ++alias) {
        auto* cache = static_cast<CZnFtStreamCache_In*>(
            CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &caches));
        cache->aliasId = alias;
    }
    ZnByteBuffer entries;
    entries.WriteBytes(data, static_cast<int32_t>(size));
    ApplyBlockMap(caches, entries);
    if (entries.GetUnreadCount() != static_cast<int32_t>(size))
        std::abort();
    for (CZnObject* child = caches.GetFirstChild(); child; child = caches.GetNextChild(child)) {
        auto* cache = static_cast<CZnFtStreamCache_In*>(child);
        if (cache->age < 0 || cache->age > kMaxClaimedCacheAge + 1)
            std::abort();
        if (cache->GetPacketGroups()->GetCount() > static_cast<int32_t>(kMaxBlockListSequences))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    CheckList(data, size);
    CheckMap(data, size);
    return 0;
}
