// ASF data packets from outside bytes: every answer is a length, "need more" or
// "malformed", nothing is consumed, the payloads of a parsed packet lie within it,
// and the continuity and order checks accept whatever the parse produced.
#include <cstdint>
#include <cstdlib>

#include "transceiver/ZnFtStreamPacket_Asf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    CZnFtStreamPacket_Asf packet;
    const int32_t result = CZnFtStreamPacket_Asf::Parse(packet, in);
    if (result < -1 || result > static_cast<int32_t>(size) || in.GetReadPosition() != 0)
        std::abort();
    if (result > 0) {
        uint64_t payloadBytes = 0;
        for (const auto& payload : packet.GetPayloads())
            payloadBytes += payload.payloadSize;
        if (payloadBytes > static_cast<uint64_t>(result) || packet.GetBuffer().GetUnreadCount() != result)
            std::abort();
        ZnFtAsfPayloadList records;
        CheckPacketContinuity(packet, records);
        CheckPacketContinuity(packet, records);
        ComparePayloadOrder(packet, packet);
    }
    return 0;
}
