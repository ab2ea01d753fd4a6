#pragma once
// Kad sessions: the parents of the Kad connections. A boot session holds the
// connections that join the network, the passive session those that other nodes
// opened to this one, and a search session those of one lookup or store, with the
// candidates and answers the lookup collects. Sessions live in the session groups
// of the fourteen session managers.
//
// Only what the connections and the wire protocol read and write is here; the
// session driver runs the search states.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/Uint128.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnListedContainerObjectWithLock.h"
#include "core/ZnRateLimiter.h"
#include "net/ZnBaseConnectionGroupGroup.h"
#include "net/ZnBaseSession.h"

enum ZnKadSearchType : int32_t {
    SEARCHTYPE_INIT = 0,
    SEARCHTYPE_FIND_NODE = 1,
    SEARCHTYPE_FIND_EXACT_NODE = 2,
    SEARCHTYPE_FIND_FILE = 3,
    SEARCHTYPE_FIND_FILE_SOURCE = 4,
    SEARCHTYPE_FIND_FILE_DETAIL = 5,
    SEARCHTYPE_STORE_FILE_SOURCE = 6,
    SEARCHTYPE_STORE_FILE_DETAIL = 7,
    SEARCHTYPE_STORE_KEYWORD = 8,
};

enum ZnKadSearchState : int32_t {
    SEARCHSTATE_INIT = 0,
    SEARCHSTATE_QUEUED = 1,
    SEARCHSTATE_FIND_NODE_REQUEST = 2,
    SEARCHSTATE_FIND_NODE_PROCESSING = 3,
    SEARCHSTATE_FIND_NODE_FINISHED = 4,
    SEARCHSTATE_STORE_VALUE_REQUEST = 5,
    SEARCHSTATE_STORE_VALUE_PROCESSING = 6,
    SEARCHSTATE_STORE_VALUE_FINISHED = 7,
    SEARCHSTATE_FINALIZE_REQUEST = 8,
    SEARCHSTATE_FINALIZE_PROCESSING = 9,
    SEARCHSTATE_FINALIZE_FINISHED = 10,
    SEARCHSTATE_STOP_REQUEST = 11,
    SEARCHSTATE_STOP_PROCESSING = 12,
    SEARCHSTATE_STOPPED = 13,
};

class CZnKadBaseSession : public CZnBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadBaseSession)

public:
    // The session's group of connection groups, created on first use.
    CZnMasterConnectionGroupGroup* GetConnectionGroups();
};

class CZnKadSession_Boot : public CZnKadBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSession_Boot)
};

class CZnKadSession_Boot_OnHost : public CZnKadSession_Boot {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSession_Boot_OnHost)
};

class CZnKadSession_Boot_OnContact : public CZnKadSession_Boot {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSession_Boot_OnContact)
};

class CZnKadSession_Passive : public CZnKadBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSession_Passive)
};

class CZnKadSession_Search : public CZnKadBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSession_Search)

public:
    using ContactMap = std::map<UINT128, ZnKadContactInfo>;
    using DistanceSet = std::set<UINT128>;

    CZnKadSession_Search();
    ~CZnKadSession_Search() override;

    // The id the lookup walks towards: the target node id when set, else the
    // target object id.
    const UINT128& GetLookupTarget() const;

    // The identifiers of a search type and a search state ("Unknown <n>" for others).
    static std::string GetSearchTypeName(int32_t type);
    static std::string GetSearchStateName(int32_t state);
    // Type, state, candidates and progress of the lookup, each line only when set,
    // then the result collected so far.
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    // A record named by an answer: a candidate of both phases unless it was a
    // candidate or asked already. Bounded, so that answers cannot grow it without end.
    void AddCandidate(const UINT128& distance, const ZnKadContactInfo& contact);
    static constexpr size_t kMaxCandidates = 2000;

    // Flags of searchOptions.
    enum Option : int32_t {
        OPTION_SEARCH_LOCAL = 0x2,
        OPTION_WINDOW_PROGRESS = 0x10,
        OPTION_THREAD = 0x20,
        OPTION_WINDOW = 0x100,
        OPTION_THREAD_2 = 0x200,
        OPTION_RESPOND_LOCAL = 0x400,
        OPTION_RESPOND_NET = 0x800,
        OPTION_DB_UPDATE = 0x1000,
        OPTION_NOTIFY_WINDOW = 0x2000,
        OPTION_NOTIFY_THREAD = 0x4000,
    };
    static constexpr int32_t kWindowOptions = OPTION_WINDOW_PROGRESS | OPTION_WINDOW;
    static constexpr int32_t kThreadOptions = OPTION_THREAD | OPTION_THREAD_2;
    static constexpr int32_t kNotifyOptions = OPTION_NOTIFY_WINDOW | OPTION_NOTIFY_THREAD;

    int32_t searchType = SEARCHTYPE_INIT;
    int32_t searchState = SEARCHSTATE_INIT;
    uint32_t stateChangeTick = 0;
    // The last progress sent; -1 until the first one, so that 0 is sent too.
    int32_t lastProgress = -1;
    int64_t stateChangeTime = 0;
    // Set whenever the state changes; the driver steps again while it is set.
    bool stateChanged = false;
    ContactMap findCandidates;
    DistanceSet findTried;
    DistanceSet findResponded;
    DistanceSet findEffective;
    ContactMap storeCandidates;
    DistanceSet storeTried;
    DistanceSet storeEffective;
    int64_t findNodeStartTime = 0;
    int32_t findNodeTimeout = 0;
    int32_t findNodeMinimum = 0;
    int32_t storeValueTimeout = 0;
    int32_t storeValueMinimum = 0;
    ZnRateLimiter connectionLimiter{1, 1000};
    UINT128 targetObjectId;
    UINT128 targetNodeId;
    std::u16string targetKeyword;
    uint64_t replyWindow = 0;
    uint32_t replyThread = 0;
    uint32_t cookie = 0;
    uint32_t finalNotifyId = 0;
    int32_t searchOptions = 0;
    std::u16string fileName;
    std::u16string ownerName;
    ZnByteBuffer storePayload;
    // The objects that collect what the answers bring (a keyword, an alias or a
    // file, by search type); owned by the session.
    std::unique_ptr<CZnObject> reportResult;
    std::unique_ptr<CZnObject> finalResult;
    int32_t newResults = 0;
    int64_t lastAgeingTime = 0;
};

// The sessions of one manager.
class CZnKadSessionGroup : public CZnBaseSessionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSessionGroup)

public:
    int32_t queuedCount = 0;
};

// One manager slot: its sessions' group and its limits and counters.
class CZnKadSessionManager : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadSessionManager)

public:
    // The manager's session group, created on first use.
    CZnKadSessionGroup* GetSessionGroup();
    // The single session of `sessionClass` in the group, created on first use.
    CZnKadBaseSession* FindOrCreateSession(const ZnRuntimeClass* sessionClass);
    int32_t CountSessions();
    bool IsReachedLimit() { return CountSessions() >= maxSessions; }

    ZnRateLimiter newSessionLimiter{1, 1000};
    int32_t maxActiveSessions = 0;
    int32_t maxSessions = 0;
    uint64_t totalSessions = 0;
    uint64_t totalConnections = 0;
};
