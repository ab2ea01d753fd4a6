/*
 * Gathers contact records in a list that merges duplicates, then writes them out in one go. This
 * node's record goes in first, followed by those of the peers that are streaming now. Ages and
 * lifetimes are worked out afresh from the clock on each call and limited before a record enters
 * the list.
 */
#include "transceiver/ZnFtSourceList.h"

#include <algorithm>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadContact.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"

namespace {

constexpr uint32_t kMinListedTtl = 300;
// Seconds added to the age of each peer's record, so that it looks older than it would by the
// clock alone.
constexpr int64_t kListedAgeMargin = 60;

// Limits the value in 64 bits before narrowing it, so a negative difference after a clock change
// becomes the lower bound and not a huge number.
uint32_t ClampListedSeconds(int64_t value, uint32_t low, uint32_t high)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(value, low, high));
}

// The contacts of a source list, each id once, this node first.
class SourceListRecords {
public:
    void Add(const ZnKadContactInfo& record)
    {
        for (ZnKadContactInfo& known : m_records)
            if (UINT128::IsEqual(known.contactId, record.contactId)) {
                // The longer lifetime is saved before the record may be overwritten. A known
                // record of age 100 and lifetime 600 that meets one of age 40 and lifetime 300
                // ends with the newer data, age 40 and lifetime 600. It keeps its place, so this
                // node stays first.
                const uint32_t ttl = std::max(known.timeToLive, record.timeToLive);
                if (record.age < known.age)
                    known = record;
                known.timeToLive = ttl;
                return;
            }
        m_records.push_back(record);
    }
    size_t GetCount() const { return m_records.size(); }
    void Encode(ZnByteBuffer& out) const
    {
        for (const ZnKadContactInfo& record : m_records) {
            CZnParamMessage message;
            ZnKadContactInfo::AddParameters(record, message, true, true);
            CZnParamMessage::Encode(message, out);
        }
    }

private:
    std::vector<ZnKadContactInfo> m_records;
};

} // namespace

void EncodeSourceList(const CZnFtBaseFile& file, const CZnFtServentGroup_Peer& peers, uint32_t wanted,
                      ZnByteBuffer& out)
{
    wanted = std::min(wanted, kListSourceMaxContacts);
    const int64_t now = platform::Time64();
    const int64_t up = std::max<int64_t>(0, now - file.stateTime);
    SourceListRecords list;
    {
        const ZnAppProfile& profile = GetAppProfile();
        // Held only while this node's contact is copied; the walk over the peers runs after the
        // block has released it.
        const CZnScopedLock lock = profile.LockForReading();
        ZnKadContactInfo own = profile.GetLocalContact();
        // Neither value may exceed the time since the file's state last changed. After 90 s an age
        // of 5000 becomes 90, and a lifetime of 5000 becomes 90 and is then raised to 300.
        own.age = ClampListedSeconds(std::min<int64_t>(up, own.age), 0, UINT32_MAX);
        own.timeToLive = ClampListedSeconds(std::min<int64_t>(up, own.timeToLive), kMinListedTtl, kMaxContactTtl);
        list.Add(own);
    }
    for (CZnObject* child = peers.GetFirstChild(); child && wanted > 0; child = peers.GetNextChild(child)) {
        auto* servent = DynamicDownCast<CZnFtServent_Peer>(child);
        const auto* contact = servent ? DynamicDownCast<CZnKadContact>(
                                            servent->FindFirstChild(CZnKadContact::GetThisClass(), true))
                                      : nullptr;
        if (!contact || servent->state != SERVENT_STATE_TRANSMIT_PROCESSING || !HasStreamingConnection(*servent) ||
            servent->streamingStartTime == 0)
            continue;
        ZnKadContactInfo record = contact->GetContactInfo();
        // A record of age 30 taken 50 s ago is listed with age 140.
        record.age =
            ClampListedSeconds(int64_t(record.age) + (now - servent->contactTime) + kListedAgeMargin, 0, UINT32_MAX);
        // The time streamed so far serves as the lifetime: 1000 s gives 1000, while 40 s is raised
        // to 300.
        record.timeToLive = ClampListedSeconds(now - servent->streamingStartTime, kMinListedTtl, kMaxContactTtl);
        const size_t before = list.GetCount();
        list.Add(record);
        // A peer merged into a known record adds no entry, so it does not use up one of the wanted
        // places.
        if (list.GetCount() > before)
            --wanted;
    }
    list.Encode(out);
}
