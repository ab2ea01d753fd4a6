// Swarm upkeep of a running live stream: the ageing of the file's Kad alias and
// of its contact lists, the candidate contacts and the active peers opened from
// them, and the run of every servent's machine.
#include "transceiver/ZnFileTransceiverThread.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"
#include "kad/ZnKadFileSource.h"
#include "net/ZnMappedIpv4.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPeriodicPass.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace {

// Compared directly with the file's lastSyncTime; the contact lists use TakePeriodicPass instead.
constexpr int64_t kAliasIterationSeconds = 5;
// Shared by the offline and the candidate lists, though each keeps its own iteration clock in the
// file.
constexpr int64_t kContactIterationSeconds = 60;
// Upper limit, in seconds, of what one pass may add to a contact's age. After a gap of 7200
// seconds a contact ages by 3600, so a long pause or a clock jump does not expire every long-lived
// contact at once. It also keeps the step within 32 bits.
constexpr int64_t kMaxContactAgeStep = 3600;
// A contact found unreachable this recently does not count as a known contact.
constexpr int64_t kRecentlyOfflineSeconds = 300;
// With more known contacts than this, each gets one active peer.
constexpr size_t kManyKnownContacts = 20;

// Accepts null, so the callers need no separate check before they test the state.
bool IsRunningLiveStream(const CZnFtFile_LiveStream* file) { return file && file->state == FILE_STATE_RUNNING; }

// Without `create` the object tree is left as it is, and null means that one of the two levels is
// absent. With `create` both levels are added where needed, but callers still test the result for
// null.
CZnFtServentGroup_Peer* FindPeerGroup(CZnFtFile_LiveStream* file, bool create) {
    if (!create)
        return FirstChildOf<CZnFtServentGroup_Peer>(FirstChildOf<CZnFtBaseServentGroupGroup>(file));
    return FindOrCreateChildOf<CZnFtServentGroup_Peer>(FindOrCreateChildOf<CZnFtBaseServentGroupGroup>(file));
}

// Calls fn(peer, its contact record) for each peer of the group, of class
// `Peer`, that has one.
template <class Peer = CZnFtServent_ActivePeer, class Fn>
void ForEachPeerWithContact(const CZnFtServentGroup_Peer& peers, Fn&& fn) {
    for (CZnObject* child = peers.GetFirstChild(); child; child = peers.GetNextChild(child))
        if (auto* peer = DynamicDownCast<Peer>(child))
            if (auto* contact = FirstChildOf<CZnKadContact>(peer))
                fn(*peer, *contact);
}

// Counts by class alone: an active peer that is already stopping still counts until it leaves the
// group.
int32_t CountActivePeers(const CZnFtServentGroup_Peer& peers) {
    int32_t count = 0;
    for (CZnObject* child = peers.GetFirstChild(); child; child = peers.GetNextChild(child))
        if (DynamicDownCast<CZnFtServent_ActivePeer>(child))
            ++count;
    return count;
}

// Weighs the whole group, passive peers included, together with the active ones among them.
// Callers take zero or less as a full group.
int32_t PeerRoom(const CZnFtServentGroup_Peer& peers) {
    return ActivePeerRoom(peers.GetCount(), CountActivePeers(peers));
}

// A zero id names no contact and the own id would make the node connect to itself, so neither gets
// a servent. The zero test comes first and needs no lock; the own id is compared while the
// profile's read lock is held.
bool IsOwnOrZeroContact(const UINT128& id) {
    if (UINT128::IsZero(id))
        return true;
    const ZnAppProfile& profile = GetAppProfile();
    const CZnScopedLock lock = profile.LockForReading();
    return profile.GetLocalContact().contactId == id;
}

} // namespace

// --- periodic ageing ---

int32_t CZnFileTransceiverThread::RunLiveStream_CheckIterateAttribute(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("alias ageing of a file that is not a running live stream");
        return 0;
    }
    if (!file->slowPass)
        return 0;
    // The clock restarts from the time of this run, not from when it was due. If the last run was
    // at 100 and this one comes at 108, the next interval counts from 108 and the late seconds are
    // not made up.
    if (HasSecondsElapsed(file->lastSyncTime, kAliasIterationSeconds)) {
        AgeFileAlias(file);
        ++file->syncCount;
        file->lastSyncTime = platform::Time64();
    }
    return 1;
}

// Returns 1 on every slow pass of a running stream, whether or not the 60 seconds were up; ageing
// happens only when TakePeriodicPass says so.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckIterateOfflineContact(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("offline contact ageing of a file that is not a running live stream");
        return 0;
    }
    if (!file->slowPass)
        return 0;
    if (int64_t elapsed = 0; TakePeriodicPass(file->offlineContactIteration, kContactIterationSeconds, elapsed))
        AgeOfflineContacts(file, elapsed);
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckIterateCandidateContact(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("candidate contact ageing of a file that is not a running live stream");
        return 0;
    }
    if (!file->slowPass)
        return 0;
    // The elapsed time from the pass, not the nominal interval, is what the contacts age by, so a
    // delayed pass still takes the right amount from their time to live.
    if (int64_t elapsed = 0; TakePeriodicPass(file->candidateContactIteration, kContactIterationSeconds, elapsed))
        AgeCandidateContacts(file, elapsed);
    return 1;
}

// A file without an offline list needs no check here, since AgeContacts returns at once on null.
void CZnFileTransceiverThread::AgeOfflineContacts(CZnFtFile_LiveStream* file, int64_t elapsed) {
    AgeContacts(FirstChildOf<CZnKadContactGroup_Offline>(file), elapsed);
}

void CZnFileTransceiverThread::AgeCandidateContacts(CZnFtFile_LiveStream* file, int64_t elapsed) {
    AgeContacts(FirstChildOf<CZnKadContactGroup_Candidate>(file), elapsed);
}

// Moves the step from each contact's time to live to its age and drops those whose time is used
// up. With age 20, time to live 100 and a step of 60, the first pass leaves 80 and 40; at the
// second, 60 is not below 40 and the contact goes.
void CZnFileTransceiverThread::AgeContacts(CZnKadContactGroup* contacts, int64_t elapsed) {
    if (!contacts || elapsed <= 0)
        return;
    const auto step = static_cast<uint32_t>(std::min(elapsed, kMaxContactAgeStep));
    CZnObject* next = nullptr;
    for (CZnObject* child = contacts->GetFirstChild(); child; child = next) {
        // Read before the contact is handled, because an expired one is taken out of the list
        // below and could no longer lead to its successor.
        next = contacts->GetNextChild(child);
        auto* contact = DynamicDownCast<CZnKadContact>(child);
        if (!contact)
            continue;
        ZnKadContactInfo& record = contact->GetContactInfo();
        // The strict comparison keeps the unsigned subtraction from wrapping and leaves at least 1
        // second. A step equal to the time to live expires the contact, and a record that arrives
        // with 0 goes at its first pass.
        if (step < record.timeToLive) {
            // The age stops at the 32-bit maximum; wrapping round would make a very old record
            // look fresh.
            record.age = record.age > UINT32_MAX - step ? UINT32_MAX : record.age + step;
            record.timeToLive -= step;
            continue;
        }
        // Out of the list at once, so that nothing finds, refreshes or opens it
        // while it waits for the collector.
        contacts->RemoveChild(contact);
        RemoveObject(contact);
    }
}

// --- candidates and active peers ---

bool CZnFileTransceiverThread::AddCandidateContact(CZnFtFile_LiveStream* file, const ZnKadContactInfo& contact,
                                                   const std::string& namer) {
    // A zero id is refused here already, as StartActivePeersForContact would open nothing for it.
    if (!file || UINT128::IsZero(contact.contactId))
        return false;
    auto* candidates = FindOrCreateChildOf<CZnKadContactGroup_Candidate>(file);
    // The leading :: is needed: without it the name would resolve to this class's own overloads,
    // not to the free function that fills the list.
    return candidates && ::AddCandidateContact(*candidates, contact, namer);
}

// For a contact named by a connected peer. The peer's host serves twice: as the sender whose
// intake is charged and as the namer whose share of connection attempts the candidate later falls
// under.
bool CZnFileTransceiverThread::AddPeerCandidateContact(CZnFtFile_LiveStream* file, const CZnFtConnection_Stream* from,
                                                       const ZnKadContactInfo& contact) {
    if (!file || !from || UINT128::IsZero(contact.contactId))
        return false;
    const std::string sender = SockAddrHostKey(from->m_remoteAddress);
    return TakeCandidate(file, {sender}, contact, sender);
}

// Every sender in the list has to be granted the intake; one refusal keeps the contact out. Only
// after that is the candidate stored, under `namer`.
bool CZnFileTransceiverThread::TakeCandidate(CZnFtFile_LiveStream* file, const std::vector<std::string>& senders,
                                             const ZnKadContactInfo& contact, const std::string& namer) {
    // The intake is asked for the number of hosts the contact's addresses lead to, so a record
    // that lists many hosts is not treated like a record with one.
    const size_t hosts = CZnPeerAttemptLedger::CountHosts(BuildPeerTargets(contact.addresses));
    const int64_t now = m_peerClock.Now();
    for (const std::string& sender : senders)
        if (!m_candidateIntake.TryTake(file->fileHash, sender, hosts, now))
            return false;
    return AddCandidateContact(file, contact, namer);
}

// Vouches for the addresses in a peer's own record only against the host its connection really
// comes from. Without a usable remote host nothing is vouched for.
void CZnFileTransceiverThread::NotePeerOwnRecord(const CZnFtConnection_Stream* from, const ZnKadContactInfo& own) {
    if (!from)
        return;
    const std::string host = UnmapHostKey(SockAddrHostKey(from->m_remoteAddress));
    if (!host.empty())
        VouchPeerAddresses(own.addresses, host);
}

// Works in three steps: it notes the places that unanswered servents already hold, puts the
// candidates in turn order, then opens servents until the group has no room. Returns 0 if there
// was nothing to try, or if the group was full and nobody could be opened; otherwise 1, even when
// each candidate had to wait.
int32_t CZnFileTransceiverThread::ConnectCandidateContacts(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("candidate connects of a file that is not a running live stream");
        return 0;
    }
    auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(file);
    // Tested before the peer group is looked up with creation on, so a file without candidates
    // does not get empty servent groups.
    if (!candidates || !FirstChildOf<CZnKadContact>(candidates))
        return 0;
    CZnFtServentGroup_Peer* peers = FindPeerGroup(file, true);
    if (!peers)
        return 0;
    // A full group still takes contacts it has no servent of, in place of a
    // second servent of another contact (StartActivePeersForContact).
    const bool full = PeerRoom(*peers) <= 0;
    const int64_t nowMs = m_peerClock.Now();
    // The places the servents on candidates that have not answered yet hold; a
    // servent that streams shows its namer's candidates answer.
    CZnFtCandidateTurns::Places places(m_candidateTurns);
    for (CZnObject* child = peers->GetFirstChild(); child; child = peers->GetNextChild(child)) {
        auto* active = DynamicDownCast<CZnFtServent_ActivePeer>(child);
        const auto* contact = active ? FirstChildOf<CZnKadContact>(active) : nullptr;
        // Servents at or past the stop request no longer use up their namer's share.
        if (!contact || active->state >= SERVENT_STATE_STOP_REQUEST)
            continue;
        // An answer at any time, or streaming now, is enough. Such a servent speaks for its namer
        // and holds no place.
        if (active->answeredAttempts || (active->state == SERVENT_STATE_TRANSMIT_PROCESSING &&
                                          FindStreamingConnection(*active))) {
            m_candidateTurns.NoteAnswered(active->namer, nowMs);
            continue;
        }
        places.Hold(CZnFtCandidateTurns::TurnOf(contact->GetContactInfo().addresses, active->namer), 1);
    }
    // The candidates in the order of their turns; a candidate whose namer holds
    // its share stays in the list.
    std::vector<CZnKadContact*> listed;
    std::vector<ZnFtCandidateTurn> turns;
    // `listed` and `turns` run in parallel, so an index from Order fits both. The list is copied
    // out first because the loop below deletes candidates and, through StartActivePeersForContact,
    // may put one back.
    for (CZnObject* child = candidates->GetFirstChild(); child; child = candidates->GetNextChild(child))
        if (auto* contact = DynamicDownCast<CZnKadContact>(child)) {
            listed.push_back(contact);
            turns.push_back(CZnFtCandidateTurns::TurnOf(contact->GetContactInfo().addresses, CandidateNamer(*contact)));
        }
    bool opened = false;
    // Worked out once, before any candidate is deleted: the number depends on how many contacts
    // are known, and candidates are part of that count.
    const int32_t perContact = GetActivePeersPerContact(file);
    for (const size_t i : m_candidateTurns.Order(turns)) {
        if (!places.MayStart(turns[i]))
            continue;
        // Record and namer are copied because the candidate object is deleted before they are
        // used.
        const ZnKadContactInfo record = listed[i]->GetContactInfo();
        const std::string namer = CandidateNamer(*listed[i]);
        // The candidate leaves the list whatever comes of it. If the group turns out to have no
        // room, StartActivePeersForContact adds the record again with the same namer.
        candidates->DeleteChild(listed[i]);
        int32_t more = 1;
        const int32_t before = peers->GetCount();
        // The call stands to the left of ||, so it runs for each candidate even after `opened` has
        // become true.
        opened = StartActivePeersForContact(file, record, perContact, more, namer) != 0 || opened;
        // Places are charged by how much the group grew: a contact that got two servents holds
        // two, one that was already connected often enough holds none.
        places.Hold(turns[i], peers->GetCount() - before);
        // The group has no more room; the remaining candidates have not been touched and wait for
        // a later call.
        if (more == 0)
            break;
    }
    return full && !opened ? 0 : 1;
}

// Gathers distinct contact ids, so a contact with several servents counts once. The result answers
// whether there are more than `enough`: with 20, the candidate scan ends as soon as 21 ids are
// found, so above the limit the size may fall short of the true number.
std::set<UINT128> CZnFileTransceiverThread::CollectKnownContacts(CZnFtFile_LiveStream* file, size_t enough) {
    // A contact connected either way is known: the peers that connected to this
    // node count as well as those it connected to.
    std::set<UINT128> known;
    if (const CZnFtServentGroup_Peer* peers = FindPeerGroup(file, false)) {
        ForEachPeerWithContact<CZnFtServent_Peer>(*peers, [&](CZnFtServent_Peer&, CZnKadContact& contact) {
            known.insert(contact.GetContactInfo().contactId);
        });
    }
    if (known.size() > enough)
        return known;
    // Held against candidates only. A contact with a servent in the group is known even if it was
    // recently noted as offline.
    std::set<UINT128> recentlyOffline;
    if (const auto* offline = FirstChildOf<CZnKadContactGroup_Offline>(file)) {
        for (CZnObject* child = offline->GetFirstChild(); child; child = offline->GetNextChild(child))
            if (auto* contact = DynamicDownCast<CZnKadContact_Offline>(child))
                if (!HasSecondsElapsed(contact->GetOfflineTime(), kRecentlyOfflineSeconds))
                    recentlyOffline.insert(contact->GetContactInfo().contactId);
    }
    if (const auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(file)) {
        for (CZnObject* child = candidates->GetFirstChild(); child && known.size() <= enough;
             child = candidates->GetNextChild(child))
            if (auto* contact = DynamicDownCast<CZnKadContact>(child))
                if (!recentlyOffline.count(contact->GetContactInfo().contactId))
                    known.insert(contact->GetContactInfo().contactId);
    }
    return known;
}

int32_t CZnFileTransceiverThread::GetActivePeersPerContact(CZnFtFile_LiveStream* file) {
    return ActivePeersPerContact(CollectKnownContacts(file, kManyKnownContacts).size());
}

// Opens the servents a contact still lacks and returns 1 if any were due. `more` turns 0 only when
// the group has no room, which tells the caller to stop; a contact that is skipped or already
// served returns 0 but leaves `more` at 1, so the next candidate is tried.
int32_t CZnFileTransceiverThread::StartActivePeersForContact(CZnFtFile_LiveStream* file, const ZnKadContactInfo& record,
                                      int32_t perContact, int32_t& more, const std::string& namer) {
    more = 1;
    if (IsOwnOrZeroContact(record.contactId))
        return 0;
    const int64_t now = platform::Time64();
    CZnFtServentGroup_Peer* peers = FindPeerGroup(file, true);
    int32_t room = peers ? PeerRoom(*peers) : 0;
    // A contact this node has no servent of is worth more to the swarm than a
    // second connection to another: in a full group one such duplicate makes way.
    if (room <= 0 && peers && StopDuplicatePeerFor(file, record.contactId, false))
        room = 1;
    // Also catches a peer group that could not be created, since room is then 0; the code below
    // relies on `peers` not being null. The contact goes back to the candidates, so it is not
    // lost.
    if (room <= 0) {
        AddCandidateContact(file, record, namer);
        more = 0;
        return 0;
    }
    // Every connection to the contact counts, also one the contact opened to this
    // node: both ends of a peer connection exchange groups, so a contact that
    // already connected here needs no second connection the other way. Counted
    // only one way, two nodes would each open their share to the other, and a
    // settled swarm would fill every node's peer group with pairs of duplicates
    // and refuse every newcomer.
    int32_t existing = 0;
    ForEachPeerWithContact<CZnFtServent_Peer>(*peers, [&](CZnFtServent_Peer& peer, CZnKadContact& contact) {
        ZnKadContactInfo& stored = contact.GetContactInfo();
        if (stored.contactId != record.contactId)
            return;
        auto* active = DynamicDownCast<CZnFtServent_ActivePeer>(&peer);
        // The stored age dates from contactTime, so the time since then is added before comparing.
        // A record stored at age 120, 300 seconds ago, is now 420 old: one aged 200 replaces it,
        // one aged 500 does not. The 64-bit sum cannot wrap as a 32-bit one could. Only active
        // peers are refreshed.
        if (active && int64_t{stored.age} + (now - peer.contactTime) > int64_t{record.age}) {
            contact.SetContactInfo(record);
            active->namer = namer;
            peer.contactTime = now;
        }
        // Counted whether or not the record was refreshed, and in whatever state the servent is.
        ++existing;
    });
    const std::vector<ZnFtActivePeerStart> starts = PlanActivePeerStarts(existing, perContact, room);
    if (starts.empty())
        return 0;
    for (const ZnFtActivePeerStart& start : starts) {
        auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(
            CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers));
        // The contact record is stored in this child, so a servent that gets none is not set up or
        // run.
        auto* source = peer ? FindOrCreateChildOf<CZnKadFileSource>(peer) : nullptr;
        if (!source)
            continue;
        peer->SetType(SERVENT_TYPE_ACTIVE);
        peer->startDelayMs = start.startDelayMs;
        peer->preferUdp = start.preferUdp ? 1 : 0;
        peer->namer = namer;
        source->SetContactInfo(record);
        peer->contactTime = now;
        // Comes last, so that the servent's first run already finds its type, delay, transport
        // preference, namer and contact record.
        RunServentState(peer);
    }
    return 1;
}

// Makes way for a newcomer by stopping the connections of one servent that the group's eviction
// logic picks. This method takes nothing out of the group itself, so after a true result
// StartActivePeersForContact grants itself one place instead of counting again.
bool CZnFileTransceiverThread::StopDuplicatePeerFor(CZnFtBaseFile* file, const UINT128& newcomer, bool passiveOnly) {
    // Callers may pass any kind of file; one that is not a live stream, or has no peer group,
    // gives false and changes nothing.
    auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file);
    CZnFtServentGroup_Peer* peers = live ? FindPeerGroup(live, false) : nullptr;
    if (!peers)
        return false;
    // The servents still exchanging with each contact, in group order.
    std::vector<ZnFtEvictionCandidate> streaming;
    ForEachPeerWithContact<CZnFtServent_Peer>(*peers, [&](CZnFtServent_Peer& peer, CZnKadContact& contact) {
        if (peer.state == SERVENT_STATE_TRANSMIT_PROCESSING && FindStreamingConnection(peer))
            streaming.push_back({&peer, contact.GetContactInfo().contactId,
                                 DynamicDownCast<CZnFtServent_PassivePeer>(&peer) != nullptr,
                                 peer.stats.blocksReceived > 0 || peer.stats.blocksSent > 0});
    });
    // The peer clock runs in milliseconds and is passed on in whole seconds: 90500 becomes 90.
    // `passiveOnly` and the passive mark collected for each entry are both left for Choose to
    // weigh.
    CZnFtServent_Peer* chosen = peers->eviction.Choose(streaming, newcomer, passiveOnly, m_peerClock.Now() / 1000);
    if (!chosen)
        return false;
    StopServentConnections(chosen);
    return true;
}

// --- servents ---

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartActivePeer(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file))
        ZN_DEBUG_FLAG("active peer start of a file that is not a running live stream");
    return 0;
}

// Gives every servent in every group of the file one run of its state machine. The result is 0 in
// all cases, so it tells the caller nothing about what the servents did.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckRunServent(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("servent run of a file that is not a running live stream");
        return 0;
    }
    auto* groups = FirstChildOf<CZnFtBaseServentGroupGroup>(file);
    if (!groups)
        return 0;
    for (CZnObject* g = groups->GetFirstChild(); g; g = groups->GetNextChild(g)) {
        auto* group = DynamicDownCast<CZnFtBaseServentGroup>(g);
        if (!group)
            continue;
        CZnObject* next = nullptr;
        for (CZnObject* child = group->GetFirstChild(); child; child = next) {
            // Fetched before the servent runs, so the walk can go on even if that run takes the
            // servent out of its group.
            next = group->GetNextChild(child);
            if (auto* servent = DynamicDownCast<CZnFtBaseServent>(child))
                RunServentState(servent);
        }
    }
    return 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckCollectGarbage(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file))
        ZN_DEBUG_FLAG("garbage check of a file that is not a running live stream");
    return 0;
}
