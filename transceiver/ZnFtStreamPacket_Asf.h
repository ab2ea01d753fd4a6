#pragma once
// One ASF data packet: its bytes and its parsed payloads.
#include <cstdint>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfPacketInfo.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtAsfPayload.h"

class CZnFtStreamPacket_Asf : public CZnFtStreamPacket_SingleBuffer {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacket_Asf)

public:
    // Takes one data packet from the buffer into this packet without consuming.
    // Returns the bytes the packet covers (> 0), 0 when the buffer does not yet hold
    // the whole packet, -1 when it is malformed. A packet that does not give its
    // length covers all unread bytes. Payloads are read from the packet's own copy,
    // so no length field inside can reach past the packet.
    static int32_t Parse(CZnFtStreamPacket_Asf& packet, ZnByteBuffer& buffer);

    int32_t GetOriginalSequence() const { return m_originalSequence; }
    void SetOriginalSequence(int32_t sequence) { m_originalSequence = sequence; }
    uint32_t GetSendTime() const { return m_sendTime; }
    uint16_t GetDuration() const { return m_duration; }
    ZnFtAsfPayloadList& GetPayloads() { return m_payloads; }
    const ZnFtAsfPayloadList& GetPayloads() const { return m_payloads; }

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    // Reads the payloads from the packet's own bytes: false when they do not fit.
    bool ParsePayloads(const ZnAsfPacketInfo& info);

    int32_t m_originalSequence = 0;
    uint32_t m_sendTime = 0;
    uint16_t m_duration = 0;
    ZnFtAsfPayloadList m_payloads;
};

// Packet-level form of the payload order (see ZnFtAsfPayload.h).
inline int32_t ComparePayloadOrder(const CZnFtStreamPacket_Asf& a, const CZnFtStreamPacket_Asf& b)
{
    return ComparePayloadOrder(a.GetPayloads(), b.GetPayloads());
}

inline int32_t CheckPacketContinuity(CZnFtStreamPacket_Asf& packet, ZnFtAsfPayloadList& records)
{
    return CheckPacketContinuity(packet.GetPayloads(), records);
}
