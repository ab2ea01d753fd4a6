#pragma once
// A packet group: the packets of one second of stream (one sequence), and the
// kinds of group the data plane keeps: requested from a peer (_In), requested by a
// peer (_Out) and filled with media packets (_Media, _AsfMedia).
#include <cstdint>
#include <string>

#include "core/ZnListedContainerObject.h"

enum ZnFtPacketGroupState : int32_t {
    PACKET_GROUP_STATE_INIT = 0,
    PACKET_GROUP_STATE_TRANSFERRING = 1,
    PACKET_GROUP_STATE_INCOMPLETE = 2,
    PACKET_GROUP_STATE_COMPLETED = 3,
    PACKET_GROUP_STATE_READY = 4,
    PACKET_GROUP_STATE_NOT_READY = 5,
    PACKET_GROUP_STATE_REQUESTED = 6,
    PACKET_GROUP_STATE_ACCEPTED = 7,
    PACKET_GROUP_STATE_DENIED = 8,
    PACKET_GROUP_STATE_CANCELLED = 9,
    PACKET_GROUP_STATE_TIMEOUT = 10,
};

// A request for the group runs: asked of a peer (REQUESTED) or accepted by it.
inline bool IsRunningGroupState(int32_t state)
{
    return state == PACKET_GROUP_STATE_REQUESTED || state == PACKET_GROUP_STATE_ACCEPTED;
}

// A plain listed container: no changed flag, and an object index only where a
// subclass takes one.
class CZnFtBaseStreamPacketGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamPacketGroup)

public:
    int32_t GetSequence() const { return m_sequence; }
    // The parent's map keys the group by the sequence it had when it was added, so
    // the sequence is set before the group joins its group of groups.
    void SetSequence(int32_t sequence);
    int32_t GetState() const { return m_state; }
    // A completed group is final: changing it is noted, and done all the same.
    void SetState(int32_t state);
    int32_t GetAge() const { return m_age; }
    void SetAge(int32_t age) { m_age = age; }
    uint32_t GetStateClock() const { return m_stateClock; }
    int64_t GetStateTime() const { return m_stateTime; }

    // "STATE_INIT" .. "STATE_TIMEOUT", else "Unknown %d".
    static std::string GetStateName(int32_t state);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    int32_t m_sequence = 0;
    int32_t m_age = 0;
    int32_t m_state = PACKET_GROUP_STATE_INIT;
    uint32_t m_stateClock = 0; // tick count in ms
    int64_t m_stateTime = 0;   // seconds since 1970
};

// A group requested from a peer. The eligible mark says whether the request
// scheduler may ask for it in the current pass.
class CZnFtStreamPacketGroup_In : public CZnFtBaseStreamPacketGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacketGroup_In)

public:
    int32_t GetEligible() const { return m_eligible; }
    void SetEligible(int32_t eligible) { m_eligible = eligible; }

private:
    int32_t m_eligible = 0;
};

// A group a peer requested from this node.
class CZnFtStreamPacketGroup_Out : public CZnFtBaseStreamPacketGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacketGroup_Out)

public:
    int32_t GetEligible() const { return m_eligible; }
    void SetEligible(int32_t eligible) { m_eligible = eligible; }

private:
    int32_t m_eligible = 0;
};

enum ZnFtPacketGroupOrigin : int32_t {
    PACKET_GROUP_ORIGIN_NONE = 0,
    PACKET_GROUP_ORIGIN_SOURCE_STREAM = 1, // from a media server
    PACKET_GROUP_ORIGIN_SHARE_STREAM = 2,  // from a peer
};

// A group of media packets with its upload and play-out counts. It takes an
// object index at birth so connections can name the group they serve.
class CZnFtStreamPacketGroup_Media : public CZnFtBaseStreamPacketGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacketGroup_Media)

public:
    CZnFtStreamPacketGroup_Media();

    int32_t uploadCount = 0;    // StreamBlockData messages sent for the group, less those refused
    int32_t uploadQuota = 0;    // 1 to 5 once set: advertised while uploadCount is below it
    int32_t playerSendCount = 0;
    int64_t lastPacketTime = 0; // when the last packet was filed
    int32_t origin = PACKET_GROUP_ORIGIN_NONE;
};

class CZnFtStreamPacketGroup_AsfMedia : public CZnFtStreamPacketGroup_Media {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacketGroup_AsfMedia)
};
