#pragma once
// The two sides of a reliable UDP stream. The receive side holds the segments that
// arrived but cannot be delivered yet, the send side those sent and not yet
// acknowledged, each in ascending sequence order, with the sequence, window and
// timing state of its direction. Everything starts at 0 (lists and buffers empty);
// a stream sets its starting values when it connects or is accepted.
#include <cstdint>
#include <list>

#include "core/ZnIoBuffer.h"
#include "core/ZnListedContainerObject.h"

class CZnUdpPacketGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacketGroup)
};

class CZnUdpPacketGroup_In : public CZnUdpPacketGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacketGroup_In)
};

class CZnUdpPacketGroup_Out : public CZnUdpPacketGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacketGroup_Out)
};

// Children: CZnUdpPacket_InStream.
class CZnUdpPacketGroup_InStream : public CZnUdpPacketGroup_In {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacketGroup_InStream)

public:
    static constexpr int32_t kReceiveWindow = 0x8000;

    int32_t m_dataReceived = 0;
    int32_t m_dataReceivedTime = 0;      // ms since process start
    uint32_t m_nextExpectedSequence = 0; // rcv_nxt
    uint32_t m_lastAckSent = 0;
    int32_t m_receiveWindow = 0;
    ZnIoBuffer m_deliveryBuffer;         // in order, not yet handed to the master
    int32_t m_packetsSinceAck = 0;
};

// Children: CZnUdpPacket_OutStream.
class CZnUdpPacketGroup_OutStream : public CZnUdpPacketGroup_Out {
    ZN_DECLARE_RUNTIME_CLASS(CZnUdpPacketGroup_OutStream)

public:
    static constexpr uint32_t kSegmentSize = 1024;

    int32_t m_ackReceivedTime = 0;       // ms since process start
    int32_t m_ackReceived = 0;
    uint32_t m_oldestUnacked = 0;        // snd_una
    uint32_t m_peerWindow = 0;
    uint32_t m_nextSequence = 0;         // snd_nxt
    uint32_t m_queuedEnd = 0;            // after the last queued byte
    uint32_t m_segmentSize = 0;
    uint32_t m_smoothedRtt = 0;          // ms
    uint32_t m_congestionWindow = 0;     // bytes
    uint32_t m_slowStartThreshold = 0;   // bytes
    uint32_t m_duplicateAcks = 0;
    std::list<ZnIoBuffer> m_queue;       // not yet cut into segments

    // Every queued byte has been acknowledged.
    bool IsAllAcknowledged() const { return m_oldestUnacked == m_queuedEnd; }
};
