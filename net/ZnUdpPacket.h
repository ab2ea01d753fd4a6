#pragma once
// One data segment of a reliable UDP stream: received and not yet delivered
// (in), or sent and not yet acknowledged (out). Sequence numbers count bytes and
// wrap modulo 2^32.
#include <cstdint>

#include "core/ZnIoBuffer.h"
#include "core/ZnObject.h"

class CZnUdpPacket : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacket)
};

class CZnUdpPacket_In : public CZnUdpPacket {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacket_In)
};

class CZnUdpPacket_Out : public CZnUdpPacket {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacket_Out)
};

class CZnUdpPacket_InStream : public CZnUdpPacket_In {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacket_InStream)

public:
    uint32_t m_sequenceNumber = 0;
    ZnIoBuffer m_payload;
};

class CZnUdpPacket_OutStream : public CZnUdpPacket_Out {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacket_OutStream)

public:
    static constexpr int32_t kInitialRetries = 9;
    static constexpr int32_t kInitialBackOff = 4;

    int32_t m_lastTransmitTime = 0;  // ms since process start
    int32_t m_retriesLeft = kInitialRetries;
    int32_t m_retransmitCount = 0;
    int32_t m_backOff = kInitialBackOff;
    uint32_t m_sequenceNumber = 0;
    ZnIoBuffer m_payload;            // at most one segment
};
