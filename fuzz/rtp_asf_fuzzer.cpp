// RTP-carried ASF from outside bytes, framed as "$" interleaved frames: each frame's
// RTP packet is read, its payloads lie within it, and the gathered ASF packets never
// outgrow their bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transceiver/protocols/ZnRtpAsfPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    ZnRtpAsfReassembler reassembler;
    std::vector<ZnByteBuffer> out;
    while (in.GetUnreadCount() > 0) {
        ZnRtspInterleavedFrame frame;
        const int32_t taken = ZnRtspInterleavedFrame::Parse(frame, in);
        if (taken < -1 || taken > in.GetUnreadCount())
            std::abort();
        if (taken <= 0)
            break;
        in.Skip(taken);
        ZnRtpAsfPacket packet;
        const int32_t covered = ZnRtpAsfPacket::Parse(packet, frame.data);
        if (covered < -1 || covered > frame.data.GetUnreadCount())
            std::abort();
        if (covered <= 0)
            continue;
        for (const auto& payload : packet.payloads) {
            if (payload.dataOffset < 12 || payload.dataLength <= 0 || payload.dataOffset + payload.dataLength > covered)
                std::abort();
        }
        reassembler.Add(packet, out);
        for (const auto& whole : out) {
            if (whole.GetUnreadCount() > ZnRtpAsfReassembler::kMaxPacketSize)
                std::abort();
        }
        out.clear();
    }
    return 0;
}
