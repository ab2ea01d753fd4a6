#include "kad/ZnKadBaseSession.h"

#include "kad/ZnKadConnectionGroup.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadBaseSession, CZnBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot_OnHost, CZnKadSession_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Boot_OnContact, CZnKadSession_Boot)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Passive, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSession_Search, CZnKadBaseSession)
ZN_IMPLEMENT_DYNCREATE(CZnKadSessionGroup, CZnBaseSessionGroup)
ZN_IMPLEMENT_DYNCREATE(CZnKadSessionManager, CZnListedContainerObjectWithLock)

CZnMasterConnectionGroupGroup* CZnKadBaseSession::GetConnectionGroups() {
    return DynamicDownCast<CZnMasterConnectionGroupGroup>(
        CZnContainerObject::FindOrCreateChild(this, CZnKadConnectionGroupGroup::GetThisClass()));
}

CZnKadSession_Search::CZnKadSession_Search() : lastAgeingTime(platform::Time64()) {}

CZnKadSession_Search::~CZnKadSession_Search() = default;

const UINT128& CZnKadSession_Search::GetLookupTarget() const {
    return UINT128::IsZero(targetNodeId) ? targetObjectId : targetNodeId;
}

void CZnKadSession_Search::AddCandidate(const UINT128& distance, const ZnKadContactInfo& contact) {
    if (findCandidates.count(distance) || findTried.count(distance))
        return;
    if (findCandidates.size() < kMaxCandidates)
        findCandidates[distance] = contact;
    if (storeCandidates.size() < kMaxCandidates)
        storeCandidates[distance] = contact;
}

CZnKadSessionGroup* CZnKadSessionManager::GetSessionGroup() {
    return DynamicDownCast<CZnKadSessionGroup>(
        CZnContainerObject::FindOrCreateChild(this, CZnKadSessionGroup::GetThisClass()));
}

CZnKadBaseSession* CZnKadSessionManager::FindOrCreateSession(const ZnRuntimeClass* sessionClass) {
    CZnKadSessionGroup* group = GetSessionGroup();
    if (!group)
        return nullptr;
    if (auto* found = DynamicDownCast<CZnKadBaseSession>(group->FindFirstChild(sessionClass, false)))
        return found;
    auto* created = DynamicDownCast<CZnKadBaseSession>(CZnContainerObject::CreateChild(sessionClass, false, group));
    if (created)
        ++totalSessions;
    return created;
}

int32_t CZnKadSessionManager::CountSessions() {
    CZnKadSessionGroup* group = DynamicDownCast<CZnKadSessionGroup>(FindFirstChild(CZnKadSessionGroup::GetThisClass(), true));
    return group ? group->GetCount() : 0;
}
