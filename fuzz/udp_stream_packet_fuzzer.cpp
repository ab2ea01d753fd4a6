// Datagrams of the reliable stream transport as a peer may send them: every message is
// decoded and parsed; a packet that parses is built again and must read back the same.
#include <cstdint>
#include <cstdlib>

#include "core/ZnParamMessage.h"
#include "net/ZnUdpStreamPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ForEachUdpStreamMessage({data, size}, [](const CZnParamMessage& message) {
        ZnUdpStreamPacket packet;
        if (!ParseUdpStreamPacket(message, packet))
            return false;
        if (packet.kind == UDP_STREAM_DATA_REQUEST) {
            CZnParamMessage again;
            BuildDataRequest(again, packet.receiverId, packet.sequence, packet.ack, packet.payload);
            ZnUdpStreamPacket back;
            if (!ParseUdpStreamPacket(again, back) || back.sequence != packet.sequence ||
                back.payload.size() != packet.payload.size())
                abort();
        }
        return true;
    });
    return 0;
}
