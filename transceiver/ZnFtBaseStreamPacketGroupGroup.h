#pragma once
// The packet groups of a stream cache, in ascending ring order, with a map from
// sequence to group so that a group is found in constant time, and the groups
// whose request runs (REQUESTED or ACCEPTED), so that a pass over a peer's
// outstanding requests touches those few rather than the peer's whole window.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/ZnCustomContainerObject.h"

class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroup;

class CZnFtBaseStreamPacketGroupGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamPacketGroupGroup)

public:
    ~CZnFtBaseStreamPacketGroupGroup() override;

    // The group the map holds under the sequence, or null.
    CZnFtBaseStreamPacketGroup* FindGroup(int32_t sequence) const;
    int32_t GetMappedCount() const { return static_cast<int32_t>(m_groups.size()); }
    // The groups in REQUESTED or ACCEPTED state, in the order their requests began.
    std::span<CZnFtBaseStreamPacketGroup* const> GetRunningGroups() const { return m_running; }

    // A child group's state went from `before` to its present state.
    void OnGroupStateChanged(CZnFtBaseStreamPacketGroup& group, int32_t before);

    // A group added under a sequence already mapped takes the entry over; removing a
    // group drops the entry only while it still names that group.
    void OnAddChild(CZnObject* child) override;
    void OnRemoveChild(CZnObject* child) override;

private:
    void DropRunning(const CZnObject* group);

    std::unordered_map<int32_t, CZnFtBaseStreamPacketGroup*> m_groups;
    std::vector<CZnFtBaseStreamPacketGroup*> m_running;
};

// Where a group of the given sequence belongs: the group with that sequence, else
// the earliest of the groups at the end of the list that lie after it (insert
// before it), or null when it belongs at the end. Walks from the last group back,
// comparing on the header's ring.
CZnFtBaseStreamPacketGroup* FindInsertPositionBySequence(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                         const CZnFtBaseStreamHeader& header, int32_t sequence);
