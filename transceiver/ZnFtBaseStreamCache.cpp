/*
 * Manages a stream cache's readiness and gives access to its header and packet groups, which are
 * children of the cache rather than members. They are looked up by runtime class on each call, so
 * a caller can get null from GetStreamHeader, while the creating variants ask for the child to be
 * made when it is absent. SetReady only records the state and does not look for the header itself.
 */
#include "transceiver/ZnFtBaseStreamCache.h"

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseStreamCache, CZnCustomContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamCache_In, CZnFtBaseStreamCache)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamCache_Out, CZnFtBaseStreamCache)

void CZnFtBaseStreamCache::SetReady()
{
    // A repeated call must not move stateTime, which tells when the cache became ready.
    if (state == STREAM_CACHE_STATE_READY)
        return;
    state = STREAM_CACHE_STATE_READY;
    stateTime = platform::Time64();
    OnChanged();
}

CZnFtBaseStreamHeader* CZnFtBaseStreamCache::GetStreamHeader() const
{
    // CZnFtBaseStreamHeader is abstract, so a child found here is of a derived class; the
    // unchecked cast relies on the class filter of the lookup.
    return static_cast<CZnFtBaseStreamHeader*>(FindFirstChild(CZnFtBaseStreamHeader::GetThisClass(), true));
}

CZnFtBaseStreamHeader* CZnFtBaseStreamCache::GetOrCreateStreamHeader(const ZnRuntimeClass* headerClass)
{
    // The caller must name a concrete header class, as the abstract base cannot be created. The
    // checked cast turns an object that is not a stream header into null.
    CZnObject* header = FindOrCreateChild(this, headerClass);
    return DynamicDownCast<CZnFtBaseStreamHeader>(header);
}

CZnFtBaseStreamPacketGroupGroup* CZnFtBaseStreamCache::GetPacketGroups()
{
    return static_cast<CZnFtBaseStreamPacketGroupGroup*>(
        FindOrCreateChild(this, CZnFtBaseStreamPacketGroupGroup::GetThisClass()));
}

std::string CZnFtBaseStreamCache::GetStateName(int32_t state)
{
    switch (state) {
    case STREAM_CACHE_STATE_INIT: return "STATE_INIT";
    case STREAM_CACHE_STATE_READY: return "STATE_READY";
    default: return "Unknown " + std::to_string(state);
    }
}

void CZnFtBaseStreamCache::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnCustomContainerObject::DumpDetails(lines, flags);
    if (!UINT128::IsZero(hashId))
        DumpNameValue(lines, "Hash ID", hashId.FormatAnsi());
    DumpNameValueIfSet(lines, "Alias ID", aliasId);
    if (state != 0)
        DumpNameValue(lines, "State", GetStateName(state));
    DumpTimeValue(stateTime, lines, "State Changed Time");
}

void CZnFtStreamCache_In::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnFtBaseStreamCache::DumpDetails(lines, flags);
    if (isSeekable)
        DumpNameValue(lines, "Is Seekable", "yes");
    if (isBroadcast)
        DumpNameValue(lines, "Is Broadcast", "yes");
    if (isArchive)
        DumpNameValue(lines, "Is Archieve", "yes");
    // Live is derived, not stored: with isBroadcast 1 and isArchive 0 this line appears, with both
    // set it does not.
    if (isBroadcast && !isArchive)
        DumpNameValue(lines, "Is Live Broadcast", "yes");
    DumpNameValueIfSet(lines, "Requested Times", requestedTimes);
    DumpNameValueIfSet(lines, "Age", age);
    DumpTimeValue(lastRequestTime, lines, "Last Request Data");
    DumpTimeValue(lastReceivedTime, lines, "Last Received Data");
    // Sequences are numbers, not times.
    DumpNameValueIfSet(lines, "First Active Block Sequence", firstActiveSequence);
    DumpNameValueIfSet(lines, "First Block Sequence", firstSequence);
    DumpNameValueIfSet(lines, "Last Block Sequence", lastSequence);
}
