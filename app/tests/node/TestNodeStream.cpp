/*
 * Reads what a file's active input cache holds and hands it out as plain bytes, so that nodes can
 * be compared by digest. Both the header and the group functions start from the active cache and
 * treat a missing one as nothing to report, not as an error.
 */
#include "TestNodeStream.h"

#include "core/Uint128.h"
#include "core/ZnTextId.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

std::string DescribeBytes(const uint8_t* data, int32_t size) {
    UINT128 digest;
    ComputeMd5Id(digest, data, size);
    return digest.FormatAnsi() + " " + std::to_string(size);
}

// Null unless there is an active cache, it is ready, its header is an ASF one and the raw header
// bytes are not empty. The pointer refers to the header object the cache returned, not to a copy.
const CZnFtStreamHeader_Asf* ActiveHeader(const CZnFtBaseFile& file) {
    const CZnFtStreamCache_In* active = FindActiveInputCache(&file);
    const auto* header = active && active->IsReady() ? DynamicDownCast<CZnFtStreamHeader_Asf>(active->GetStreamHeader())
                                                     : nullptr;
    return header && !header->GetInfo().rawHeader.IsEmpty() ? header : nullptr;
}

bool GetActiveHeaderBytes(const CZnFtBaseFile& file, ZnByteBuffer& out) {
    const CZnFtStreamHeader_Asf* header = ActiveHeader(file);
    if (!header)
        return false;
    // Cleared only once a header is found, so `out` keeps its old content when the answer is
    // false.
    out.Clear();
    ZnByteBuffer::AppendUnread(header->GetInfo().rawHeader, out);
    return true;
}

int32_t ForEachCompletedGroup(const CZnFtBaseFile& file,
                              const std::function<void(const CZnFtStreamPacketGroup_Media&, const ZnByteBuffer&)>& each) {
    CZnFtStreamCache_In* active = FindActiveInputCache(&file);
    CZnFtBaseStreamPacketGroupGroup* groups = active ? active->GetPacketGroups() : nullptr;
    if (!groups)
        return 0;
    int32_t count = 0;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        const auto* group = DynamicDownCast<CZnFtStreamPacketGroup_Media>(child);
        // Children of another type and groups in any other state are neither counted nor passed
        // on.
        if (!group || group->GetState() != PACKET_GROUP_STATE_COMPLETED)
            continue;
        ++count;
        // An empty `each` makes this a plain count, without gathering bytes.
        if (!each)
            continue;
        // Built anew for each group and gone after the call, so `each` must copy what it wants to
        // keep.
        ZnByteBuffer bytes;
        for (CZnObject* p = group->GetFirstChild(); p; p = group->GetNextChild(p))
            if (const auto* packet = DynamicDownCast<CZnFtStreamPacket_SingleBuffer>(p))
                ZnByteBuffer::AppendUnread(packet->GetBuffer(), bytes);
        each(*group, bytes);
    }
    return count;
}
