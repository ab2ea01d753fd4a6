/*
 * Keeps live contacts in a binary tree of buckets by XOR distance from the local id, and offers
 * them to the boot candidates once ageing has used up their time to live. Lookups turn an id into
 * a distance and descend to a leaf; AttachContact descends the same way but may split a full leaf.
 * Neighbour collection starts at the target's leaf and climbs through sibling subtrees. The local
 * id has to be set before contacts are offered: changing it later would leave stored contacts in
 * buckets that lookups no longer reach.
 */
#include "kad/ZnKadRoutingTable.h"

#include "core/ZnDebugFlags.h"
#include "kad/ZnKadContact_Offline.h"
#include "platform/Clock.h"

namespace {

ZnKadContactInfo& InfoOf(CZnObject* object) { return static_cast<CZnKadContact*>(object)->GetContactInfo(); }

UINT128 DistanceOf(const UINT128& localId, const UINT128& id)
{
    UINT128 distance;
    UINT128::Xor(localId, id, distance);
    return distance;
}

} // namespace

CZnKadRoutingTable::CZnKadRoutingTable() = default;

int32_t CZnKadRoutingTable::AttachContact(CZnKadContact* contact, ZnKadRecordOrigin origin,
                                          const ZnKadSourceHost* source)
{
    ZnKadContactInfo& info = contact->GetContactInfo();
    // A distance of zero means the id equals the local id, so the node never stores itself.
    if (UINT128::IsZero(info.distance) || info.timeToLive < kMinAttachTtl)
        return 0;
    // The host limit applies only to ids not yet in the table, so a host at its limit can still
    // refresh the contacts it has.
    if (source && !FindContact(info.contactId) && CountContactsAt(*source) >= kMaxContactsPerHost)
        return 0;
    if (auto* offline = static_cast<CZnKadContact_Offline*>(m_offline.FindContact(info.contactId))) {
        // A node found unreachable comes back only with a record younger than that finding.
        const int64_t since = platform::Time64() - offline->GetOfflineTime();
        // With the node found unreachable 100 seconds ago, a record of age 99 passes and one of
        // age 101 is refused. A negative value means the clock was set back, and the comparison
        // would say nothing.
        if (since < 0 || since < static_cast<int64_t>(info.age))
            return 0;
    }
    CZnKadBucket* bucket = &m_root;
    for (;;) {
        if (bucket->HasTwoChildren()) {
            // The path follows the distance stored in the record, while FindContact computes it
            // from the id; both must agree or the contact could not be found again.
            bucket = bucket->ChildFor(info.distance);
            continue;
        }
        if (!bucket->IsLeaf()) {
            ZN_DEBUG_FLAG("routing bucket with one child");
            return 0;
        }
        if (CZnKadContact* stored = bucket->Contacts.FindContact(info.contactId)) {
            ZnKadContactInfo& old = stored->GetContactInfo();
            // A record of equal age is accepted; only an older one is refused.
            if (old.age < info.age)
                return 0;
            if (origin == ZnKadRecordOrigin::ThirdParty) {
                if (!(old.addresses == info.addresses))
                    return 0;
                // Only the times are copied into the stored contact. The result is 0 because the
                // offered object was not taken and stays with the caller.
                old.age = info.age;
                old.timeToLive = info.timeToLive;
                bucket->Contacts.AddChild(stored); // to the tail, as a fresh attachment
                return 0;
            }
            // The node's own word replaces the whole record, addresses included. `old` and
            // `stored` dangle from here on.
            delete stored;
            bucket->Contacts.AddChild(contact);
            return 1;
        }
        if (bucket->Contacts.GetCount() < kBucketSize) {
            bucket->Contacts.AddChild(contact);
            return 1;
        }
        // A full leaf that may not split refuses the newcomer and keeps its present contacts. Only
        // buckets with an index below 8 split.
        if (bucket->Depth + 1 > kMaxDepth || bucket->Index >= kMaxSplitIndex)
            return 0;
        // The loop runs again after a split because all 20 contacts may have landed in the same
        // child, which is then full and has to be split or refused in turn.
        bucket->Split();
        bucket = bucket->ChildFor(info.distance);
    }
}

// The id need not be in the table: the result is the leaf where it would belong.
CZnKadBucket* CZnKadRoutingTable::FindContactBucket(const UINT128& id)
{
    const UINT128 distance = DistanceOf(GetLocalId(), id);
    CZnKadBucket* bucket = &m_root;
    while (bucket->HasTwoChildren())
        bucket = bucket->ChildFor(distance);
    if (!bucket->IsLeaf()) {
        ZN_DEBUG_FLAG("routing bucket with one child");
        return nullptr;
    }
    return bucket;
}

CZnKadContact* CZnKadRoutingTable::FindContact(const UINT128& id)
{
    CZnKadBucket* bucket = FindContactBucket(id);
    return bucket ? bucket->Contacts.FindContact(id) : nullptr;
}

int32_t CZnKadRoutingTable::DetachContact(const UINT128& id)
{
    const UINT128 distance = DistanceOf(GetLocalId(), id);
    // Checks the contacts of each bucket on the way down, not just those of the leaf. Nothing
    // unlinks the contact before the delete, so this relies on its destructor leaving the group.
    for (CZnKadBucket* bucket = &m_root;; bucket = bucket->ChildFor(distance)) {
        if (CZnKadContact* contact = bucket->Contacts.FindContact(id)) {
            delete contact;
            return 1;
        }
        if (!bucket->HasTwoChildren())
            return 0;
    }
}

// `maximum` bounds the whole list, including what the caller had already put in it, which lets
// several calls fill one list.
int32_t CZnKadRoutingTable::CollectBucketContact(ZnKadContactInfoList& list, const CZnKadBucket& bucket,
                                                 int32_t maximum) const
{
    if (list.GetCount() >= maximum)
        return 1;
    for (int32_t i = 0; i < bucket.GetCount(); ++i)
        if (CollectBucketContact(list, *bucket.GetChild(i), maximum))
            return 1;
    if (bucket.Contacts.IsEmpty())
        return 0;
    for (CZnObject* child = bucket.Contacts.GetFirstChild(); child && list.GetCount() < maximum;
         child = bucket.Contacts.GetNextChild(child))
        if (InfoOf(child).timeToLive >= kMinCollectTtl)
            list.AddTail(InfoOf(child));
    return list.GetCount() >= maximum ? 1 : 0;
}

int32_t CZnKadRoutingTable::CollectNeighbourContact(ZnKadContactInfoList& list, const UINT128& target,
                                                    int32_t maximum)
{
    CZnKadBucket* bucket = FindContactBucket(target);
    if (!bucket)
        return 0;
    if (CollectBucketContact(list, *bucket, maximum))
        return 1;
    // Each step up adds only the sibling, since the bucket's own subtree is already done; no
    // contact is visited twice. From a leaf two levels down, the order is the leaf, its sibling,
    // then the sibling of their parent.
    for (;;) {
        auto* parent = static_cast<CZnKadBucket*>(bucket->GetParent());
        // At the root the whole tree has been searched, so a list that is not full still counts as
        // success.
        if (!parent || bucket == &m_root)
            return 1;
        if (!parent->HasTwoChildren()) {
            ZN_DEBUG_FLAG("routing bucket with one child");
            return 0;
        }
        const CZnKadBucket* sibling = parent->GetChild(0) == bucket ? parent->GetChild(1) : parent->GetChild(0);
        if (CollectBucketContact(list, *sibling, maximum))
            return 1;
        bucket = parent;
    }
}

int32_t CZnKadRoutingTable::CollectNeighbourContact(ZnParamMessageList& list, const UINT128& target,
                                                    int32_t maximum)
{
    ZnKadContactInfoList records;
    const int32_t result = CollectNeighbourContact(records, target, maximum);
    // Runs whatever the result is, so records gathered before a broken bucket was met are still
    // written.
    for (const ZnKadContactInfo& record : records)
        ZnKadContactInfo::AddParameters(record, list.AddTail(), true, true);
    return result;
}

int32_t CZnKadRoutingTable::CountContacts() const
{
    int32_t count = 0;
    // A lambda cannot name itself, so it receives itself as an argument to recurse.
    const auto walk = [&count](const CZnKadBucket& bucket, const auto& self) -> void {
        count += bucket.Contacts.GetCount();
        for (int32_t i = 0; i < bucket.GetCount(); ++i)
            self(*bucket.GetChild(i), self);
    };
    walk(m_root, walk);
    return count;
}

int32_t CZnKadRoutingTable::CountContactsAt(const ZnKadSourceHost& host) const
{
    int32_t count = 0;
    const auto walk = [&](const CZnKadBucket& bucket, const auto& self) -> void {
        for (CZnObject* child = bucket.Contacts.GetFirstChild(); child; child = bucket.Contacts.GetNextChild(child)) {
            const ZnKadContactAddresses& a = InfoOf(child).addresses;
            // A contact counts once even if it lists several addresses; only the family the host
            // connected with is compared.
            if (host.isIpv6 ? a.outerIpv6.Find(host.ipv6) >= 0 : a.outerIpv4.Find(host.ipv4) >= 0)
                ++count;
        }
        for (int32_t i = 0; i < bucket.GetCount(); ++i)
            self(*bucket.GetChild(i), self);
    };
    walk(m_root, walk);
    return count;
}

int32_t CZnKadRoutingTable::AddCandidateBootContact(CZnKadContact* contact)
{
    // A fresher record (smaller age) of a known or, in a full group, of the stalest
    // candidate takes its place; anything else is refused.
    const uint32_t age = contact->GetContactInfo().age;
    CZnKadContact* replaced = m_boot.FindContact(contact->GetContactInfo().contactId);
    if (!replaced && m_boot.GetCount() >= CZnKadContactGroup_Boot::kMaxContacts)
        replaced = m_boot.FindLargestAgeContact();
    if (replaced) {
        // The first test covers a contact that is already a candidate, which would otherwise be
        // deleted and then added. Equal ages keep the present candidate.
        if (replaced == contact || replaced->GetContactInfo().age <= age)
            return 0;
        m_boot.DeleteChild(replaced);
    } else if (m_boot.GetCount() >= CZnKadContactGroup_Boot::kMaxContacts) {
        return 0;
    }
    // During ageing the contact still sits in a routing bucket, so AddChild has to move it from
    // there; AgeingContact does not detach it itself.
    m_boot.AddChild(contact);
    return 1;
}

void CZnKadRoutingTable::AgeingContactBucket(CZnKadBucket& bucket, uint32_t seconds)
{
    AgeingContactGroup(bucket.Contacts, seconds);
    for (int32_t i = 0; i < bucket.GetCount(); ++i)
        AgeingContactBucket(*bucket.GetChild(i), seconds);
}

void CZnKadRoutingTable::AgeingContactGroup(CZnKadContactGroup& group, uint32_t seconds)
{
    for (CZnObject* child = group.GetFirstChild(); child;) {
        // Taken before ageing, which may delete the contact or move it to the boot group and so
        // break the walk.
        CZnObject* next = group.GetNextChild(child);
        AgeingContact(static_cast<CZnKadContact*>(child), seconds);
        child = next;
    }
}

void CZnKadRoutingTable::AgeingContactGroup_Boot(CZnKadContactGroup& group, uint32_t seconds)
{
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child))
        AgeingContact_Boot(static_cast<CZnKadContact*>(child), seconds);
}

void CZnKadRoutingTable::AgeingContact(CZnKadContact* contact, uint32_t seconds)
{
    ZnKadContactInfo& info = contact->GetContactInfo();
    if (info.timeToLive > seconds) {
        if (info.timeToLive > kMaxContactTtl)
            info.timeToLive = kMaxContactTtl;
        info.age += seconds;
        info.timeToLive -= seconds;
        return;
    }
    // The age has to be raised before the contact is offered, because candidates are compared by
    // age. A TTL equal to `seconds` counts as run out: 600 aged by 600 lands here.
    info.age += seconds;
    info.timeToLive = 0;
    if (!AddCandidateBootContact(contact))
        delete contact;
}

void CZnKadRoutingTable::AgeingContact_Boot(CZnKadContact* contact, uint32_t seconds)
{
    ZnKadContactInfo& info = contact->GetContactInfo();
    info.age += seconds;
    if (info.timeToLive > seconds) {
        if (info.timeToLive > kMaxContactTtl)
            info.timeToLive = kMaxContactTtl;
        info.timeToLive -= seconds;
    } else {
        // A candidate stays listed at zero; it leaves when a younger record takes its place or the
        // group is cleared.
        info.timeToLive = 0;
    }
}

void CZnKadRoutingTable::CleanupHosts()
{
    m_boot.DeleteAllChildren();
    RemoveAllContacts();
}

void CZnKadRoutingTable::RemoveAllContacts()
{
    // The root is a member and cannot be deleted, so its subtrees and its own contacts are cleared
    // separately. Offline contacts and the local contact stay.
    m_root.DeleteAllChildren();
    m_root.Contacts.DeleteAllChildren();
}
