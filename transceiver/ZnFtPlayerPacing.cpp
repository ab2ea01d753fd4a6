#include "transceiver/ZnFtPlayerPacing.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnCrc32.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

bool IsPlayableGroup(const CZnFtBaseStreamPacketGroup& group) {
    return group.GetState() == PACKET_GROUP_STATE_INCOMPLETE || group.GetState() == PACKET_GROUP_STATE_COMPLETED;
}

CZnFtBaseStreamPacketGroup* ChooseFirstPacketGroup(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                   const CZnFtBaseStreamHeader& header) {
    CZnFtBaseStreamPacketGroup* start = nullptr;
    CZnFtBaseStreamPacketGroup* previous = nullptr;
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        if (!IsPlayableGroup(*group)) {
            start = nullptr;
        } else if (start && previous &&
                   header.SequenceDistance(uint32_t(previous->GetSequence()), uint32_t(group->GetSequence())) == 1) {
            if (header.SequenceDistance(uint32_t(start->GetSequence()), uint32_t(group->GetSequence())) >=
                ZnFtPlayerPacing::kFirstRunLength)
                return start;
        } else {
            start = group;
        }
        previous = group;
    }
    return nullptr;
}

uint32_t AsfHeaderFingerprint(const ZnByteBuffer& header) {
    uint8_t crc[4] = {};
    ComputeCrc32(crc, header.GetReadPointer(), header.GetUnreadCount());
    return uint32_t(crc[0]) | uint32_t(crc[1]) << 8 | uint32_t(crc[2]) << 16 | uint32_t(crc[3]) << 24;
}
