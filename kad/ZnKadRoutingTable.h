#pragma once
// The contacts this node knows to be alive, in a tree of buckets by XOR distance from
// the local id, beside the contacts found unreachable and the candidates for joining
// the network again. Used by one thread; no locks.
#include "core/ZnParamMessageList.h"
#include "kad/ZnKadBucket.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Boot.h"
#include "kad/ZnKadContactInfoList.h"

#include <cstdint>

// Who vouches for a record offered to the table: the node itself (its own message or
// our node file) or some other node passing it on.
enum class ZnKadRecordOrigin { Self, ThirdParty };

// The host a node's own record came from, as seen on its connection (the port aside:
// one host may send from any number of ports).
struct ZnKadSourceHost {
    bool isIpv6 = false;
    uint32_t ipv4 = 0;
    UINT128 ipv6;
};

class CZnKadRoutingTable {
public:
    static constexpr int32_t kBucketSize = 20;
    static constexpr uint32_t kMinAttachTtl = 300;
    static constexpr uint32_t kMinCollectTtl = 300;
    static constexpr int32_t kMaxSplitIndex = 8;
    static constexpr int32_t kMaxDepth = 127;
    static constexpr uint32_t kMaxContactTtl = 2592000;
    // The most contacts one host may have in the table through its own records: a host
    // that names a fresh id with every message takes this many places and no more, so
    // it cannot crowd out the others (several nodes may share one address behind NAT).
    static constexpr int32_t kMaxContactsPerHost = 10;

    CZnKadRoutingTable();
    CZnKadRoutingTable(const CZnKadRoutingTable&) = delete;
    CZnKadRoutingTable& operator=(const CZnKadRoutingTable&) = delete;

    CZnKadContact& GetLocalContact() { return m_localContact; }
    const UINT128& GetLocalId() const { return m_localContact.GetContactInfo().contactId; }
    CZnKadBucket& GetRoot() { return m_root; }
    const CZnKadBucket& GetRoot() const { return m_root; }
    CZnKadContactGroup& GetOfflineContacts() { return m_offline; }
    CZnKadContactGroup_Boot& GetBootContacts() { return m_boot; }

    // Offers a contact whose distance is set. 1 when the table took the object, 0 when
    // not (the caller deletes it). A record passed on by another node refreshes a known
    // contact only when it names the same addresses; it never replaces them. With the
    // host the record came from, a new id is refused once that host has
    // kMaxContactsPerHost contacts in the table (a known id is still refreshed).
    int32_t AttachContact(CZnKadContact* contact, ZnKadRecordOrigin origin, const ZnKadSourceHost* source = nullptr);
    int32_t DetachContact(const UINT128& id);
    CZnKadBucket* FindContactBucket(const UINT128& id);
    CZnKadContact* FindContact(const UINT128& id);
    // Appends copies of the subtree's contacts with a live TTL until the list holds
    // `maximum`; 1 when it is full.
    int32_t CollectBucketContact(ZnKadContactInfoList& list, const CZnKadBucket& bucket, int32_t maximum) const;
    // Up to `maximum` contacts near the target: its bucket, then ever larger sibling
    // subtrees. 1 on success (also with fewer), 0 for a broken tree.
    int32_t CollectNeighbourContact(ZnKadContactInfoList& list, const UINT128& target, int32_t maximum);
    // The same, each record as one parameter message with age and TTL.
    int32_t CollectNeighbourContact(ZnParamMessageList& list, const UINT128& target, int32_t maximum);
    int32_t CountContacts() const;
    // The contacts of the table that name the host among their outer addresses.
    int32_t CountContactsAt(const ZnKadSourceHost& host) const;

    // Moves the contact into the boot candidates; 0 when refused (the caller keeps or
    // removes the contact). A record of a listed id replaces it only when younger (smaller
    // age); in a full group a contact replaces the one of largest age only when younger.
    int32_t AddCandidateBootContact(CZnKadContact* contact);

    void AgeingContactBucket(CZnKadBucket& bucket, uint32_t seconds);
    void AgeingContactGroup(CZnKadContactGroup& group, uint32_t seconds);
    void AgeingContactGroup_Boot(CZnKadContactGroup& group, uint32_t seconds);
    void AgeingContact(CZnKadContact* contact, uint32_t seconds);
    static void AgeingContact_Boot(CZnKadContact* contact, uint32_t seconds);

    // Deletes every bucket below the root and every contact of the root.
    void RemoveAllContacts();
    // The same, and every boot candidate too.
    void CleanupHosts();

private:
    CZnKadContact m_localContact;
    CZnKadBucket m_root;
    CZnKadContactGroup m_offline;
    CZnKadContactGroup_Boot m_boot;
};
