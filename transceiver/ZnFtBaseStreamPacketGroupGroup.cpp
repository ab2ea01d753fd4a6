/*
 * Keeps a stream's packet groups as an ordered child list and maintains two views of it: a map by
 * sequence and a list of the groups whose request runs. The add and remove hooks update both
 * views, and OnGroupStateChanged moves a group in or out of the running list. The child list owns
 * the groups; the views hold plain pointers, so a group must leave both before it dies.
 */
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

#include <algorithm>

#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseStreamPacketGroupGroup, CZnCustomContainerObject)

namespace {

// Bins of the map on its first insertion.
constexpr size_t kInitialBins = 251;

} // namespace

CZnFtBaseStreamPacketGroupGroup::~CZnFtBaseStreamPacketGroupGroup()
{
    // Delete the groups while the map hook still runs, so that it never names a
    // deleted group.
    DeleteAllChildren();
}

CZnFtBaseStreamPacketGroup* CZnFtBaseStreamPacketGroupGroup::FindGroup(int32_t sequence) const
{
    const auto it = m_groups.find(sequence);
    return it == m_groups.end() ? nullptr : it->second;
}

void CZnFtBaseStreamPacketGroupGroup::OnAddChild(CZnObject* child)
{
    auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
    if (!group)
        return;
    if (m_groups.empty())
        m_groups.reserve(kInitialBins);
    m_groups[group->GetSequence()] = group;
    // A group can arrive with its request already running, and no later state change would report
    // that start.
    if (IsRunningGroupState(group->GetState()))
        m_running.push_back(group);
}

void CZnFtBaseStreamPacketGroupGroup::OnRemoveChild(CZnObject* child)
{
    // By pointer first: a group deleted while still a child is no longer of its
    // class when it leaves, and the list must not keep it.
    DropRunning(child);
    auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
    if (!group)
        return;
    // If A and B share sequence 7 and B came last, removing A must leave the entry for B.
    const auto it = m_groups.find(group->GetSequence());
    if (it != m_groups.end() && it->second == group)
        m_groups.erase(it);
}

void CZnFtBaseStreamPacketGroupGroup::OnGroupStateChanged(CZnFtBaseStreamPacketGroup& group, int32_t before)
{
    const bool was = IsRunningGroupState(before);
    const bool is = IsRunningGroupState(group.GetState());
    // A step between REQUESTED and ACCEPTED touches nothing, so the group keeps its place in
    // request order.
    if (is && !was)
        m_running.push_back(&group);
    else if (was && !is)
        DropRunning(&group);
}

void CZnFtBaseStreamPacketGroupGroup::DropRunning(const CZnObject* group)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [group](const CZnObject* running) { return running == group; });
    if (it != m_running.end())
        m_running.erase(it);
}

// For 6 in the list 5, 7, 9 the walk passes 9 and 7, stops at 5 and returns 7. An equal sequence
// returns that very group, so a caller must tell the two results apart.
CZnFtBaseStreamPacketGroup* FindInsertPositionBySequence(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                         const CZnFtBaseStreamHeader& header, int32_t sequence)
{
    CZnFtBaseStreamPacketGroup* after = nullptr;
    for (CZnObject* child = groups.GetLastChild(); child; child = groups.GetPrevChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        const int order = header.CompareSequence(static_cast<uint32_t>(group->GetSequence()), static_cast<uint32_t>(sequence));
        if (order == 0)
            return group;
        if (order < 0)
            break;
        after = group;
    }
    return after;
}
