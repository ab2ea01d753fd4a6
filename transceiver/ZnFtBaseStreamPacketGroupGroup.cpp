#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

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
}

void CZnFtBaseStreamPacketGroupGroup::OnRemoveChild(CZnObject* child)
{
    auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
    if (!group)
        return;
    const auto it = m_groups.find(group->GetSequence());
    if (it != m_groups.end() && it->second == group)
        m_groups.erase(it);
}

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
