/*
 * Runs the Kad node as one message-driven thread: it sets up the shared state, then does its work
 * in answer to posted messages and timer ticks. ProcessWindowMessage passes each request or reply
 * to its handler, and OnTimer passes each tick to the step that runs sessions, ages the stored
 * data or checks the network state. These steps share the routing table, the local index, the
 * session managers and the store quota; the program profile is the one object here that they use
 * under a lock. Start order matters: the node file is loaded, then the index is measured, and
 * timers are set last.
 */
#include "kad/ZnKadNetThread.h"

#include <algorithm>
#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "net/ZnConnectionProtocol.h"
#include "core/ZnParamKeys.h"
#include "core/ZnTrace.h"
#include "kad/ZnKadIndexFootprint.h"
#include "kad/ZnKadObjectCacheHelperObject.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "net/ZnParamMessageWithKadContactAddresses.h"
#include "platform/Clock.h"
#include "platform/MemoryTuning.h"

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnKadNetThread, CZnBaseMasterModuleThread)

CZnKadNetThread::CZnKadNetThread() : m_nodeFile(GetAppProfile(), m_table, m_index, m_bootHosts) {
    // Starts at the construction time, since the member's default of 0 would read as an attempt
    // made long ago.
    m_lastBootAttemptTime = Time64();
    {
        const ZnAppProfile& profile = GetAppProfile();
        // The inner block ends this read lock before the session managers and update queues are
        // built.
        auto lock = profile.LockForReading();
        m_upSinceTime = profile.GetStartTime();
    }
    InitSessionManagers();
    m_dbUpdates = std::make_unique<CZnKadDbUpdateQueues>(*this);
    // The alias cache state is looked up by class while aliases are loaded.
    CZnKadObjectCacheHelperObject::GetThisClass();
}

CZnKadNetThread::~CZnKadNetThread() {
    // An explicit reset is needed here: the loop below empties the managers before any member is
    // destroyed, and the searches of the queues' sessions live in those managers.
    m_dbUpdates.reset();
    for (CZnKadSessionManager& manager : m_sessionManagers) {
        manager.ReleaseDescendants();
        manager.DeleteAllChildren();
    }
}

bool CZnKadNetThread::IsGlobalModuleRunning() {
    return GetGlobalModuleThread().GetState() == CZnBaseModuleThread::kRunning;
}

bool CZnKadNetThread::IsCommPoolPresent() {
    return GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kCommPool) != nullptr;
}

int32_t CZnKadNetThread::MessageCounterIndex(uint32_t kind) {
    // The position in this list is the counter's index, not the order of the kind values:
    // KAD_PING_REQUEST is 258, the third-lowest value, yet gets index 16. A new kind needs a
    // larger kMessageCounterCount as well as an entry here; a count raised alone would leave a
    // zero entry that matches kind 0.
    static constexpr uint32_t kKinds[kMessageCounterCount] = {
        KAD_BOOT_REQUEST,          KAD_BOOT_RESPONSE,         KAD_SEARCH_NODE_REQUEST,
        KAD_SEARCH_NODE_RESPONSE,  KAD_SEARCH_FILE_REQUEST,   KAD_SEARCH_FILE_RESPONSE,
        KAD_SEARCH_FILE_DETAIL_REQUEST, KAD_SEARCH_FILE_DETAIL_RESPONSE, KAD_SEARCH_FILE_SOURCE_REQUEST,
        KAD_SEARCH_FILE_SOURCE_RESPONSE, KAD_STORE_KEYWORD_REQUEST, KAD_STORE_KEYWORD_RESPONSE,
        KAD_STORE_FILE_DETAIL_REQUEST, KAD_STORE_FILE_DETAIL_RESPONSE, KAD_STORE_FILE_SOURCE_REQUEST,
        KAD_STORE_FILE_SOURCE_RESPONSE, KAD_PING_REQUEST,     KAD_PING_RESPONSE,
    };
    for (int32_t i = 0; i < kMessageCounterCount; ++i)
        if (kKinds[i] == kind)
            return i;
    return -1;
}

void CZnKadNetThread::CountMessage(uint32_t kind) {
    const int32_t index = MessageCounterIndex(kind);
    // The test must come before the cast, because -1 turned into size_t would index far outside
    // the array.
    if (index >= 0)
        ++m_messageCounters[size_t(index)];
}

bool CZnKadNetThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                           uint32_t mapId) {
    // Only message map 0 is served; for any other map the message is reported as not handled,
    // without asking the base class.
    if (mapId != 0)
        return false;
    // Messages posted to the thread carry no window, so only those are matched here; a message for
    // a window goes straight to the base class.
    if (hwnd == 0) {
        using Handler = LRESULT (CZnKadNetThread::*)(WPARAM);
        // Stays null for a message the switch does not know, which then falls through to the base
        // class.
        Handler handler = nullptr;
        switch (int32_t(message)) {
        case MSG_KAD_BOOTSTRAP_REQUEST: handler = &CZnKadNetThread::OnKadBootstrapRequest; break;
        case MSG_SEARCH_FILE_REQUEST: handler = &CZnKadNetThread::OnSearchFileRequest; break;
        case MSG_SEARCH_FILE_DETAIL_REQUEST: handler = &CZnKadNetThread::OnSearchFileDetailRequest; break;
        case MSG_SEARCH_FILE_SOURCE_REQUEST: handler = &CZnKadNetThread::OnSearchFileSourceRequest; break;
        case MSG_STORE_FILE_DETAIL_REQUEST: handler = &CZnKadNetThread::OnStoreFileDetailRequest; break;
        case MSG_STORE_FILE_SOURCE_REQUEST: handler = &CZnKadNetThread::OnStoreFileSourceRequest; break;
        case MSG_STORE_KEYWORD_REQUEST: handler = &CZnKadNetThread::OnStoreKeywordRequest; break;
        case MSG_REGISTER_FILE_RESPONSE: handler = &CZnKadNetThread::OnRegisterFileResponse; break;
        case MSG_FETCH_FILE_LIST_RESPONSE: handler = &CZnKadNetThread::OnFetchFileListResponse; break;
        case MSG_FETCH_FILE_ATTR_RESPONSE: handler = &CZnKadNetThread::OnFetchFileAttrResponse; break;
        case MSG_UPDATE_FILE_ATTR_RESPONSE: handler = &CZnKadNetThread::OnUpdateFileAttrResponse; break;
        case MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE:
            handler = &CZnKadNetThread::OnUpdateKadLocalContactAddressesResponse;
            break;
        case MSG_RETRIEVE_OWNER_NAME_LIST_RESPONSE:
            handler = &CZnKadNetThread::OnRetrieveOwnerNameListResponse;
            break;
        case MSG_LIST_SINGLE_FILE_REQUEST: handler = &CZnKadNetThread::OnListSingleFileRequest; break;
        // The two clean-up requests carry no body, so their handlers take no WPARAM and do not fit
        // the Handler type; they are called directly.
        case MSG_CLEANUP_FILES_REQUEST: result = OnCleanupFilesRequest(); return true;
        case MSG_CLEANUP_HOSTS_REQUEST: result = OnCleanupHostsRequest(); return true;
        case MSG_SYNC_FILE_REQUEST: handler = &CZnKadNetThread::OnSyncFileRequest; break;
        case MSG_DUMP_KAD_BUCKETS_REQUEST: handler = &CZnKadNetThread::OnDumpKadBucketsRequest; break;
        default: break;
        }
        if (handler) {
            result = (this->*handler)(wParam);
            return true;
        }
    }
    return CZnBaseMasterModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

bool CZnKadNetThread::InternalStart() {
    ZN_TRACE();
    if (!CZnBaseMasterModuleThread::InternalStart())
        return false;
    // The node id and the contacts are in place before any timer, request or peer
    // can reach this thread.
    LoadNodeFile();
    // Measured after the load, so that what the node file brought into the index already counts
    // against the room for stores.
    m_storeQuota.SetMeasuredBytes(MeasureIndexFootprint(m_index));
    LoadDbUpdateConfig();
    if (!RegisterAcceptConnectionPolicy(ZN_POLICY_TRANSPORT_UDP_STREAM, kKadService, 1, u""))
        return false;
    // The first ageing pass then covers only the time since this start. Left at 0, the difference
    // would be clamped to five years and all of it taken off the loaded entries at once.
    m_lastAgeingTime = Time64();
    // Intervals are in milliseconds: 1000 is a second, 3600000 an hour.
    return SetTimers({{TIMER_UPDATE_LOCAL_CONTACT, 1000},
                      {TIMER_SELF_LOOKUP, 3600000},
                      {TIMER_RUN_SESSION_MANAGERS, 2000},
                      {TIMER_AGEING, 15000},
                      {TIMER_CHECK_KAD_STATE, 1000},
                      {TIMER_KAD_IDLE, 120000},
                      {TIMER_KAD_UNHANDLED, 5000},
                      {TIMER_REFRESH_OWNER_CONFIG, 15000},
                      {TIMER_RUN_DB_FILE_UPDATE_QUEUES, 2000},
                      {TIMER_SAVE_CACHE, 600000}});
}

bool CZnKadNetThread::InternalStop() {
    ZN_TRACE();
    DestroyTimerThreads();
    DoGarbageCollect();
    // Sessions go before the routing table and the index, which their steps read.
    for (CZnKadSessionManager& manager : m_sessionManagers) {
        manager.ReleaseDescendants();
        manager.DeleteAllChildren();
    }
    m_table.GetRoot().ReleaseDescendants();
    m_table.RemoveAllContacts();
    m_index.GetFileIndex().ReleaseDescendants();
    m_index.GetFileIndex().DeleteAllChildren();
    m_index.GetKeywordIndex().ReleaseDescendants();
    m_index.GetKeywordIndex().DeleteAllChildren();
    m_table.GetBootContacts().ReleaseDescendants();
    m_table.GetBootContacts().DeleteAllChildren();
    return CZnBaseMasterModuleThread::InternalStop();
}

LRESULT CZnKadNetThread::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    switch (int32_t(timerId)) {
    case TIMER_UPDATE_LOCAL_CONTACT: OnTimer_UpdateLocalContact(); return 0;
    case TIMER_SELF_LOOKUP: OnTimer_SelfLookup(); return 0;
    case TIMER_RUN_SESSION_MANAGERS: OnTimer_RunSessionManagers(); return 0;
    case TIMER_AGEING:
        // A tick skipped here loses no time, because m_lastAgeingTime stays put: after two skipped
        // ticks of 15 s the next pass ages by about 45 s.
        if (IsGlobalModuleRunning())
            AgeingPass(Time64());
        return 0;
    case TIMER_CHECK_KAD_STATE:
        if (IsGlobalModuleRunning())
            CheckKadState();
        return 0;
    case TIMER_KAD_IDLE: return 0;
    case TIMER_REFRESH_OWNER_CONFIG:
        if (IsGlobalModuleRunning() && IsHealthy())
            m_dbUpdates->RefreshOwnerConfig();
        return 0;
    case TIMER_RUN_DB_FILE_UPDATE_QUEUES: m_dbUpdates->RunAll(); return 0;
    case TIMER_SAVE_CACHE: OnTimer_SaveCache(); return 0;
    default: return CZnBaseMasterModuleThread::OnTimer(message, timerId, lParam, handled);
    }
}

void CZnKadNetThread::OnTimer_UpdateLocalContact() {
    if (!IsGlobalModuleRunning())
        return;
    // Done before the pool is looked up, so the announced time to live is kept current even when
    // no comm pool can be asked for addresses.
    UpdateLocalContactTTL();
    const uint32_t pool = GetCommPoolThreadId();
    if (pool == 0)
        return;
    auto request = std::make_unique<CZnParamMessage>();
    // The pool answers to this thread id, and the answer arrives in
    // OnUpdateKadLocalContactAddressesResponse.
    request->SetParamUInt(PARAM_REPLY_THREAD_MASTER, GetThreadId());
    PostProtocolMessage(pool, MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST, std::move(request));
}

void CZnKadNetThread::OnTimer_SelfLookup() { StartSelfLookup(); }

bool CZnKadNetThread::CanStartSelfLookup() { return IsGlobalModuleRunning() && IsCommPoolPresent(); }

bool CZnKadNetThread::StartSelfLookup() {
    if (!CanStartSelfLookup())
        return false;
    // Checked before a session is created, so a full manager costs nothing; the next hourly tick
    // tries again.
    if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearch]))
        return false;
    return AddAndStartSearchSession(kManagerSearch, CreateSearchSession(SEARCHTYPE_FIND_EXACT_NODE,
                                                                        GetLocalContact().GetContactInfo().contactId)) !=
           nullptr;
}

void CZnKadNetThread::OnTimer_RunSessionManagers() {
    if (!IsGlobalModuleRunning() || !IsCommPoolPresent())
        return;
    RunAllSessionManagers();
    // Connections waiting on a time-out are stepped too, so that waits end even
    // without new data.
    CheckWaitingConnections();
}

void CZnKadNetThread::OnTimer_SaveCache() {
    if (!IsGlobalModuleRunning())
        return;
    // What the idle aliases held goes back to the system, not only to the heap.
    if (m_index.SaveIdleAliases() > 0)
        platform::ReturnFreeMemory();
}

void CZnKadNetThread::AgeingPass(int64_t now) {
    int64_t elapsed = now - m_lastAgeingTime;
    // A clock set back gives a negative difference, which the cast below would turn into a huge
    // age: -10 would become 4294967286 s. The upper bound of 157680000 also keeps the value within
    // 32 bits.
    elapsed = std::clamp<int64_t>(elapsed, 0, kMaxAgeingSeconds);
    // Moved even when the difference was clamped. After the clock went back an hour, the next pass
    // again ages by about 15 s instead of standing still until the old time is reached.
    m_lastAgeingTime = now;
    const auto seconds = uint32_t(elapsed);
    m_index.Ageing(seconds);
    m_table.AgeingContactBucket(m_table.GetRoot(), seconds);
    m_table.AgeingContactGroup_Boot(m_table.GetBootContacts(), seconds);
    m_table.AgeingContactGroup(m_table.GetOfflineContacts(), seconds);
    // What went out by ageing makes room for stores again.
    m_storeQuota.SetMeasuredBytes(MeasureIndexFootprint(m_index));
}

// --- requests handled here ---

LRESULT CZnKadNetThread::OnUpdateKadLocalContactAddressesResponse(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    // The body keeps ownership and the cast only looks at it; a missing body or one of another
    // type gives null and changes nothing.
    auto* reply = dynamic_cast<CZnParamMessageWithKadContactAddresses*>(body.get());
    if (!reply)
        return 0;
    ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    local.addresses = reply->GetAddresses();
    local.age = 0;
    ZnAppProfile& profile = GetAppProfile();
    // The thread's own contact is updated before this lock is taken; the lock covers only the copy
    // in the profile, which other threads may read.
    auto lock = profile.LockForWriting();
    profile.GetLocalContact().addresses = local.addresses;
    profile.GetLocalContact().age = 0;
    return 0;
}

LRESULT CZnKadNetThread::OnCleanupFilesRequest() {
    m_index.CleanupFiles();
    return 0;
}

LRESULT CZnKadNetThread::OnCleanupHostsRequest() {
    // The boot hosts are a list of their own beside the routing table, so they need a separate
    // call.
    m_bootHosts.RemoveAll();
    m_table.CleanupHosts();
    return 0;
}

LRESULT CZnKadNetThread::OnSyncFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithFileGroup*>(body.get());
    if (!request)
        return 0;
    // Works on the request's own file group in place, which is why the same body can go back as
    // the answer.
    m_index.SyncFiles(request->GetFileGroup());
    // Must be read before the body is moved away below, since the request points into it. 0 means
    // nobody waits for an answer, and the body is then freed on return.
    const uint32_t replyThread = request->GetParamUInt(PARAM_REPLY_THREAD);
    if (replyThread != 0)
        PostProtocolMessage(replyThread, MSG_SYNC_FILE_RESPONSE, std::move(body));
    return 0;
}

CZnKadSession_Passive* CZnKadNetThread::GetPassiveSession() {
    // Looked up by class, so repeated calls share one passive session in this manager instead of
    // adding more.
    return DynamicDownCast<CZnKadSession_Passive>(
        m_sessionManagers[kManagerPassive].FindOrCreateSession(CZnKadSession_Passive::GetThisClass()));
}
