#pragma once
// The module thread of the Kad network. It owns the node's own contact, the routing
// table, the local index, the session managers, the node file state and every Kad
// peer connection, which it drives through the comm pool as a master module:
//  - one request and its answer per scrambled reliable-UDP stream of service 1;
//  - incoming streams become passive connections of the passive session;
//  - outgoing ones belong to a boot or search session and send one request when
//    they connect.
// Everything here runs on the thread itself; other threads reach it by messages.
//
// The code is split by concern: ZnKadNetThread.cpp (construction, dispatcher,
// timers, ageing), ...Protocol.cpp (messages 256 to 293), ...Connections.cpp
// (connection steps and addresses), ...NodeFile.cpp (lifecycle and "config\kn.dat"),
// ...Health.cpp (health and bootstrap), ...Dump.cpp (summary and dump),
// ...Announce.cpp (announce locations), ...Requests.cpp (module requests that the
// sessions and update queues serve).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnVariant.h"
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadContactAttempts.h"
#include "kad/ZnKadDbUpdateQueues.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNetworkHealth.h"
#include "kad/ZnKadNodeFile.h"
#include "kad/ZnKadRoutingTable.h"
#include "kad/ZnKadStoreQuota.h"
#include "net/ZnBaseMasterModuleThread.h"

class CZnKadBaseConnection;
class CZnKadFile;
class CZnKadFileAlias;
class CZnKadKeyword;
class CZnKadConnection_Search;
class CZnParamMessage;
class CZnParamMessageList;

class CZnKadNetThread : public CZnBaseMasterModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadNetThread)

public:
    // --- timers ---
    static constexpr int32_t TIMER_UPDATE_LOCAL_CONTACT = 106;
    static constexpr int32_t TIMER_SELF_LOOKUP = 107;
    static constexpr int32_t TIMER_RUN_SESSION_MANAGERS = 108;
    static constexpr int32_t TIMER_AGEING = 109;
    static constexpr int32_t TIMER_CHECK_KAD_STATE = 111;
    static constexpr int32_t TIMER_KAD_IDLE = 112;
    static constexpr int32_t TIMER_REFRESH_OWNER_CONFIG = 113;
    static constexpr int32_t TIMER_RUN_DB_FILE_UPDATE_QUEUES = 115;
    static constexpr int32_t TIMER_KAD_UNHANDLED = 116;
    static constexpr int32_t TIMER_SAVE_CACHE = 119;

    // The longest stretch one ageing pass covers: five years of 365 days.
    static constexpr int64_t kMaxAgeingSeconds = 157680000;

    // --- protocol ---
    static constexpr int32_t kKadService = 1;
    static constexpr uint32_t kBuildNumber = 75;
    // Stores from this build or older are refused; answers from older builds than
    // kMinAnswerBuild are not used.
    static constexpr uint32_t kMaxRefusedStoreBuild = 21;
    static constexpr uint32_t kMinAnswerBuild = 22;
    static constexpr uint32_t kResultStoreRefused = 37;

    enum MessageKind : uint32_t {
        KAD_BOOT_REQUEST = 256,
        KAD_BOOT_RESPONSE = 257,
        KAD_PING_REQUEST = 258,
        KAD_PING_RESPONSE = 259,
        KAD_SEARCH_NODE_REQUEST = 272,
        KAD_SEARCH_NODE_RESPONSE = 273,
        KAD_SEARCH_FILE_REQUEST = 274,
        KAD_SEARCH_FILE_RESPONSE = 275,
        KAD_SEARCH_FILE_DETAIL_REQUEST = 276,
        KAD_SEARCH_FILE_DETAIL_RESPONSE = 277,
        KAD_SEARCH_FILE_SOURCE_REQUEST = 278,
        KAD_SEARCH_FILE_SOURCE_RESPONSE = 279,
        KAD_STORE_KEYWORD_REQUEST = 288,
        KAD_STORE_KEYWORD_RESPONSE = 289,
        KAD_STORE_FILE_DETAIL_REQUEST = 290,
        KAD_STORE_FILE_DETAIL_RESPONSE = 291,
        KAD_STORE_FILE_SOURCE_REQUEST = 292,
        KAD_STORE_FILE_SOURCE_RESPONSE = 293,
    };
    // The counters in the order the summary shows them, one per kind above.
    static constexpr int32_t kMessageCounterCount = 18;
    // The counter of a kind, or -1 for a kind outside the protocol.
    static int32_t MessageCounterIndex(uint32_t kind);

    // Close contacts: how many a requester may ask for.
    static constexpr uint32_t kBootMinContacts = 10;
    static constexpr uint32_t kBootMaxContacts = 1000;
    static constexpr uint32_t kSearchMinContacts = 1;
    static constexpr uint32_t kSearchMaxContacts = 100;
    static constexpr uint32_t kMaxResults = 1000;
    // What this node asks for in its own requests.
    static constexpr uint32_t kBootRequestContacts = 100;
    static constexpr uint32_t kFindRequestContacts = 20;
    static constexpr uint32_t kFindFileResults = 500;
    static constexpr uint32_t kFindSourceResults = 500;
    static constexpr uint32_t kFindDetailResults = 300;
    // Contacts of one answer that are looked at; the rest are ignored, so a
    // node cannot flood the table through one answer.
    static constexpr int32_t kMaxContactsPerAnswer = 1000;
    // The registration state attribute, and whether an alias found by a keyword
    // search may be kept under its keyword.
    static constexpr int32_t kRegistrationAttribute = 13;
    static bool IsFileKeywordStorable(const CZnKadFileAlias& alias);
    // Source records of one store record that are looked at.
    static constexpr int32_t kMaxSourcesPerStoreRecord = 16;
    // The highest source count this node believes from one answer.
    static constexpr uint32_t kMaxReportedSourceCount = 100000;
    // Time to live and age a passed-on record loses per hop, and the time a stored
    // value is aged by on arrival.
    static constexpr uint32_t kHopAgeing = 15;
    static constexpr uint32_t kStoreAgeing = 120;
    static constexpr uint32_t kMaxSourceTtl = 7200;

    // --- connections ---
    static constexpr int32_t kBootOnHostConnectTimeoutMs = 30000;
    static constexpr int32_t kContactConnectTimeoutMs = 5000;
    static constexpr int32_t kContactSecondTimeoutMs = 10000;
    static constexpr uint32_t kOfflineMinTtl = 3600;
    // Socket addresses tried for a LAN neighbour, at most (local addresses times ports).
    static constexpr int32_t kMaxLanCandidates = 16;
    // Outer addresses tried for a contact besides the one Kad saw first of each family, at most.
    static constexpr int32_t kMaxClaimedAddressesPerContact = 3;

    // --- session managers ---
    static constexpr int32_t kSessionManagerCount = 14;
    static constexpr int32_t kManagerBoot = 0;
    static constexpr int32_t kManagerPassive = 1;
    static constexpr int32_t kManagerSearch = 2;

    // --- search sessions ---
    static constexpr int32_t kManagerUserSearch = 3;
    static constexpr int32_t kManagerSearchDetail = 4;
    static constexpr int32_t kManagerSearchSource = 5;
    static constexpr int32_t kManagerStoreKeywords = 6;
    // A phase ends after kPhaseTimeoutSeconds, or after kPhaseMinimumSeconds once
    // kEffectiveAnswers contacts answered with something.
    static constexpr int32_t kPhaseTimeoutSeconds = 45;
    static constexpr int32_t kPhaseMinimumSeconds = 10;
    static constexpr size_t kEffectiveAnswers = 10;
    static constexpr size_t kMaxConnectionsInFlight = 20;
    static constexpr uint32_t kConnectionsPerWindow = 8;
    static constexpr uint32_t kConnectionWindowMs = 2000;
    static constexpr int32_t kNeighbourContacts = 50;
    static constexpr uint32_t kFinalizeCloseMs = 120000;
    static constexpr uint32_t kFinalAgeing = 60;
    static constexpr uint32_t kLocalSearchResults = 500;
    // Files one keyword search keeps; what answers bring beyond is dropped.
    static constexpr int32_t kMaxKeywordResultFiles = 2000;

    CZnKadNetThread();
    ~CZnKadNetThread() override;

    // --- module thread ---
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    bool UsesTimerThread() override { return false; }
    bool InternalStart() override;
    bool InternalStop() override;
    bool InternalLoadConfig() override { return true; }
    bool InternalSaveConfig() override;                     // NodeFile
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override; // Dump
    platform::LRESULT OnStartRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                     bool& handled) override; // NodeFile
    void InternalGetSummary(ZnStringList& lines) override;   // Dump

    // --- timers ---
    void OnTimer_UpdateLocalContact();
    void OnTimer_SelfLookup();
    // The FIND_EXACT_NODE lookup of the node's own id in manager 2; false when none started.
    bool StartSelfLookup();
    // While the program's modules run with a comm pool.
    virtual bool CanStartSelfLookup();
    void OnTimer_RunSessionManagers();
    void OnTimer_Ageing();
    void OnTimer_SaveCache();
    // Ages everything by the time since the last pass (clamped to 0..five years).
    void AgeingPass(int64_t now);

    // True while the global module thread runs (state 2).
    static bool IsGlobalModuleRunning();
    // True when the global module table holds a comm pool.
    static bool IsCommPoolPresent();

    // --- module requests ---
    platform::LRESULT OnKadBootstrapRequest(platform::WPARAM wParam);            // Health
    platform::LRESULT OnSearchFileRequest(platform::WPARAM wParam);              // Requests
    platform::LRESULT OnSearchFileDetailRequest(platform::WPARAM wParam);        // Requests
    platform::LRESULT OnSearchFileSourceRequest(platform::WPARAM wParam);        // Requests
    platform::LRESULT OnStoreFileDetailRequest(platform::WPARAM wParam);         // Requests
    platform::LRESULT OnStoreFileSourceRequest(platform::WPARAM wParam);         // Requests
    platform::LRESULT OnStoreKeywordRequest(platform::WPARAM wParam);            // Requests
    platform::LRESULT OnRegisterFileResponse(platform::WPARAM wParam);           // Requests
    platform::LRESULT OnFetchFileListResponse(platform::WPARAM wParam);          // Requests
    platform::LRESULT OnFetchFileAttrResponse(platform::WPARAM wParam);          // Requests
    platform::LRESULT OnUpdateFileAttrResponse(platform::WPARAM wParam);         // Requests
    platform::LRESULT OnUpdateKadLocalContactAddressesResponse(platform::WPARAM wParam);
    platform::LRESULT OnRetrieveOwnerNameListResponse(platform::WPARAM wParam);  // Requests
    platform::LRESULT OnListSingleFileRequest(platform::WPARAM wParam);          // Announce
    platform::LRESULT OnCleanupFilesRequest();
    platform::LRESULT OnCleanupHostsRequest();
    platform::LRESULT OnSyncFileRequest(platform::WPARAM wParam);
    // The routing table as a tree, answered like a dump request.
    platform::LRESULT OnDumpKadBucketsRequest(platform::WPARAM wParam);  // Dump

    // --- health and bootstrap (Health) ---
    // Boot connections in flight per boot session, at most.
    static constexpr int32_t kMaxBootConnections = 10;
    // New boot connections to candidates per pass, at most.
    static constexpr int32_t kBootContactsPerPass = 2;
    // 1 when the TTL was updated, 0 when the uptime restarted.
    int32_t UpdateLocalContactTTL();
    void CheckKadState();
    void CheckKadState_EstimateHealth();
    void CheckKadState_TryBootstrap();
    // Once the table is healthy after being empty, the lookup of the node's own id runs
    // at once rather than only on the hourly timer: the nodes nearest to the new node
    // learn of it from that lookup's requests, and until they do, lookups of its id
    // end short of it.
    void CheckKadState_AnnounceJoin();
    bool IsHealthy() const;
    bool IsLocalNetworkAvailable();
    // 1 when a connection to a candidate was started or none was allowed, 0 when the
    // candidates ran out.
    int32_t TryBootstrapOnCandidateContact();
    int32_t TryBootstrapOnHost();
    // 1 when a boot connection to the host was started.
    int32_t StartSearchSession_BootOnHost(const std::u16string& host, int32_t port);
    // The Kad connections in flight (not yet ended) of a boot session of that class,
    // made on first use.
    int32_t CountBootConnections(const ZnRuntimeClass* sessionClass);
    int64_t GetUpSinceTime() const { return m_upSinceTime; }
    // Counts the node's uptime, and thus the TTL it announces, from `upSince` on.
    void RestartUptime(int64_t upSince, int64_t now) { m_upSinceTime = upSince; m_uptimeClock.Prime(now); }
    // Takes the contact over when the boot candidates accept it; false otherwise
    // (the caller keeps it).
    bool AddCandidateBootContact(CZnKadContact* contact);

    // --- database update queues (ZnKadDbUpdateQueues) ---
    // Their limits from "Settings\DBUpdate".
    void LoadDbUpdateConfig();
    CZnKadDbUpdateQueues& GetDbUpdateQueues() { return *m_dbUpdates; }
    // Tests put queues with a recording environment in place.
    void SetDbUpdateQueues(std::unique_ptr<CZnKadDbUpdateQueues> queues) { m_dbUpdates = std::move(queues); }

    // --- node file (NodeFile) ---
    bool LoadNodeFile();
    // `atStop`: the alias cache file goes right after (see CZnKadNodeFile::Save).
    bool SaveNodeFile(bool atStop = false);
    // The node file's path in the data folder: "config\kn.dat".
    std::u16string GetKadConfigFilePath() const;
    CZnKadNodeFile& GetNodeFile() { return m_nodeFile; }

    // --- connections ---
    int32_t RunConnectionStateNoLock(CZnBaseConnection* connection) override;
    int32_t GetConnectionServiceType(CZnMasterConnection* connection) override;
    CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport) override;
    int32_t RunConnection_StateInit_TypeActive(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateDetermineRemoteHostFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateResolveFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateStartFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnectSuccess(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnectFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnected(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection) override;
    virtual int32_t RunConnection_StateDetermineRequest_SessionBootOnHost(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRequest_SessionBootOnContact(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRequest_SessionSearch(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectSuccess_SessionBoot(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectSuccess_SessionSearch(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectSuccess_SessionSearch_CommandFind(CZnKadConnection_Search* connection);
    virtual int32_t RunConnection_StateConnectSuccess_SessionSearch_CommandStore(CZnKadConnection_Search* connection);
    // One received message; 0 stops the decoding of the connection's bytes.
    virtual int32_t RunConnection_StateConnected_OnMessage(CZnMasterConnection* connection,
                                                           const CZnParamMessage& message, int32_t order);

    // The socket addresses (16-byte IPv4 or 28-byte IPv6) at which `contact` may be
    // reached, appended to `out`; a LAN neighbour is tried at its local addresses.
    int32_t CollectContactSockAddress(std::vector<CZnVariant>& out, const ZnKadContactInfo& contact);
    static bool IsContactLanNeighbor(const ZnKadContactInfo& local, const ZnKadContactInfo& contact);
    // True when an address names this node itself (its own id, or one of its own
    // addresses with one of its own UDP ports).
    bool IsOwnAddress(const std::vector<uint8_t>& sockAddress) const;
    // A search contact that no address reached: kept among the offline contacts,
    // out of the routing table, and offered to the boot candidates.
    void MarkContactOffline(CZnKadConnection_Search* connection);
    // Books the end of an attempt of a connection to a contact at its remote address.
    void NoteContactAttemptEnd(CZnMasterConnection* connection, bool answered);
    CZnKadContactAttempts& GetContactAttempts() { return m_contactAttempts; }

    // --- the requests of outgoing connections ---
    void BuildBootRequest(CZnParamMessage& message);
    // The find or store request of a search session's connection; false for a
    // search type without one.
    bool BuildSearchRequest(CZnParamMessage& message, const CZnKadSession_Search& session, int32_t command);

    // --- received messages (Protocol) ---
    int32_t ProcessMessage_BootRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_BootResponse(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_PingRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_PingResponse(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchNodeRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchNodeResponse(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileResponse(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileDetailRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileDetailResponse(CZnMasterConnection* connection,
                                                    const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileSourceRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_SearchFileSourceResponse(CZnMasterConnection* connection,
                                                    const CZnParamMessage& message);
    int32_t ProcessMessage_StoreKeywordRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_StoreFileDetailRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_StoreFileSourceRequest(CZnMasterConnection* connection, const CZnParamMessage& message);
    int32_t ProcessMessage_StoreResponse(CZnMasterConnection* connection, const CZnParamMessage& message);
    // What one stored record added to the index; nothing when it was not stored.
    struct StoreGrowth {
        bool stored = false;
        CZnKadStoreQuota::Growth added;
    };
    using StoreRecordStep = StoreGrowth (CZnKadNetThread::*)(CZnMasterConnection*, const CZnParamMessage&,
                                                             const CZnKadStoreQuota::Admission&);
    // Every record of a store request's PARAM_PAYLOAD through `perRecord`, within the
    // sender's rate; the answer after the last one: stored, or refused when the
    // request stored nothing.
    int32_t ProcessStoreRecords(CZnMasterConnection* connection, const CZnParamMessage& message, uint32_t answerKind,
                                StoreRecordStep perRecord);
    // One record each, stored when what it adds fits the sender's holding and the
    // index's room (a record that adds nothing always does).
    StoreGrowth StoreKeywordRecord(CZnMasterConnection* connection, const CZnParamMessage& record,
                                   const CZnKadStoreQuota::Admission& admission);
    StoreGrowth StoreFileDetailRecord(CZnMasterConnection* connection, const CZnParamMessage& record,
                                      const CZnKadStoreQuota::Admission& admission);
    StoreGrowth StoreFileSourceRecord(CZnMasterConnection* connection, const CZnParamMessage& record,
                                      const CZnKadStoreQuota::Admission& admission);
    bool MayStore(const CZnKadStoreQuota::Admission& admission, const CZnKadStoreQuota::Growth& adding);
    // The bytes merging `incoming` into `stored` (null: a new alias) adds to the index:
    // to the alias, and to the copies its values spread to (UpdateFileAliasMapping with
    // `keywordCopy`); the stored values brought in from the cache first.
    int64_t MeasureStoreGrowth(CZnKadFileAlias* stored, const CZnKadFileAlias& incoming, int32_t keywordCopy);
    bool SendKadMessage(CZnMasterConnection* connection, const CZnParamMessage& message);

    // PARAM_CONTACT of a received message: the sender's own record enters the table with the
    // address this connection saw (one record per message) and becomes the
    // connection's remote contact. 0 for a record that cannot be decoded.
    int32_t ExtractParameters_RemoteContact(CZnMasterConnection* connection, const CZnParamMessage& message);
    // Contact records named in an answer (at most kMaxContactsPerAnswer), aged by one
    // hop and offered to the table as passed on. Feeds the connection's search
    // session with candidates. 0 at a record that cannot be decoded.
    int32_t ExtractParameters_CandidateContact(CZnMasterConnection* connection, const ZnByteBuffer& records);
    // The close contacts of the table for `target`, as records back to back.
    bool CollectCloseContacts(ZnByteBuffer& out, const UINT128& target, uint32_t count);

    // --- session managers and the search state machine (Sessions) ---
    void InitSessionManagers();
    // Search steps run only while the program's modules run (the global module in
    // its running state); otherwise each step leaves its session as it is.
    virtual bool CanRunSearchSteps() { return IsGlobalModuleRunning(); }
    void RunAllSessionManagers();
    void RunSessionManager(CZnKadSessionManager& manager);
    int32_t RunSession(CZnKadBaseSession* session);
    bool IsSessionManagerReachedLimit(CZnKadSessionManager& manager);
    void RemoveSession(CZnKadBaseSession* session);
    static CZnKadSession_Search* CreateSearchSession(int32_t type, const UINT128& target);
    // Adds the session to the manager of `slot` and runs its first step; the
    // manager owns it from here. Null when it could not be added (it is deleted).
    CZnKadSession_Search* AddAndStartSearchSession(int32_t slot, CZnKadSession_Search* session);
    CZnKadSessionManager* ManagerOf(CZnKadSession_Search& session);
    virtual void SetSearchState(CZnKadSession_Search& session, int32_t state);
    int32_t RunSearchSession(CZnKadSession_Search* session);
    int32_t RunSearchSessionSearchState(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateInit(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateQueued(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFindNodeRequest(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFindNodeProcessing(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFindNodeFinished(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateStoreValueRequest(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateStoreValueProcessing(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateStoreValueFinished(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFinalizeRequest(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFinalizeProcessing(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateFinalizeFinished(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateStopRequest(CZnKadSession_Search* session);
    int32_t RunSearchSession_SearchStateStopProcessing(CZnKadSession_Search* session);
    // Local lookups of the find phase's start and final responses (SearchLocal).
    void RunSearchSession_SearchStateFindNodeRequest_SearchLocal(CZnKadSession_Search* session);
    void RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFile(CZnKadSession_Search* session);
    void RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileDetail(CZnKadSession_Search* session);
    void RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileSource(CZnKadSession_Search* session);
    void RunSearchSession_FinalRespond(CZnKadSession_Search* session);
    void RunSearchSession_FinalRespondLocal(CZnKadSession_Search* session);
    void RunSearchSession_FinalRespondNet(CZnKadSession_Search* session);

    // --- store sessions (StoreRequests) ---
    bool StartSearchSession_StoreKeyword(const CZnKadKeyword& keyword);
    bool StartSearchSession_StoreFileSource(int32_t slot, const CZnKadFile& file);
    bool StartSearchSession_StoreFileDetail(const CZnKadFileAlias& alias);
    // One store session of `type` in `slot`, with the request's reply options when
    // there is a request.
    bool StartStoreSession(int32_t slot, int32_t type, const UINT128& target, ZnByteBuffer&& payload,
                           const CZnParamMessage* request);
    platform::LRESULT OnStoreFileRequest(platform::WPARAM wParam, int32_t type);

    // --- search requests and reports (SearchRequests) ---
    int32_t ExtractParameters_SearchSessionOptions(CZnKadSession_Search& session, const CZnParamMessage& request);
    int32_t SendSearchSessionRefusedNotify(const CZnParamMessage& request);
    bool CheckReportSearchProgress(CZnKadSession_Search* session);
    bool CheckReportSearchProgress_FindFile(CZnKadSession_Search* session);
    bool CheckReportSearchResult(CZnKadSession_Search* session);
    bool CheckReportSearchResult_FindFile(CZnKadSession_Search* session);
    bool CheckReportSearchResult_FindFileSource(CZnKadSession_Search* session);
    bool CheckReportSearchResult_FindFileDetail(CZnKadSession_Search* session);
    bool CheckSendFinalNotify(CZnKadSession_Search* session);
    int32_t SendSearchSessionResponseParamMessage(CZnKadSession_Search& session, uint32_t messageId,
                                                  std::unique_ptr<CZnParamMessage> message);

    // --- members the other parts use ---
    CZnKadRoutingTable& GetRoutingTable() { return m_table; }
    CZnKadLocalIndex& GetLocalIndex() { return m_index; }
    CZnKadContact& GetLocalContact() { return m_table.GetLocalContact(); }
    CZnKadSessionManager& GetSessionManager(int32_t index) { return m_sessionManagers[size_t(index)]; }
    CZnKadStoreQuota& GetStoreQuota() { return m_storeQuota; }
    uint32_t GetMessageCount(int32_t index) const { return m_messageCounters[size_t(index)]; }
    int64_t GetLastAgeingTime() const { return m_lastAgeingTime; }
    void SetLastAgeingTime(int64_t time) { m_lastAgeingTime = time; }
    int64_t GetLastConnectSuccessTime() const { return m_lastConnectSuccessTime; }
    int64_t GetLastBootAttemptTime() const { return m_lastBootAttemptTime; }
    CZnKadBootHostList& GetBootHosts() { return m_bootHosts; }

    // The passive session of manager 1, created on first use.
    CZnKadSession_Passive* GetPassiveSession();
    // The session above a connection (connection, group, group of groups, session).
    static CZnKadBaseSession* FindConnectionSession(CZnBaseConnection* connection);
    // A new outgoing connection of `session` (type 3, scrambled, in state init) in the
    // session's least-filled group; null when none could be made.
    CZnKadBaseConnection* AddSessionConnection(CZnKadBaseSession& session, CZnKadBaseConnection* connection);

private:
    void AgeAndReport(CZnKadSession_Search* session, bool progress, bool results);
    // Reports the results that an answer has just brought, in the states whose steps report them.
    void ReportArrivedResults(CZnKadSession_Search* session);
    static bool IsPhaseOver(CZnKadSession_Search* session, size_t candidates, size_t effective, int32_t timeout,
                            int32_t minimum, size_t inFlight);
    void OpenPhaseConnections(CZnKadSession_Search* session, bool store);

protected:
    // The local contact as records in PARAM_CONTACT of an answer or request.
    void AddLocalContact(CZnParamMessage& message);
    void CountMessage(uint32_t kind);

    // Members in the order the thread builds them.
    CZnKadRoutingTable m_table;       // local contact, buckets, offline and boot contacts
    CZnKadLocalIndex m_index;         // keywords, files, alias keyword map, alias cache
    std::array<CZnKadSessionManager, kSessionManagerCount> m_sessionManagers;
    // After the managers, so that it goes first: its sessions' Kad searches live there.
    std::unique_ptr<CZnKadDbUpdateQueues> m_dbUpdates;
    int64_t m_lastAgeingTime = 0;
    CZnKadUptimeClock m_uptimeClock;
    int64_t m_upSinceTime = 0;        // from the program's start; restarted after a long gap
    CZnKadBootHostList m_bootHosts;
    CZnKadNodeFile m_nodeFile;        // over the table, the index and the boot hosts
    std::array<uint32_t, kMessageCounterCount> m_messageCounters{};
    int64_t m_lastConnectSuccessTime = 0;
    int64_t m_lastBootAttemptTime = 0;
    bool m_joinLookupStarted = false;
    // What each sender, and all of them together, may leave in the index.
    CZnKadStoreQuota m_storeQuota;
    CZnKadContactAttempts m_contactAttempts;
};
