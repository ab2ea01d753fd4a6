/*
 * Registers the Kad session classes, hands out the containers that sessions and connections live
 * in, and keeps and prints the state of a search. Containers are child objects looked up by class
 * and made on first demand, so callers need no set-up step. A search collects contacts by
 * distance, in one set for its find phase and another for its store phase. Its dump leaves out
 * fields that are zero or empty.
 */
#include "kad/ZnKadBaseSession.h"

#include "kad/ZnKadConnectionGroup.h"
#include "platform/Clock.h"
#include "platform/Format.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadBaseSession, CZnBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot_OnHost, CZnKadSession_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot_OnContact, CZnKadSession_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Passive, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Search, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSessionGroup, CZnBaseSessionGroup)
ZN_IMPLEMENT_DYNCREATE(CZnKadSessionManager, CZnListedContainerObjectWithLock)

CZnMasterConnectionGroupGroup* CZnKadBaseSession::GetConnectionGroups() {
    // The first call makes the group and later calls find the same one.
    return DynamicDownCast<CZnMasterConnectionGroupGroup>(
        CZnContainerObject::FindOrCreateChild(this, CZnKadConnectionGroupGroup::GetThisClass()));
}

// Starts at the present time, so that the first ageing measures from the creation of the session
// and not from zero.
CZnKadSession_Search::CZnKadSession_Search() : lastAgeingTime(platform::Time64()) {}

namespace {

// The table size is taken from the array itself, so a new name needs no change here. A number
// outside the table, negative ones included, is printed as it is, such as "Unknown 9" for a table
// of nine names.
template <size_t N>
std::string NameOrUnknown(const char* const (&names)[N], int32_t value) {
    return value >= 0 && size_t(value) < N ? names[value] : "Unknown " + std::to_string(value);
}

void DumpCountIfSet(ZnStringList& lines, const char* name, size_t count) {
    if (count != 0)
        DumpNameValue(lines, name, std::to_string(count));
}

void DumpSecondsIfSet(ZnStringList& lines, const char* name, int32_t seconds) {
    if (seconds != 0)
        DumpNameValue(lines, name, std::to_string(seconds) + " seconds");
}

void DumpTextIfSet(ZnStringList& lines, const char16_t* name, const std::u16string& text) {
    if (!text.empty())
        DumpNameValue(lines, name, text);
}

} // namespace

std::string CZnKadSession_Search::GetSearchTypeName(int32_t type) {
    // The position in the table is the number of the type, from 0 to 8, so the order must follow
    // the numbers in use: 3 gives SEARCHTYPE_FIND_FILE.
    static const char* const kNames[] = {
        "SEARCHTYPE_INIT",          "SEARCHTYPE_FIND_NODE",           "SEARCHTYPE_FIND_EXACT_NODE",
        "SEARCHTYPE_FIND_FILE",     "SEARCHTYPE_FIND_FILE_SOURCE",    "SEARCHTYPE_FIND_FILE_DETAIL",
        "SEARCHTYPE_STORE_FILE_SOURCE", "SEARCHTYPE_STORE_FILE_DETAIL", "SEARCHTYPE_STORE_KEYWORD",
    };
    return NameOrUnknown(kNames, type);
}

std::string CZnKadSession_Search::GetSearchStateName(int32_t state) {
    // Indexed by the state number in the same way, from 0 to 13. A name inserted in the middle
    // would shift all those after it.
    static const char* const kNames[] = {
        "SEARCHSTATE_INIT",
        "SEARCHSTATE_QUEUED",
        "SEARCHSTATE_FIND_NODE_REQUEST",
        "SEARCHSTATE_FIND_NODE_PROCESSING",
        "SEARCHSTATE_FIND_NODE_FINISHED",
        "SEARCHSTATE_STORE_VALUE_REQUEST",
        "SEARCHSTATE_STORE_VALUE_PROCESSING",
        "SEARCHSTATE_STORE_VALUE_FINISHED",
        "SEARCHSTATE_FINALIZE_REQUEST",
        "SEARCHSTATE_FINALIZE_PROCESSING",
        "SEARCHSTATE_FINALIZE_FINISHED",
        "SEARCHSTATE_STOP_REQUEST",
        "SEARCHSTATE_STOP_PROCESSING",
        "SEARCHSTATE_STOPPED",
    };
    return NameOrUnknown(kNames, state);
}

void CZnKadSession_Search::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnKadBaseSession::DumpDetails(lines, flags);
    if (searchType != 0)
        DumpNameValue(lines, "Search Type", GetSearchTypeName(searchType));
    if (searchState != 0)
        DumpNameValue(lines, "Search State", GetSearchStateName(searchState));
    // This time is a tick count in milliseconds, whereas the start of the find phase below is in
    // seconds of the clock. The two must not be mixed.
    if (stateChangeTick != 0)
        DumpNameValue(lines, "Search State Changed",
                      std::to_string(platform::TickElapsed(platform::GetTickCount(), stateChangeTick)) + " ms ago");
    DumpCountIfSet(lines, "Candidate Contact in Find Phase", findCandidates.size());
    DumpCountIfSet(lines, "Tried Contact in Find Phase", findTried.size());
    DumpCountIfSet(lines, "Responsed Contact in Find Phase", findResponded.size());
    DumpCountIfSet(lines, "Candidate Contact in Store Phase", storeCandidates.size());
    DumpCountIfSet(lines, "Tried Contact in Store Phase", storeTried.size());
    if (findNodeStartTime != 0)
        DumpNameValue(lines, "Start Find Node",
                      std::to_string(platform::Time64() - findNodeStartTime) + " seconds ago");
    DumpSecondsIfSet(lines, "Timeout of Find Node", findNodeTimeout);
    DumpSecondsIfSet(lines, "Minimum duration of Find Node", findNodeMinimum);
    DumpSecondsIfSet(lines, "Timeout duration of Store Value", storeValueTimeout);
    DumpSecondsIfSet(lines, "Minimum duration of Store Value", storeValueMinimum);
    if (!UINT128::IsZero(targetObjectId))
        DumpNameValue(lines, u"Target Object ID", targetObjectId.Format());
    // Decimal first, then hexadecimal: 18 is shown as 18(0x12).
    if (searchOptions != 0)
        DumpNameValue(lines, "Search Options", platform::Format("%d(0x%x)", searchOptions, uint32_t(searchOptions)));
    // Here the hexadecimal form comes first and the decimal one is signed, so 0xffffffff is shown
    // with -1 behind it.
    if (cookie != 0)
        DumpNameValue(lines, "Response Object ID", platform::Format("0x%x(%d)", cookie, int32_t(cookie)));
    DumpTextIfSet(lines, u"Target Keyword", targetKeyword);
    DumpTextIfSet(lines, u"File Name", fileName);
    DumpTextIfSet(lines, u"Owner Name", ownerName);
    if (reportResult)
        reportResult->Dump(lines, flags);
}

CZnKadSession_Search::~CZnKadSession_Search() = default;

// A node id that is set takes precedence; a zero one means that the lookup goes towards the object
// itself. The result refers to a field of the session and must not outlive it.
const UINT128& CZnKadSession_Search::GetLookupTarget() const {
    return UINT128::IsZero(targetNodeId) ? targetObjectId : targetNodeId;
}

void CZnKadSession_Search::AddCandidate(const UINT128& distance, const ZnKadContactInfo& contact) {
    // The distance stands for the contact: one that is waiting or was already tried in the find
    // phase is not taken again, so an answer that names it once more does not cause a second try.
    if (findCandidates.count(distance) || findTried.count(distance))
        return;
    // Each set has its own limit, so a contact that finds this one full can still be kept for the
    // store phase. A set at its limit takes no more until entries leave it.
    if (findCandidates.size() < kMaxCandidates)
        findCandidates[distance] = contact;
    if (storeCandidates.size() < kMaxCandidates)
        storeCandidates[distance] = contact;
}

CZnKadSessionGroup* CZnKadSessionManager::GetSessionGroup() {
    return DynamicDownCast<CZnKadSessionGroup>(
        CZnContainerObject::FindOrCreateChild(this, CZnKadSessionGroup::GetThisClass()));
}

// Reuses a session the group already holds for the class and makes one only when there is none.
// Null when the group or the session cannot be had.
CZnKadBaseSession* CZnKadSessionManager::FindOrCreateSession(const ZnRuntimeClass* sessionClass) {
    CZnKadSessionGroup* group = GetSessionGroup();
    if (!group)
        return nullptr;
    if (auto* found = DynamicDownCast<CZnKadBaseSession>(group->FindFirstChild(sessionClass, false)))
        return found;
    // The new session becomes a child of the group, which is where the next call finds it.
    auto* created = DynamicDownCast<CZnKadBaseSession>(CZnContainerObject::CreateChild(sessionClass, false, group));
    // Counts sessions made, not sessions present: reusing one does not add to it. CountSessions
    // gives the number the group holds now.
    if (created)
        ++totalSessions;
    return created;
}

int32_t CZnKadSessionManager::CountSessions() {
    // Looks the group up without GetSessionGroup, so that merely counting does not create it. No
    // group means no sessions.
    CZnKadSessionGroup* group = DynamicDownCast<CZnKadSessionGroup>(FindFirstChild(CZnKadSessionGroup::GetThisClass(), true));
    return group ? group->GetCount() : 0;
}
