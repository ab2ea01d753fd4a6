/*
 * Keeps a packet group's sequence and state and reports state changes to the group of groups that
 * holds it. The expected order is to set the sequence, add the group to its parent, and then move
 * it through its states. A change made before it has such a parent is stamped but reported to no
 * one.
 */
#include "transceiver/ZnFtBaseStreamPacketGroup.h"

#include "core/ZnObjectAssert.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseStreamPacketGroup, CZnListedContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamPacketGroup_In, CZnFtBaseStreamPacketGroup)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamPacketGroup_Out, CZnFtBaseStreamPacketGroup)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamPacketGroup_Media, CZnFtBaseStreamPacketGroup)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamPacketGroup_AsfMedia, CZnFtStreamPacketGroup_Media)

void CZnFtBaseStreamPacketGroup::SetSequence(int32_t sequence)
{
    ZN_OBJECT_ASSERT(GetParent() == nullptr);
    m_sequence = sequence;
}

void CZnFtBaseStreamPacketGroup::SetState(int32_t state)
{
    // This check precedes the comparison, so setting COMPLETED a second time is noted too.
    ZN_OBJECT_ASSERT(m_state != PACKET_GROUP_STATE_COMPLETED);
    if (state == m_state)
        return;
    // The parent needs both states: the group already carries the new one when it is told, and the
    // old one is passed along.
    const int32_t before = m_state;
    m_state = state;
    m_stateTime = platform::Time64();
    // A 32-bit millisecond count wraps after about 49.7 days, so elapsed time needs unsigned
    // subtraction, not a comparison of two readings.
    m_stateClock = platform::GetTickCount();
    OnChanged();
    if (auto* groups = DynamicDownCast<CZnFtBaseStreamPacketGroupGroup>(GetParent()))
        groups->OnGroupStateChanged(*this, before);
}

std::string CZnFtBaseStreamPacketGroup::GetStateName(int32_t state)
{
    // Indexed by ZnFtPacketGroupState, so the order must match: 3 is STATE_COMPLETED, while 11
    // falls through to "Unknown 11".
    static const char* const kNames[] = {
        "STATE_INIT", "STATE_TRANSFERRING", "STATE_INCOMPLETE", "STATE_COMPLETED",
        "STATE_READY", "STATE_NOT_READY", "STATE_REQUESTED", "STATE_ACCEPTED",
        "STATE_DENIED", "STATE_CANCELLED", "STATE_TIMEOUT",
    };
    if (state >= 0 && state < static_cast<int32_t>(std::size(kNames)))
        return kNames[state];
    return "Unknown " + std::to_string(state);
}

void CZnFtBaseStreamPacketGroup::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnListedContainerObject::DumpDetails(lines, flags);
    DumpNameValueIfSet(lines, "Group Sequence", m_sequence);
    DumpNameValueIfSet(lines, "Age", m_age);
    if (m_state != 0)
        DumpNameValue(lines, "State", GetStateName(m_state));
}

CZnFtStreamPacketGroup_Media::CZnFtStreamPacketGroup_Media()
{
    AllocateObjectIndex();
}
