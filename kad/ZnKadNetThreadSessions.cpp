// The session driver and the state machine of search and store sessions: every
// 2 s each manager's sessions are stepped; a search session walks towards its
// target in order of XOR distance (find phase), stores its value at the nearest
// contacts found (store phase, stores only), reports, and ends.
#include <algorithm>
#include <memory>
#include <vector>

#include "core/ZnDebugFlags.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadContactInfoList.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadSearchResultAgeing.h"
#include "net/ZnBaseConnectionGroup.h"
#include "platform/Clock.h"

using C = CZnMasterConnection;

namespace {

// maxActive bounds the sessions that have left the queue, and newPerWindow with windowMs bounds
// how fast they leave it. With {5, 100, 2, 2000}, at most two sessions start per 2000 ms and no
// more than five are past the queue at once.
struct ManagerLimits {
    int32_t maxActive;
    int32_t maxSessions;
    uint32_t newPerWindow;
    uint32_t windowMs;
};

// Row i sets up manager i, so the rows must follow the order of the manager slots. A row left out
// at the end would be filled with zeros without any compile error. With maxActive at 0 no session
// ever leaves the queue, because zero active sessions already meet the limit.
constexpr ManagerLimits kManagerLimits[CZnKadNetThread::kSessionManagerCount] = {
    {5, 100, 2, 2000},    // Boot
    {0, 0, 1, 1000},      // Passive
    {100, 1000, 2, 2000}, // Search
    {10, 100, 2, 2000},   // User Search
    {100, 1000, 2, 2000}, // Search Detail
    {100, 1000, 2, 2000}, // Search Source
    {200, 2000, 2, 2000}, // Store Keywords
    {50, 500, 2, 2000},   {50, 500, 2, 2000}, {50, 500, 2, 2000}, {50, 500, 2, 2000},
    {50, 500, 2, 2000},   {50, 500, 2, 2000}, {50, 500, 2, 2000}, // Update queues 0-6
};

// The connections of a session, in group order; stopped ones wait only for the
// collector and are left out.
std::vector<C*> LiveConnections(CZnKadBaseSession& session) {
    // The result is a snapshot: callers can run or close connections while looping without walking
    // the groups as they change. Its size also serves as the number of connections in flight.
    std::vector<C*> out;
    CZnMasterConnectionGroupGroup* groups = session.GetConnectionGroups();
    if (!groups)
        return out;
    for (CZnBaseConnectionGroup* group : groups->GetGroups())
        for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child))
            if (auto* connection = DynamicDownCast<C>(child))
                if (connection->GetConnectionState() != C::STATE_STOPPED)
                    out.push_back(connection);
    return out;
}

// These are the states that wait for connections to make progress; RunSearchSession drives the
// connections only in them.
bool IsProcessingState(int32_t state) {
    return state == SEARCHSTATE_FIND_NODE_PROCESSING || state == SEARCHSTATE_STORE_VALUE_PROCESSING ||
           state == SEARCHSTATE_FINALIZE_PROCESSING;
}

} // namespace

void CZnKadNetThread::InitSessionManagers() {
    for (int32_t i = 0; i < kSessionManagerCount; ++i) {
        const ManagerLimits& limits = kManagerLimits[i];
        CZnKadSessionManager& manager = m_sessionManagers[size_t(i)];
        manager.maxActiveSessions = limits.maxActive;
        manager.maxSessions = limits.maxSessions;
        manager.newSessionLimiter = ZnRateLimiter(limits.newPerWindow, limits.windowMs);
    }
}

void CZnKadNetThread::RunAllSessionManagers() {
    for (CZnKadSessionManager& manager : m_sessionManagers)
        RunSessionManager(manager);
}

void CZnKadNetThread::RunSessionManager(CZnKadSessionManager& manager) {
    auto* group = DynamicDownCast<CZnKadSessionGroup>(manager.FindFirstChild(CZnKadSessionGroup::GetThisClass(), true));
    if (!group)
        return;
    // The next session is fetched first, since running the current one may remove it from the
    // group in its last state.
    CZnObject* next = nullptr;
    for (CZnObject* child = group->GetFirstChild(); child; child = next) {
        next = group->GetNextChild(child);
        if (auto* session = DynamicDownCast<CZnKadBaseSession>(child))
            RunSession(session);
    }
}

int32_t CZnKadNetThread::RunSession(CZnKadBaseSession* session) {
    if (auto* search = DynamicDownCast<CZnKadSession_Search>(session))
        return RunSearchSession(search);
    return 0;
}

bool CZnKadNetThread::IsSessionManagerReachedLimit(CZnKadSessionManager& manager) {
    // A manager that has no session group holds no sessions, so it counts as below its limit.
    if (!manager.FindFirstChild(CZnKadSessionGroup::GetThisClass(), true))
        return false;
    return manager.IsReachedLimit();
}

void CZnKadNetThread::RemoveSession(CZnKadBaseSession* session) { RemoveObject(session); }

// The caller owns the returned session and must fill in its options and results before handing it
// to AddAndStartSearchSession.
CZnKadSession_Search* CZnKadNetThread::CreateSearchSession(int32_t type, const UINT128& target) {
    auto session = std::make_unique<CZnKadSession_Search>();
    session->searchType = type;
    session->targetObjectId = target;
    return session.release();
}

CZnKadSession_Search* CZnKadNetThread::AddAndStartSearchSession(int32_t slot, CZnKadSession_Search* created) {
    // Ownership is taken at once, so a bad slot or an absent group deletes the session and returns
    // null. On success the group owns it, and the returned pointer is only a reference.
    std::unique_ptr<CZnKadSession_Search> session(created);
    if (!session || slot < 0 || slot >= kSessionManagerCount)
        return nullptr;
    CZnKadSessionManager& manager = m_sessionManagers[size_t(slot)];
    CZnKadSessionGroup* group = manager.GetSessionGroup();
    if (!group)
        return nullptr;
    // The index lets the collector take the session later, once nothing runs it.
    session->AllocateObjectIndex();
    CZnKadSession_Search* added = session.release();
    group->AddChild(added);
    ++manager.totalSessions;
    // The extra reference keeps the session alive through its first run, in which several states
    // can pass.
    added->AddRef();
    RunSession(added);
    added->Release();
    return added;
}

// Found through the parents: session, then its group, then the manager. A session outside a group
// of these managers gives null.
CZnKadSessionManager* CZnKadNetThread::ManagerOf(CZnKadSession_Search& session) {
    for (CZnKadSessionManager& manager : m_sessionManagers)
        if (session.GetParent() && session.GetParent()->GetParent() == &manager)
            return &manager;
    return nullptr;
}

// --------------------------------------------------------------- the driver

void CZnKadNetThread::SetSearchState(CZnKadSession_Search& session, int32_t state) {
    // Setting the current state again does nothing, so it cannot restart the clock. A real change
    // restarts it, and phase timeouts, progress and the closing delay are all measured from
    // stateChangeTick. The stateChanged flag tells the driver to run the next step at once.
    if (session.searchState == state)
        return;
    session.searchState = state;
    session.stateChangeTime = platform::Time64();
    session.stateChangeTick = platform::GetTickCount();
    session.stateChanged = true;
}

int32_t CZnKadNetThread::RunSearchSession(CZnKadSession_Search* session) {
    int32_t result = 1;
    // Steps follow each other while each returns nonzero and changes the state. A new session can
    // thus go from init through the queue and the find request into the find phase in one call. A
    // step that returns 0 ends the run even if it changed the state; the new state is then run in
    // the next pass.
    for (;;) {
        // Cleared before each step, so that only a change made by that step keeps the loop going.
        session->stateChanged = false;
        if (RunSearchSessionSearchState(session) == 0) {
            result = 0;
            break;
        }
        if (!session->stateChanged)
            break;
    }
    // Connections are driven after the state steps, so those opened just now are included.
    if (IsProcessingState(session->searchState))
        for (C* connection : LiveConnections(*session))
            RunConnectionState(connection);
    return result;
}

int32_t CZnKadNetThread::RunSearchSessionSearchState(CZnKadSession_Search* session) {
    using Step = int32_t (CZnKadNetThread::*)(CZnKadSession_Search*);
    // The state number is the index into this table, so the entries must stay in the numeric order
    // of the SEARCHSTATE values. The stopped state has no entry and is handled before the lookup.
    static constexpr Step kSteps[] = {
        &CZnKadNetThread::RunSearchSession_SearchStateInit,
        &CZnKadNetThread::RunSearchSession_SearchStateQueued,
        &CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest,
        &CZnKadNetThread::RunSearchSession_SearchStateFindNodeProcessing,
        &CZnKadNetThread::RunSearchSession_SearchStateFindNodeFinished,
        &CZnKadNetThread::RunSearchSession_SearchStateStoreValueRequest,
        &CZnKadNetThread::RunSearchSession_SearchStateStoreValueProcessing,
        &CZnKadNetThread::RunSearchSession_SearchStateStoreValueFinished,
        &CZnKadNetThread::RunSearchSession_SearchStateFinalizeRequest,
        &CZnKadNetThread::RunSearchSession_SearchStateFinalizeProcessing,
        &CZnKadNetThread::RunSearchSession_SearchStateFinalizeFinished,
        &CZnKadNetThread::RunSearchSession_SearchStateStopRequest,
        &CZnKadNetThread::RunSearchSession_SearchStateStopProcessing,
    };
    const int32_t state = session->searchState;
    if (state == SEARCHSTATE_STOPPED)
        return 0;
    if (state < 0 || state >= int32_t(std::size(kSteps))) {
        // A session in a state of no step would stay for good: it ends instead.
        ZN_DEBUG_FLAG("search session in an unknown state");
        if (!CanRunSearchSteps())
            return 0;
        SetSearchState(*session, SEARCHSTATE_STOP_REQUEST);
        return 1;
    }
    // While search steps may not run, the session keeps its state but its clock goes on, so a
    // phase can time out as soon as steps resume. Connections of a processing state are still
    // driven by RunSearchSession.
    if (!CanRunSearchSteps())
        return 0;
    return (this->*kSteps[state])(session);
}

// --------------------------------------------------------------- the states

int32_t CZnKadNetThread::RunSearchSession_SearchStateInit(CZnKadSession_Search* session) {
    auto* group = DynamicDownCast<CZnKadSessionGroup>(session->GetParent());
    if (!group)
        return 0;
    // Counts the session as waiting; the queued state takes it off again when the session starts.
    // The two must stay paired, as the number of active sessions is derived from this counter.
    ++group->queuedCount;
    SetSearchState(*session, SEARCHSTATE_QUEUED);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateQueued(CZnKadSession_Search* session) {
    auto* group = DynamicDownCast<CZnKadSessionGroup>(session->GetParent());
    CZnKadSessionManager* manager = ManagerOf(*session);
    if (!group || !manager)
        return 0;
    // Every session past the queue counts as active, including those finishing or stopping. In a
    // group of 12 with 4 queued, 8 are active, so a manager limited to 10 still has a place.
    const int32_t active = group->GetCount() - group->queuedCount;
    // The limiter is asked only when a place is free, so a full manager does not use it up.
    if (active >= manager->maxActiveSessions || !manager->newSessionLimiter.Allow())
        return 0;
    --group->queuedCount;
    SetSearchState(*session, SEARCHSTATE_FIND_NODE_REQUEST);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest(CZnKadSession_Search* session) {
    session->findNodeStartTime = platform::Time64();
    session->findNodeTimeout = kPhaseTimeoutSeconds;
    session->findNodeMinimum = kPhaseMinimumSeconds;
    session->storeValueTimeout = kPhaseTimeoutSeconds;
    session->storeValueMinimum = kPhaseMinimumSeconds;
    session->connectionLimiter = ZnRateLimiter(kConnectionsPerWindow, kConnectionWindowMs);
    // The local lookup comes before the network, so what this node already knows can go out with
    // the first report of the find phase. The hits are aged first, like any other results.
    if (session->searchOptions & CZnKadSession_Search::OPTION_SEARCH_LOCAL) {
        RunSearchSession_SearchStateFindNodeRequest_SearchLocal(session);
        AgeingSearchSession(m_index, kStoreAgeing, session->reportResult.get(), session->finalResult.get());
    }
    ZnKadContactInfoList neighbours;
    m_table.CollectNeighbourContact(neighbours, session->GetLookupTarget(), kNeighbourContacts);
    const UINT128& self = GetLocalContact().GetContactInfo().contactId;
    int32_t added = 0;
    for (const ZnKadContactInfo& contact : neighbours) {
        // This node does not send requests to itself; its own index is covered by the local
        // lookup.
        if (contact.contactId == self)
            continue;
        UINT128 distance;
        // The distance is the map key, so begin() is the nearest contact. For target 0101, contact
        // 0110 has distance 0011 and contact 0001 has 0100, so the first is tried earlier. A
        // contact id that occurs twice gives the same key and takes one place.
        UINT128::Xor(session->GetLookupTarget(), contact.contactId, distance);
        session->findCandidates[distance] = contact;
        // The store phase gets its own copy of the candidates, since the find phase removes each
        // contact it tries from its map.
        session->storeCandidates[distance] = contact;
        ++added;
    }
    // With nobody to ask, the find phase is skipped. Returning 0 leaves the finished state to the
    // next pass of the driver.
    if (added == 0) {
        SetSearchState(*session, SEARCHSTATE_FIND_NODE_FINISHED);
        return 0;
    }
    SetSearchState(*session, SEARCHSTATE_FIND_NODE_PROCESSING);
    return 1;
}

void CZnKadNetThread::AgeAndReport(CZnKadSession_Search* session, bool progress, bool results) {
    // Ageing comes before the reports, so that they carry the results as they are after it. The
    // store states pass false twice and only age.
    AgeingSearchSession(m_index, session->lastAgeingTime, session->reportResult.get(), session->finalResult.get());
    if (progress)
        CheckReportSearchProgress(session);
    if (results)
        CheckReportSearchResult(session);
}

bool CZnKadNetThread::IsPhaseOver(CZnKadSession_Search* session, size_t candidates, size_t effective,
                                  int32_t timeout, int32_t minimum, size_t inFlight) {
    // A phase ends in one of three ways: no candidate is left and no connection is open, the
    // timeout has passed, or the minimum time has passed with enough effective answers. With a
    // minimum of 10 s and a timeout of 60 s, enough answers at 4 s still wait until 10 s, and too
    // few go on until 60 s.
    const uint32_t elapsed = platform::TickElapsed(platform::GetTickCount(), session->stateChangeTick);
    return (inFlight == 0 && candidates == 0) || elapsed >= uint32_t(timeout) * 1000u ||
           (elapsed >= uint32_t(minimum) * 1000u && effective >= kEffectiveAnswers);
}

void CZnKadNetThread::OpenPhaseConnections(CZnKadSession_Search* session, bool store) {
    CZnKadSession_Search::ContactMap& candidates = store ? session->storeCandidates : session->findCandidates;
    CZnKadSession_Search::DistanceSet& tried = store ? session->storeTried : session->findTried;
    size_t inFlight = LiveConnections(*session).size();
    // The limiter is asked last, so it is not used up when there is no candidate or no free place.
    // A contact that fails below does use it up, but takes no place in flight.
    while (!candidates.empty() && inFlight < kMaxConnectionsInFlight && session->connectionLimiter.Allow()) {
        auto first = candidates.begin();
        // Key and contact are copied, because erasing the map entry would leave references to them
        // dangling.
        const UINT128 distance = first->first;
        const ZnKadContactInfo contact = first->second;
        // Noted before anything can fail, so a contact that could not be reached counts as tried
        // too.
        tried.insert(distance);
        candidates.erase(first);
        auto connection = std::make_unique<CZnKadConnection_Search>();
        connection->command = store ? CZnKadConnection_Search::COMMAND_STORE : CZnKadConnection_Search::COMMAND_FIND;
        CZnKadContact* remote = connection->GetRemoteContact(true);
        if (!remote)
            continue;
        remote->SetContactInfo(contact);
        if (!CollectContactSockAddress(connection->candidates.addresses, contact))
            continue;
        if (connection->candidates.addresses.empty()) {
            // Nothing to reach it at: a contact of the table is dropped from it; a
            // store only skips it.
            if (!store)
                m_table.DetachContact(contact.contactId);
            continue;
        }
        // Up to here the smart pointer frees the connection on each early continue; now the
        // session takes it over. Only a connection really added counts as in flight, and it is
        // started at once instead of waiting for the next pass.
        CZnKadBaseConnection* added = AddSessionConnection(*session, connection.release());
        if (!added)
            continue;
        ++inFlight;
        RunConnectionState(added);
    }
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateFindNodeProcessing(CZnKadSession_Search* session) {
    // Results are sent before the check, so the news of this pass goes out whether or not the
    // phase ends. Returning 0 after opening connections ends the run until the next pass.
    AgeAndReport(session, true, true);
    if (IsPhaseOver(session, session->findCandidates.size(), session->findEffective.size(), session->findNodeTimeout,
                    session->findNodeMinimum, LiveConnections(*session).size())) {
        SetSearchState(*session, SEARCHSTATE_FIND_NODE_FINISHED);
        return 1;
    }
    OpenPhaseConnections(session, false);
    return 0;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateFindNodeFinished(CZnKadSession_Search* session) {
    AgeAndReport(session, true, true);
    // Searches have their answer and go straight to the end; stores go on to place their value at
    // the contacts gathered so far.
    switch (session->searchType) {
    case SEARCHTYPE_FIND_NODE:
    case SEARCHTYPE_FIND_EXACT_NODE:
    case SEARCHTYPE_FIND_FILE:
    case SEARCHTYPE_FIND_FILE_SOURCE:
    case SEARCHTYPE_FIND_FILE_DETAIL: SetSearchState(*session, SEARCHSTATE_FINALIZE_REQUEST); return 1;
    case SEARCHTYPE_STORE_FILE_SOURCE:
    case SEARCHTYPE_STORE_FILE_DETAIL:
    case SEARCHTYPE_STORE_KEYWORD: SetSearchState(*session, SEARCHSTATE_STORE_VALUE_REQUEST); return 1;
    default:
        // A session of no known type has nothing more to do: it ends rather than
        // staying in its manager for good.
        ZN_DEBUG_FLAG("search session of an unknown type");
        SetSearchState(*session, SEARCHSTATE_STOP_REQUEST);
        return 1;
    }
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateStoreValueRequest(CZnKadSession_Search* session) {
    // Entering the processing state restarts the clock, so the store phase has its full time
    // however long the find phase took.
    SetSearchState(*session, SEARCHSTATE_STORE_VALUE_PROCESSING);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateStoreValueProcessing(CZnKadSession_Search* session) {
    AgeAndReport(session, false, false);
    // Connections left from the find phase are counted here as well: while alive they take places
    // in flight and keep the phase from ending for lack of candidates.
    if (IsPhaseOver(session, session->storeCandidates.size(), session->storeEffective.size(),
                    session->storeValueTimeout, session->storeValueMinimum, LiveConnections(*session).size())) {
        SetSearchState(*session, SEARCHSTATE_STORE_VALUE_FINISHED);
        return 1;
    }
    OpenPhaseConnections(session, true);
    return 0;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateStoreValueFinished(CZnKadSession_Search* session) {
    AgeAndReport(session, false, false);
    // The database update is told of the store result before the session winds down;
    // FinalizeFinished tells it of the session's end separately.
    if (session->searchOptions & CZnKadSession_Search::OPTION_DB_UPDATE)
        m_dbUpdates->OnStoreSessionFinished(*session);
    SetSearchState(*session, SEARCHSTATE_FINALIZE_REQUEST);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateFinalizeRequest(CZnKadSession_Search* session) {
    // A state of its own gives the closing delay a fresh clock.
    SetSearchState(*session, SEARCHSTATE_FINALIZE_PROCESSING);
    return 1;
}

// Waits for the remaining connections and still reports what they bring. After kFinalizeCloseMs
// they are closed, but the state moves on only when a later pass finds none alive. Returning 1
// without a change of state does not loop, since the driver also looks at stateChanged.
int32_t CZnKadNetThread::RunSearchSession_SearchStateFinalizeProcessing(CZnKadSession_Search* session) {
    AgeAndReport(session, false, true);
    const std::vector<C*> connections = LiveConnections(*session);
    if (connections.empty())
        SetSearchState(*session, SEARCHSTATE_FINALIZE_FINISHED);
    else if (platform::TickElapsed(platform::GetTickCount(), session->stateChangeTick) >= kFinalizeCloseMs)
        for (C* connection : connections)
            CloseConnection(connection);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateFinalizeFinished(CZnKadSession_Search* session) {
    // The order is fixed: last progress and results, then the final notify, so the requester has
    // its results before it hears of the end. The final ageing follows, and only then is
    // finalResult merged into the index or sent on, so those get the aged results.
    AgeAndReport(session, true, true);
    CheckSendFinalNotify(session);
    AgeingSearchSession(m_index, kFinalAgeing, session->reportResult.get(), session->finalResult.get());
    if (session->searchOptions & CZnKadSession_Search::OPTION_DB_UPDATE)
        m_dbUpdates->OnSearchSessionFinished(*session);
    RunSearchSession_FinalRespond(session);
    SetSearchState(*session, SEARCHSTATE_STOP_REQUEST);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateStopRequest(CZnKadSession_Search* session) {
    SetSearchState(*session, SEARCHSTATE_STOP_PROCESSING);
    return 1;
}

int32_t CZnKadNetThread::RunSearchSession_SearchStateStopProcessing(CZnKadSession_Search* session) {
    // The state is set before removal, so a session that is run once more before it is collected
    // returns at once. The 0 ends the driver's loop for this session.
    SetSearchState(*session, SEARCHSTATE_STOPPED);
    RemoveSession(session);
    return 0;
}
