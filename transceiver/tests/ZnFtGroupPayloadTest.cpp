#include "transceiver/ZnFtGroupPayload.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

// One ASF data packet of `size` bytes (32-bit packet length, one payload that fills it).
std::vector<uint8_t> DataPacket(uint32_t size)
{
    std::vector<uint8_t> p = {0x82, 0x00, 0x00, 0x68, 0x5D};
    for (int shift = 0; shift < 32; shift += 8)
        p.push_back(static_cast<uint8_t>(size >> shift));
    const uint8_t rest[] = {0, 0x10, 0x27, 0, 0, 40, 0, 0x01, 0, 0, 0, 0, 0, 8};
    p.insert(p.end(), std::begin(rest), std::end(rest));
    p.resize(size, 0);
    return p;
}

// A peer's group arrives whole only when each packet fits the chunk a player gets it in.
TEST(GroupPayload, PacketsLargerThanOneChunkToThePlayerAreRefused)
{
    constexpr auto kLimit = static_cast<uint32_t>(CZnWmspFramingHeader::kMaxPayload);
    struct Case { uint32_t size; bool taken; };
    for (const Case& c : {Case{100, true}, Case{kLimit, true}, Case{kLimit + 1, false}, Case{70000, false}}) {
        ZnByteBuffer payload;
        const std::vector<uint8_t> small = DataPacket(100);
        payload.WritePrefixVarUInt32(100);
        payload.WriteBytes(small.data(), 100);
        const std::vector<uint8_t> packet = DataPacket(c.size);
        payload.WritePrefixVarUInt32(c.size);
        payload.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
        CZnFtStreamPacketGroup_Media group;
        EXPECT_EQ(ExtractStreamPacketGroup_Asf(group, payload), c.taken) << c.size;
        EXPECT_EQ(group.GetCount(), c.taken ? 2 : 0) << c.size;
    }
}

} // namespace
