/*
 * Drives a single channel's database and Kad exchange as a state machine. Run repeats Step for as
 * long as steps change the state. A request step hands work to the host and enters a WAIT state,
 * and the matching On... method accepts the answer in that state alone and moves the session on.
 * The channel's data travels in two child records: the database record, which is dropped after the
 * merge, and the Kad record, which is what gets stored at the end. stateChangedTime drives the
 * time-outs, and pendingCount tells how many Kad searches or stores are still to end.
 */
#include "kad/ZnDbFileUpdateSession.h"

#include <iterator>

#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnDbFileUpdateQueue.h"
#include "kad/ZnKadFileAlias_DB.h"
#include "kad/ZnKadFileAlias_Kad.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadLocalIndex.h"

ZN_IMPLEMENT_DYNCREATE(CZnDbFileUpdateSession, CZnBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnDbFileUpdateSessionGroup, CZnBaseSessionGroup)

using Session = CZnDbFileUpdateSession;

namespace {

constexpr int32_t kDbSessionConfigFileType = CZnKadLocalIndex::kConfigFileType;

// Drops the whole attribute group, so that a following MergeFrom fills an empty record and
// attributes missing from the source do not survive. The group is asked for without creating it,
// so a record that has none is left as it is.
void RemoveAllAttributes(CZnKadFileAlias& alias) {
    if (CZnKadFileAttributeGroup* attributes = alias.GetAttributeGroup(false))
        alias.DeleteChild(attributes);
}

} // namespace

void CZnDbFileUpdateSessionGroup::OnAddChild(CZnObject* child) {
    if (DynamicDownCast<CZnDbFileUpdateSession>(child))
        ++sessionsAdded;
}

// Looks exactly two levels up, past the session group to the queue that holds it. A session hung
// anywhere else gets null, which STATE_INIT flags and does not step past.
CZnDbFileUpdateQueue* Session::GetQueue() {
    return DynamicDownCast<CZnDbFileUpdateQueue>(
        CZnObject::FindAncestor(this, 2, CZnDbFileUpdateQueue::GetThisClass()));
}

bool Session::IsRegisterSession() {
    CZnDbFileUpdateQueue* queue = GetQueue();
    return queue && queue->IsRegisterQueue();
}

// The record is a child of the session. Without create this returns null until OnFetchFileAttr has
// made it, and again after the merge has deleted it; a register session does not get one at all.
CZnKadFileAlias_DB* Session::GetDbAlias(bool create) {
    return create ? FindOrCreateChildOf<CZnKadFileAlias_DB>(this) : FirstChildOf<CZnKadFileAlias_DB>(this);
}

CZnKadFileAlias_Kad* Session::GetKadAlias(bool create) {
    return create ? FindOrCreateChildOf<CZnKadFileAlias_Kad>(this) : FirstChildOf<CZnKadFileAlias_Kad>(this);
}

void Session::DeleteDbAlias() {
    if (CZnKadFileAlias_DB* alias = GetDbAlias(false))
        DeleteChild(alias);
}

// Fails when the status is missing, not numeric or below the live time to live. After that, age
// matters for the values 0, 1 and 3 alone: value 1 at age 604800 still passes, at 604801 it fails,
// while value 2 passes at either age.
bool Session::IsStatusUsable(const CZnKadFileAlias& alias) {
    const CZnKadFileSubAttribute* status = alias.GetSubAttribute(FILE_ATTR_STATUS, true);
    if (!status || !status->value.IsNumeric() || status->timeToLive < CZnKadFileAlias::kLiveTtl)
        return false;
    const int64_t value = status->value.GetInt64();
    const bool staleValue = value == 0 || value == 1 || value == 3;
    return !(staleValue && status->age > kStaleStatusSeconds);
}

// The changed mark is cleared before each step, so the loop condition sees what that step did and
// not an earlier change. A step that returns 0 has nothing more to do for now and ends the loop;
// the next call takes up the same state again.
void Session::Run(IZnDbFileUpdateHost& host) {
    do {
        ClearChanged();
        if (Step(host) == 0)
            break;
    } while (IsChanged());
}

// Time counts from the entry into the current state, not from the last attempt. Request states
// that call this on every failed try therefore share one limit: with 120 seconds, tries at 2, 4
// and 6 seconds return 0 and are repeated, and the first one after the limit moves to failedState.
int32_t Session::WaitOrTimeOut(int64_t seconds, int32_t failedState) {
    if (!HasSecondsElapsed(stateChangedTime, seconds))
        return 0;
    ZN_DEBUG_FLAG("database update session: an answer did not come back in time");
    SetState(failedState);
    return 1;
}

int32_t Session::Step(IZnDbFileUpdateHost& host) {
    switch (state) {
    case STATE_INIT:
        if (!GetQueue()) {
            ZN_DEBUG_FLAG("database update session without its queue");
            return 0;
        }
        // A register session has no database record to fetch. It starts from the copy its queue
        // holds, so it goes straight to the Kad search.
        SetState(IsRegisterSession() ? STATE_FETCH_KAD_FILE_REQUEST : STATE_FETCH_DB_FILE_REQUEST);
        return 1;
    case STATE_FETCH_DB_FILE_REQUEST:
        // The post is tried only when the database is running and connected. The WAIT state is set
        // after the post, and OnFetchFileAttr refuses any other state, so the answer has to arrive
        // after this call and not from within it.
        if (!host.IsDbUpdateRunning() || !host.IsDbUpdateConnected() || !host.PostDbFetchFileAttr(*this))
            return WaitOrTimeOut(kDbAnswerTimeoutSeconds, STATE_FETCH_DB_FILE_FAILED);
        SetState(STATE_FETCH_DB_FILE_WAIT);
        return 1;
    case STATE_FETCH_DB_FILE_WAIT: return WaitOrTimeOut(kDbAnswerTimeoutSeconds, STATE_FETCH_DB_FILE_FAILED);
    case STATE_FETCH_DB_FILE_SUCCESS: SetState(STATE_FETCH_KAD_FILE_REQUEST); return 1;
    // Failed states and the final success end alike in STATE_STOPPED, where IsStopped becomes true
    // and further steps do nothing.
    case STATE_FETCH_DB_FILE_FAILED:
    case STATE_FETCH_KAD_FILE_FAILED:
    case STATE_UPDATE_DB_FILE_FAILED:
    case STATE_UPDATE_KAD_FILE_SUCCESS:
    case STATE_UPDATE_KAD_FILE_FAILED: Stop(); return 1;
    case STATE_FETCH_KAD_FILE_REQUEST:
        return IsRegisterSession() ? StepFetchKadFileRequest_Register(host) : StepFetchKadFileRequest(host);
    case STATE_FETCH_KAD_FILE_WAIT: return WaitOrTimeOut(kKadWaitTimeoutSeconds, STATE_FETCH_KAD_FILE_FAILED);
    case STATE_FETCH_KAD_FILE_SUCCESS:
        // Register sessions skip the database update and the merge, and go on to hand the channel
        // to the registrars.
        SetState(IsRegisterSession() ? STATE_UPDATE_KAD_FILE_REQUEST : STATE_UPDATE_DB_FILE_REQUEST);
        return 1;
    case STATE_MERGE_REQUEST: SetState(STATE_MERGE_PROCESSING); return 1;
    case STATE_MERGE_PROCESSING: return StepMergeProcessing(host);
    case STATE_MERGE_SUCCESS: SetState(STATE_UPDATE_KAD_FILE_REQUEST); return 1;
    case STATE_MERGE_FAILED: return 0;
    case STATE_UPDATE_DB_FILE_REQUEST: {
        CZnKadFileAlias_Kad* kad = GetKadAlias(false);
        if (!kad) {
            ZN_DEBUG_FLAG("database update session without its Kad record");
            return 0;
        }
        if (!host.IsDbUpdateConnected() || !host.PostDbUpdateFileAttr(*this, *kad))
            return WaitOrTimeOut(kDbAnswerTimeoutSeconds, STATE_UPDATE_DB_FILE_FAILED);
        SetState(STATE_UPDATE_DB_FILE_WAIT);
        return 1;
    }
    case STATE_UPDATE_DB_FILE_WAIT: return WaitOrTimeOut(kDbAnswerTimeoutSeconds, STATE_UPDATE_DB_FILE_FAILED);
    case STATE_UPDATE_DB_FILE_SUCCESS: SetState(STATE_MERGE_REQUEST); return 1;
    case STATE_UPDATE_KAD_FILE_REQUEST:
        return IsRegisterSession() ? StepUpdateKadFileRequest_Register(host) : StepUpdateKadFileRequest(host);
    case STATE_UPDATE_KAD_FILE_WAIT: return WaitOrTimeOut(kKadWaitTimeoutSeconds, STATE_UPDATE_KAD_FILE_FAILED);
    case STATE_STOPPED: return 0;
    default:
        // A state of no step would hold the queue's place for good: the session ends.
        ZN_DEBUG_FLAG("database update session in an unknown state");
        Stop();
        return 1;
    }
}

int32_t Session::StepFetchKadFileRequest(IZnDbFileUpdateHost& host) {
    // Without a healthy Kad or a free slot the state stays as it is, and the next step asks again.
    if (!host.IsDbUpdateKadHealthy() || !GetQueue() || !host.IsDbUpdateSlotFree(*GetQueue()))
        return 0;
    CZnKadFileAlias_DB* db = GetDbAlias(false);
    if (!db) {
        ZN_DEBUG_FLAG("database update session without its database record");
        return 0;
    }
    // The count and the WAIT state are set before the search starts, because a search may end
    // within its first step and OnKadSearchEnded turns away a session that is not waiting. A
    // search that does not start replaces the WAIT state with the failed one.
    pendingCount = 1;
    SetState(STATE_FETCH_KAD_FILE_WAIT);
    if (!host.StartDbFetchKadFile(*this, *db, UINT128()))
        SetState(STATE_FETCH_KAD_FILE_FAILED);
    return 1;
}

// Turns fileNumber into the queue's copy through the global object table on every call; no pointer
// is kept between steps. Zero and negative numbers give null, as does an object that this queue
// does not own.
CZnKadFileAlias* Session::FindRegisterCopy() {
    CZnDbFileUpdateQueue* queue = GetQueue();
    if (!queue || fileNumber <= 0)
        return nullptr;
    // Only a copy held by this queue counts: an index names an object of any thread.
    CZnObject* found = CZnObjectIndexTable::Global().Lookup(nullptr, uint32_t(fileNumber),
                                                            CZnKadFileAlias::GetThisClass());
    return found && queue->OwnsRegisterCopy(found) ? static_cast<CZnKadFileAlias*>(found) : nullptr;
}

int32_t Session::StepFetchKadFileRequest_Register(IZnDbFileUpdateHost& host) {
    // GetQueue cannot be null here: Step picks this method only after IsRegisterSession found the
    // queue.
    if (!host.IsDbUpdateKadHealthy() || !host.IsDbUpdateSlotFree(*GetQueue()))
        return 0;
    CZnKadFileAlias* copy = FindRegisterCopy();
    if (!copy || copy->ownerName.empty()) {
        SetState(STATE_FETCH_KAD_FILE_FAILED);
        return 1;
    }
    CZnKadFileAlias* local = host.FindDbLocalAlias(*copy);
    std::set<UINT128> registrars;
    // This node's own record may be absent, which is no obstacle; one that exists but cannot be
    // registered ends the session. So does an owner for whom no registrar can be collected.
    if ((local && !CZnKadLocalIndex::CanFileBeRegistered(*local)) ||
        !host.CollectDbRegistrars(copy->ownerName, registrars) || registrars.empty()) {
        SetState(STATE_FETCH_KAD_FILE_FAILED);
        return 1;
    }
    // When this node is itself a registrar, no search is needed: the Kad record is built at once
    // from the queue's copy and, where there is one, this node's own record.
    if (registrars.count(host.GetDbUpdateLocalNodeId())) {
        CZnKadFileAlias_Kad* kad = GetKadAlias(true);
        if (!kad)
            return 0;
        kad->MergeFrom(*copy, true, false);
        if (local)
            kad->MergeFrom(*local, false, true);
        SetState(STATE_FETCH_KAD_FILE_SUCCESS);
        return 1;
    }
    pendingCount = 0;
    SetState(STATE_FETCH_KAD_FILE_WAIT);
    // Searches that did not start are taken off again. With three registrars of which the second
    // does not start, the count runs 1, 2, 1, 2, so two ends are awaited.
    for (const UINT128& registrar : registrars) {
        // Counted before it runs: a search may end within its first step.
        ++pendingCount;
        if (!host.StartDbFetchKadFile(*this, *copy, registrar))
            --pendingCount;
    }
    if (pendingCount == 0)
        SetState(STATE_FETCH_KAD_FILE_FAILED);
    return 1;
}

// Replaces the Kad record's attributes with those the database returned after its merge. The old
// attributes must go first, or values the database no longer holds would be stored into Kad again.
// The database record is deleted once copied, so nothing after this step may rely on it.
int32_t Session::StepMergeProcessing(IZnDbFileUpdateHost& host) {
    CZnKadFileAlias_DB* db = GetDbAlias(false);
    CZnKadFileAlias_Kad* kad = GetKadAlias(false);
    CZnDbFileUpdateQueue* queue = GetQueue();
    if (!db || !kad || !queue) {
        ZN_DEBUG_FLAG("database update session merges without its records");
        return 0;
    }
    // The database's merged record is the channel's truth from here on.
    RemoveAllAttributes(*kad);
    kad->MergeFrom(*db, false, true);
    DeleteDbAlias();
    // For the config queue the merged record is also passed to the host, before the session goes
    // on to store it.
    if (queue->fileSetType == CZnDbFileUpdateQueue::FILE_SET_TYPE_CONFIG)
        host.MergeDbConfigAlias(*kad);
    SetState(STATE_MERGE_SUCCESS);
    return 1;
}

int32_t Session::StepUpdateKadFileRequest(IZnDbFileUpdateHost& host) {
    if (!host.IsDbUpdateKadHealthy())
        return 0;
    CZnKadFileAlias_Kad* kad = GetKadAlias(false);
    CZnDbFileUpdateQueue* queue = GetQueue();
    if (!kad || !queue) {
        ZN_DEBUG_FLAG("database update session stores without its record");
        return 0;
    }
    // A config channel needs nothing more than some attributes, while other channels need a usable
    // status. The test comes before the slot check, so a channel that cannot be stored ends
    // without waiting for a slot.
    const bool storable = kad->fileType == kDbSessionConfigFileType ? kad->HasAttributes() : IsStatusUsable(*kad);
    if (!storable) {
        SetState(STATE_UPDATE_KAD_FILE_FAILED);
        return 1;
    }
    if (!host.IsDbUpdateSlotFree(*queue))
        return 0;
    pendingCount = 0;
    SetState(STATE_UPDATE_KAD_FILE_WAIT);
    if (!host.StartDbStoreFileDetail(*this, *kad, UINT128())) {
        SetState(STATE_UPDATE_KAD_FILE_FAILED);
        return 1;
    }
    // Keywords follow once the detail store has started. If they do not start, the session counts
    // as failed although the details are under way, and the end of that store is then refused by
    // OnKadStoreEnded.
    if (queue->StoresKeywords() && !host.StartDbStoreFileKeywords(*this, *kad))
        SetState(STATE_UPDATE_KAD_FILE_FAILED);
    return 1;
}

int32_t Session::StepUpdateKadFileRequest_Register(IZnDbFileUpdateHost& host) {
    if (!host.IsDbUpdateKadHealthy())
        return 0;
    CZnKadFileAlias_Kad* kad = GetKadAlias(false);
    if (!kad) {
        ZN_DEBUG_FLAG("register session without its Kad record");
        return 0;
    }
    // The registrars are collected anew rather than kept from the search step, so the set used
    // here may differ from the one that was asked.
    std::set<UINT128> registrars;
    if (!CZnKadLocalIndex::CanFileBeRegistered(*kad) || !host.CollectDbRegistrars(kad->ownerName, registrars) ||
        registrars.empty()) {
        SetState(STATE_UPDATE_KAD_FILE_FAILED);
        return 1;
    }
    // If this node is among the registrars, the channel goes to its own database and not to the
    // others. Success is set as soon as the request is posted; no answer is awaited.
    if (registrars.count(host.GetDbUpdateLocalNodeId())) {
        if (!host.IsDbUpdateSearchSlotFree())
            return 0;
        // A database not connected yet (a node just started, or one that lost its
        // connection) is waited for as long as one of its answers may take.
        if (!host.IsDbUpdateConnected() || !host.PostDbRegisterFile(*this, *kad))
            return WaitOrTimeOut(kDbAnswerTimeoutSeconds, STATE_UPDATE_KAD_FILE_FAILED);
        SetState(STATE_UPDATE_KAD_FILE_SUCCESS);
        return 1;
    }
    if (!host.IsDbUpdateSlotFree(*GetQueue()))
        return 0;
    pendingCount = 0;
    SetState(STATE_UPDATE_KAD_FILE_WAIT);
    // A store that does not start is flagged and the remaining registrars are still tried. The
    // session fails here only if the count is still zero after the loop.
    for (const UINT128& registrar : registrars)
        if (!host.StartDbStoreFileDetail(*this, *kad, registrar))
            ZN_DEBUG_FLAG("register session: a store to a registrar did not start");
    if (pendingCount == 0)
        SetState(STATE_UPDATE_KAD_FILE_FAILED);
    return 1;
}

bool Session::OnFetchFileAttr(IZnDbFileUpdateHost& host, int32_t result, const CZnKadFileAlias& record) {
    if (state != STATE_FETCH_DB_FILE_WAIT) {
        ZN_DEBUG_FLAG("database record for a session that does not wait for it");
        return false;
    }
    // Running at once lets the failed state reach STATE_STOPPED now instead of at the queue's next
    // step.
    if (result != 0) {
        SetState(STATE_FETCH_DB_FILE_FAILED);
        Run(host);
        return true;
    }
    CZnKadFileAlias_DB* db = GetDbAlias(true);
    if (!db)
        return false;
    db->MergeFrom(record, true, true);
    // Ageing comes before the status test, so the test judges the aged record and not the one the
    // database sent.
    AgeingFileAlias(*db, kDbAgeingSeconds);
    SetState(IsStatusUsable(*db) ? STATE_FETCH_DB_FILE_SUCCESS : STATE_FETCH_DB_FILE_FAILED);
    Run(host);
    return true;
}

bool Session::OnUpdateFileAttr(IZnDbFileUpdateHost& host, int32_t result, const CZnKadFileAlias& record) {
    if (state != STATE_UPDATE_DB_FILE_WAIT) {
        ZN_DEBUG_FLAG("database merge answer for a session that does not wait for it");
        return false;
    }
    // Result 33 goes on just like 0, since the merge was written in both cases; any other code
    // ends the session.
    if (!IsDbMergeWritten(result)) {
        SetState(STATE_UPDATE_DB_FILE_FAILED);
        Run(host);
        return true;
    }
    CZnKadFileAlias_DB* db = GetDbAlias(false);
    if (!db) {
        ZN_DEBUG_FLAG("database merge answer for a session without its database record");
        return false;
    }
    // The answer replaces the attributes of the earlier fetch instead of adding to them.
    // StepMergeProcessing then carries them over to the Kad record.
    RemoveAllAttributes(*db);
    db->MergeFrom(record, false, true);
    SetState(STATE_UPDATE_DB_FILE_SUCCESS);
    Run(host);
    return true;
}

bool Session::OnKadSearchEnded(IZnDbFileUpdateHost& host, const CZnKadFileAlias* found) {
    if (state != STATE_FETCH_KAD_FILE_WAIT) {
        ZN_DEBUG_FLAG("detail search end for a session that does not wait for it");
        return false;
    }
    // With two searches pending, the first end lowers the count to 1 and returns; the second
    // brings it to 0 and moves the session.
    if (--pendingCount > 0)
        return true;
    CZnKadFileAlias_Kad* kad = GetKadAlias(true);
    if (!kad)
        return false;
    // The channel's identity stays what the session asked for, even when the
    // search brought nothing back.
    if (found)
        kad->MergeFrom(*found, true, true);
    else if (CZnKadFileAlias_DB* db = GetDbAlias(false))
        kad->MergeFrom(*db, true, false);
    else if (CZnKadFileAlias* copy = FindRegisterCopy())
        kad->MergeFrom(*copy, true, false);
    SetState(STATE_FETCH_KAD_FILE_SUCCESS);
    Run(host);
    return true;
}

// Unlike the other answers this one does not run the session, so the move from success to stopped
// waits for the next Run.
bool Session::OnKadStoreEnded() {
    if (state != STATE_UPDATE_KAD_FILE_WAIT) {
        ZN_DEBUG_FLAG("store end for a session that does not wait for it");
        return false;
    }
    if (--pendingCount <= 0)
        SetState(STATE_UPDATE_KAD_FILE_SUCCESS);
    return true;
}

const char* Session::GetStateName(int32_t value) {
    // The names must stay in the order of the State enum, because the state's value is the index.
    // Values outside 0 to 21 give null, which DumpDetails turns into text such as "Unknown 22".
    static constexpr const char* kNames[kStateCount] = {
        "STATE_INIT",
        "STATE_FETCH_DB_FILE_REQUEST",
        "STATE_FETCH_DB_FILE_WAIT",
        "STATE_FETCH_DB_FILE_SUCCESS",
        "STATE_FETCH_DB_FILE_FAILED",
        "STATE_FETCH_KAD_FILE_REQUEST",
        "STATE_FETCH_KAD_FILE_WAIT",
        "STATE_FETCH_KAD_FILE_SUCCESS",
        "STATE_FETCH_KAD_FILE_FAILED",
        "STATE_MERGE_REQUEST",
        "STATE_MERGE_PROCESSING",
        "STATE_MERGE_SUCCESS",
        "STATE_MERGE_FAILED",
        "STATE_UPDATE_DB_FILE_REQUEST",
        "STATE_UPDATE_DB_FILE_WAIT",
        "STATE_UPDATE_DB_FILE_SUCCESS",
        "STATE_UPDATE_DB_FILE_FAILED",
        "STATE_UPDATE_KAD_FILE_REQUEST",
        "STATE_UPDATE_KAD_FILE_WAIT",
        "STATE_UPDATE_KAD_FILE_SUCCESS",
        "STATE_UPDATE_KAD_FILE_FAILED",
        "STATE_STOPPED",
    };
    return value >= 0 && value < kStateCount ? kNames[value] : nullptr;
}

void Session::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnBaseSession::DumpDetails(lines, flags);
    if (state != STATE_INIT) {
        const char* name = GetStateName(state);
        DumpNameValue(lines, "State", name ? std::string(name) : "Unknown " + std::to_string(state));
    }
    DumpNameValue(lines, u"State Changed Time", FormatDateTime(stateChangedTime));
}
