/*
 * Packs a group's ASF packets into one length-prefixed byte run and unpacks such a run into a
 * group. The run carries no packet count, so unpacking goes on until the bytes are used up, and
 * any bad entry empties the group instead of leaving part of it.
 */
#include "transceiver/ZnFtGroupPayload.h"

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"
#include "transceiver/ZnWmspFramingHeader.h"

void EncodeStreamPacketGroup_Asf(const CZnFtBaseStreamPacketGroup& group, ZnByteBuffer& out)
{
    // A first pass adds up the sizes, with 4 bytes allowed per length prefix, to reserve room once
    // before writing.
    int32_t total = 0;
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child))
        if (auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(child))
            total += packet->GetBuffer().GetUnreadCount() + 4;
    out.ReserveExtra(total);
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child)) {
        auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(child);
        if (!packet)
            continue;
        const ZnByteBuffer& bytes = packet->GetBuffer();
        out.WritePrefixVarUInt32(static_cast<uint32_t>(bytes.GetUnreadCount()));
        out.WriteBytes(bytes.GetReadPointer(), bytes.GetUnreadCount());
    }
}

bool ExtractStreamPacketGroup_Asf(CZnFtBaseStreamPacketGroup& group, const ZnByteBuffer& payload)
{
    // The old packets go before the payload is checked, so TakeStreamBlockData turns completed
    // groups away before calling. An empty payload gives true and no packets.
    group.DeleteAllChildren();
    const uint8_t* data = payload.GetReadPointer();
    const auto size = static_cast<size_t>(payload.GetUnreadCount());
    size_t offset = 0;
    while (offset < size) {
        uint32_t n = 0;
        // `head` is the prefix's own length and is tested first, as the last bound subtracts it:
        // with 10 bytes left and a head of 1, n may be at most 9.
        const int32_t head = ZnByteBuffer::DecodePrefixVarUInt(data + offset, size - offset, n);
        // A packet must fit one "$D" chunk to reach a player whole.
        if (head <= 0 || n < 1 || n > static_cast<uint32_t>(CZnWmspFramingHeader::kMaxPayload) ||
            n > size - offset - static_cast<size_t>(head)) {
            group.DeleteAllChildren();
            return false;
        }
        offset += static_cast<size_t>(head);
        ZnByteBuffer copy;
        copy.WriteBytes(data + offset, static_cast<int32_t>(n));
        // The packet joins the group before it is parsed, so the clean-up on failure removes it
        // with the others.
        auto* packet = static_cast<CZnFtStreamPacket_Asf*>(
            CZnContainerObject::CreateChild(CZnFtStreamPacket_Asf::GetThisClass(), false, &group));
        if (!packet || CZnFtStreamPacket_Asf::Parse(*packet, copy) != static_cast<int32_t>(n)) {
            group.DeleteAllChildren();
            return false;
        }
        offset += n;
    }
    return true;
}
