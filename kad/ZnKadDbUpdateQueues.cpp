/*
 * Connects the database update queues with the Kad network thread, the database module and the
 * local file index. The queues call in here to post database requests and to start Kad searches
 * and stores; answers and finished searches come back through the On... methods, which find their
 * queue or session again by object index, because it may have gone in the meantime. Registration
 * passes copy unregistered channels out of the local index, and a separate pass searches the
 * network for the configuration records of known owners.
 */
#include "kad/ZnKadDbUpdateQueues.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnSettingsStore.h"
#include "core/ZnStringUtils.h"
#include "core/ZnTextId.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnDbFileUpdateSession.h"
#include "kad/ZnKadConfigFileAliasHelperObject.h"
#include "kad/ZnKadFileAliasWalk.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnKadSummary.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "kad/ZnParamMessageWithStringArray.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Clock.h"
#include "resources/ZnSettingsDefaults.h"

using Queue = CZnDbFileUpdateQueue;
using Session = CZnDbFileUpdateSession;
using S = CZnKadSession_Search;

namespace {

// Given both to AddParameters_FileInfo and to Encode, so that a record's fields are added and
// encoded in the same order setting.
constexpr int32_t kDbRecordOrder = 1;
constexpr const settings_defaults::Entry& kRegisterPerOwner =
    settings_defaults::Get(settings_defaults::kDbUpdate, u"MaxRegisterPerOwner");
constexpr int32_t kDbConfigType = CZnKadLocalIndex::kConfigFileType;

// The owner's configuration alias: hash of the owner name, type 49, no file name.
bool MakeConfigIdentity(CZnKadFileAlias& alias, const std::u16string& owner) {
    // The hash comes first; if it fails, type and owner are not set and the callers drop the
    // alias.
    if (!ComputeConfigId(alias.fileHash, owner))
        return false;
    alias.fileType = kDbConfigType;
    alias.fileName.clear();
    alias.ownerName = owner;
    return true;
}

bool IsOwnerFileType(int32_t type) {
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 17: case 18: return true;
    default: return false;
    }
}

void AddOwnerName(ZnStringArray& owners, const std::u16string& owner) {
    // Names are compared and stored in lower case, so "Abc" and "ABC" take one entry. Once
    // kMaxOwnerNames is reached, further names are dropped silently.
    const std::u16string lower = ZnToLower(owner);
    for (int32_t i = 0; i < owners.GetCount(); ++i)
        if (owners[i] == lower)
            return;
    if (owners.GetCount() < CZnKadDbUpdateQueues::kMaxOwnerNames)
        owners.Add(lower);
}

// What Kad holds of an alias, every value at the level it carries (the database's
// merge decides which levels it takes), aged by the time it spent in Kad's hands.
void CopyAgedAlias(CZnKadFileAlias& out, const CZnKadFileAlias& alias) {
    out.MergeFrom(alias, true, true);
    // Ageing works on the copy, after the merge, so the source alias keeps its own ages.
    AgeingFileAlias(out, CZnKadDbUpdateQueues::kDbAgeingSeconds);
}

std::unique_ptr<CZnKadFileAlias> IdentityCopy(const CZnKadFileAlias& alias) {
    // Takes what identifies the alias but not its attributes, so a search collects into a result
    // that starts without old values.
    auto copy = std::make_unique<CZnKadFileAlias>();
    copy->MergeFrom(alias, true, false);
    return copy;
}

// Seconds since the channel was last reported live: the age of its freshest live
// audience or quality value (UINT32_MAX without one).
uint32_t SecondsSinceSeenLive(const CZnKadFileAlias& alias) {
    // Starting from the maximum makes a channel without either value sort last. Ages of 300 and 40
    // seconds give 40.
    uint32_t age = UINT32_MAX;
    for (int32_t index : {FILE_ATTR_AUDIENCE_NUM, FILE_ATTR_QUALITY})
        if (const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(index, true))
            age = std::min(age, sub->age);
    return age;
}

bool IsKeywordStatus(int64_t status) {
    switch (status) {
    case 4: case 5: case 8: case 9: case 12: case 16: return true;
    default: return false;
    }
}

} // namespace

CZnKadDbUpdateQueues::CZnKadDbUpdateQueues(CZnKadNetThread& thread)
    : m_thread(thread), m_maxRegisterPerOwner(kRegisterPerOwner.defaultValue) {
    // A queue's position in m_queues is also its position in the configuration table and selects
    // its session manager, so the two orders must stay the same.
    for (int32_t i = 0; i < Queue::kQueueCount; ++i)
        m_queues[size_t(i)].fileSetType = Queue::GetConfig(i).fileSetType;
    CZnKadConfigFileAliasHelperObject::GetThisClass();
}

CZnKadDbUpdateQueues::~CZnKadDbUpdateQueues() = default;

int32_t CZnKadDbUpdateQueues::IndexOf(const CZnDbFileUpdateQueue& queue) const {
    // Compares addresses, not contents: only an element of m_queues itself has an index, and any
    // other queue gives -1.
    for (size_t i = 0; i < m_queues.size(); ++i)
        if (&m_queues[i] == &queue)
            return int32_t(i);
    return -1;
}

void CZnKadDbUpdateQueues::LoadConfig(const ZnSettingsStore& settings) {
    for (int32_t i = 0; i < Queue::kQueueCount; ++i) {
        const Queue::Config& config = Queue::GetConfig(i);
        Queue& queue = m_queues[size_t(i)];
        // The table's own values serve as defaults for the stored settings; the limit on new
        // sessions per second is taken from the table alone.
        queue.minimumUpdateIntervalSeconds =
            settings.ReadDbUpdateInt(config.intervalKey, config.minimumUpdateIntervalSeconds);
        queue.maxConcurrentSessions = settings.ReadDbUpdateInt(config.maxSessionKey, config.maxConcurrentSessions);
        queue.maxNewSessionsPerSecond = config.maxNewSessionsPerSecond;
    }
    m_maxRegisterPerOwner = settings.ReadDbUpdateInt(kRegisterPerOwner.key);
    // With a limit below 1, CollectDbRegisterList would pass over every candidate, so such a
    // setting falls back to the default.
    if (m_maxRegisterPerOwner < 1)
        m_maxRegisterPerOwner = kRegisterPerOwner.defaultValue;
}

void CZnKadDbUpdateQueues::RunAll() {
    if (!IsDbUpdateRunning())
        return;
    // Each queue gets this object as its environment and calls back into the methods below while
    // it runs.
    for (Queue& queue : m_queues)
        queue.Run(*this);
}

// ------------------------------------------------------------------ lookups

CZnDbFileUpdateSession* CZnKadDbUpdateQueues::FindSession(uint32_t objectIndex) {
    // The cast relies on Lookup being given the session class to match. A null result means the
    // session has ended or the index never named one, and callers must expect that.
    auto* session = static_cast<Session*>(
        CZnObjectIndexTable::Global().Lookup(nullptr, objectIndex, Session::GetThisClass()));
    // An index names an object of any thread: only a session of these queues counts.
    return session && session->GetQueue() && IndexOf(*session->GetQueue()) >= 0 ? session : nullptr;
}

CZnDbFileUpdateQueue* CZnKadDbUpdateQueues::FindQueue(uint32_t objectIndex) {
    // Matches the object index that PostDbFetchFileList put into its request.
    for (Queue& queue : m_queues)
        if (queue.GetObjectIndex() == objectIndex)
            return &queue;
    return nullptr;
}

int32_t CZnKadDbUpdateQueues::SlotOf(CZnDbFileUpdateSession& session) {
    const Queue* queue = session.GetQueue();
    const int32_t index = queue ? IndexOf(*queue) : -1;
    // A session without a queue, or with a foreign one, gives -1, which the start methods treat as
    // a refusal.
    return index < 0 ? -1 : GetSessionManagerIndex(index);
}

// ------------------------------------------------------------------ environment

bool CZnKadDbUpdateQueues::IsDbUpdateRunning() { return m_thread.CanRunSearchSteps(); }

uint32_t CZnKadDbUpdateQueues::GetModuleThreadId(int32_t cell) {
    CZnBaseModuleThread* module = GetGlobalModuleThread().GetModule(cell);
    // An absent module gives thread id 0, which PostToThread turns into a plain failure.
    return module ? module->GetThreadId() : 0;
}

bool CZnKadDbUpdateQueues::PostToThread(uint32_t threadId, uint32_t messageId, std::unique_ptr<CZnParamMessage> body) {
    return threadId != 0 && PostProtocolMessage(threadId, messageId, std::move(body));
}

bool CZnKadDbUpdateQueues::IsDbUpdateConnected() {
    if (GetModuleThreadId(CZnGlobalModuleThread::kDatabase) == 0)
        return false;
    const ZnAppProfile& profile = GetAppProfile();
    // Held until the return, so the connection flag is read under the lock.
    const auto lock = profile.LockForReading();
    return profile.IsDatabaseConnected();
}

bool CZnKadDbUpdateQueues::IsDbUpdateKadHealthy() { return m_thread.IsHealthy(); }

const UINT128& CZnKadDbUpdateQueues::GetDbUpdateLocalNodeId() {
    return m_thread.GetLocalContact().GetContactInfo().contactId;
}

bool CZnKadDbUpdateQueues::IsDbUpdateSlotFree(const CZnDbFileUpdateQueue& queue) {
    const int32_t index = IndexOf(queue);
    // A queue that is not one of these counts as having no free slot, so nothing is started for
    // it.
    return index >= 0 && !m_thread.IsSessionManagerReachedLimit(m_thread.GetSessionManager(GetSessionManagerIndex(index)));
}

bool CZnKadDbUpdateQueues::IsDbUpdateSearchSlotFree() {
    return !m_thread.IsSessionManagerReachedLimit(m_thread.GetSessionManager(CZnKadNetThread::kManagerSearch));
}

// ------------------------------------------------------------------ database requests

bool CZnKadDbUpdateQueues::PostDbFetchFileList(CZnDbFileUpdateQueue& queue) {
    auto body = std::make_unique<CZnParamMessageWithArray>();
    body->SetParamUInt(PARAM_REPLY_THREAD, m_thread.GetThreadId());
    body->SetParamUInt(PARAM_FILE_SET_TYPE, uint32_t(queue.fileSetType));
    // This field carries the queue's object index, not a file's number; OnFetchFileListResponse
    // reads it back to find the queue.
    body->SetParamUInt(PARAM_FILE_NUMBER, queue.GetObjectIndex());
    return PostToThread(GetModuleThreadId(CZnGlobalModuleThread::kDatabase), MSG_FETCH_FILE_LIST_REQUEST,
                        std::move(body));
}

bool CZnKadDbUpdateQueues::PostDbFetchFileAttr(CZnDbFileUpdateSession& session) {
    auto body = std::make_unique<CZnParamMessageWithFileAlias>();
    body->SetParamUInt(PARAM_REPLY_THREAD, m_thread.GetThreadId());
    // The field names differ from what they carry: PARAM_FILE_HASH holds the database's file
    // number and PARAM_FILE_NUMBER the session's object index, by which the answer finds its
    // session.
    body->SetParamUInt(PARAM_FILE_HASH, uint32_t(session.fileNumber));
    body->SetParamUInt(PARAM_FILE_NUMBER, session.GetObjectIndex());
    return PostToThread(GetModuleThreadId(CZnGlobalModuleThread::kDatabase), MSG_FETCH_FILE_ATTR_REQUEST,
                        std::move(body));
}

bool CZnKadDbUpdateQueues::PostDbUpdateFileAttr(CZnDbFileUpdateSession& session, const CZnKadFileAlias& kad) {
    auto body = std::make_unique<CZnParamMessageWithFileAlias>();
    body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, m_thread.GetThreadId());
    body->SetParamUInt(PARAM_FILE_HASH, uint32_t(session.fileNumber));
    body->SetParamUInt(PARAM_FILE_NUMBER, session.GetObjectIndex());
    // The message owns an aged copy, so the local record can change while the request is under
    // way.
    CopyAgedAlias(body->GetFileAlias(), kad);
    return PostToThread(GetModuleThreadId(CZnGlobalModuleThread::kDatabase), MSG_UPDATE_FILE_ATTR_REQUEST,
                        std::move(body));
}

// The session is not named in the request, so OnRegisterFileResponse works from the alias in the
// answer alone and does not report back to a session.
bool CZnKadDbUpdateQueues::PostDbRegisterFile(CZnDbFileUpdateSession&, const CZnKadFileAlias& kad) {
    auto body = std::make_unique<CZnParamMessageWithFileAlias>();
    body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, m_thread.GetThreadId());
    CopyAgedAlias(body->GetFileAlias(), kad);
    return PostToThread(GetModuleThreadId(CZnGlobalModuleThread::kDatabase), MSG_REGISTER_FILE_REQUEST,
                        std::move(body));
}

// ------------------------------------------------------------------ Kad sessions

bool CZnKadDbUpdateQueues::StartDbFetchKadFile(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                               const UINT128& node) {
    const int32_t slot = SlotOf(session);
    if (slot < 0)
        return false;
    std::unique_ptr<S> search(CZnKadNetThread::CreateSearchSession(SEARCHTYPE_FIND_FILE_DETAIL, alias.fileHash));
    search->targetNodeId = node;
    search->fileName = alias.fileName;
    search->ownerName = alias.ownerName;
    // A zero node id means no particular node: the search then runs with the general detail
    // options, otherwise with those for asking one registrar.
    search->searchOptions = UINT128::IsZero(node) ? kFetchDetailOptions : kFetchRegistrarOptions;
    // OnSearchSessionFinished finds the update session again by this cookie.
    search->cookie = session.GetObjectIndex();
    search->reportResult = IdentityCopy(alias);
    // Only a search aimed at one node gets a final result to fill as well.
    if (!UINT128::IsZero(node))
        search->finalResult = IdentityCopy(alias);
    // Ownership passes to the thread with release(); a null return means that the search was not
    // started.
    return m_thread.AddAndStartSearchSession(slot, search.release()) != nullptr;
}

bool CZnKadDbUpdateQueues::StartStore(CZnDbFileUpdateSession& session, int32_t type, const UINT128& target,
                                      const UINT128& node, const CZnParamMessage& record) {
    const int32_t slot = SlotOf(session);
    ZnByteBuffer payload;
    // Slot and payload are settled before a session is created, so a record that cannot be encoded
    // leaves nothing to undo.
    if (slot < 0 || CZnParamMessage::Encode(record, payload, kDbRecordOrder) <= 0)
        return false;
    std::unique_ptr<S> store(CZnKadNetThread::CreateSearchSession(type, target));
    store->targetNodeId = node;
    store->storePayload = std::move(payload);
    store->searchOptions = S::OPTION_DB_UPDATE;
    // Lets OnStoreSessionFinished find the update session whose pendingCount this store belongs
    // to.
    store->cookie = session.GetObjectIndex();
    // Counted before it runs: a store may end within its first step.
    ++session.pendingCount;
    if (m_thread.AddAndStartSearchSession(slot, store.release()))
        return true;
    // No store was started, so the count goes back to what it was.
    --session.pendingCount;
    return false;
}

bool CZnKadDbUpdateQueues::StartDbStoreFileDetail(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                                  const UINT128& node) {
    CZnParamMessage record;
    // The record must be built before StartStore, which only encodes it; the file hash is the
    // target under which it is stored.
    if (!AddParameters_FileInfo(record, alias, kDbRecordOrder, true))
        return false;
    return StartStore(session, SEARCHTYPE_STORE_FILE_DETAIL, alias.fileHash, node, record);
}

bool CZnKadDbUpdateQueues::StartDbStoreFileKeywords(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias) {
    const Queue* queue = session.GetQueue();
    if (!queue)
        return false;
    // True here means that nothing failed, not that something was stored: configuration aliases
    // and channels that do not qualify also end with true and no store.
    if (alias.fileType == kDbConfigType)
        return true;
    int64_t status = 0;
    // Without a status, or with one outside IsKeywordStatus, the channel is not announced under
    // keywords.
    if (!alias.QueryAttributeInt(FILE_ATTR_STATUS, true, status) || !IsKeywordStatus(status))
        return true;
    const bool hot = queue->fileSetType == Queue::FILE_SET_TYPE_HOT;
    if (hot) {
        const CZnKadFileSubAttribute* quality = alias.GetSubAttribute(FILE_ATTR_QUALITY, true);
        // The hot list takes a channel only with a quality of at least 500 that is no older than
        // 28800 seconds, or 8 hours. A quality of 600 aged 30000 seconds is passed over.
        if (!quality || quality->age > 28800 || !quality->value.IsNumeric() || quality->value.GetInt64() < 500)
            return true;
    } else if (const CZnKadFileSubAttribute* audience = alias.GetSubAttribute(FILE_ATTR_AUDIENCE_NUM, true)) {
        // Outside the hot list, an audience of 5 or more seen within a day means no keyword store.
        // An audience of 7 aged 3600 seconds ends here; the same 7 aged 90000 seconds goes on.
        if (audience->age < 86400 && audience->value.IsNumeric() && audience->value.GetInt64() >= 5)
            return true;
    }
    ZnStringList keywords;
    if (hot) {
        // Hot channels all go under this one keyword instead of the words of their own records.
        keywords.AddTail(u"list:top100");
    } else {
        ZnKeywordSeenSet seen;
        CZnKadLocalIndex::CollectFileKeywords(alias, keywords, seen, 0);
    }
    if (keywords.GetCount() == 0)
        return true;
    CZnKadFileAlias copy;
    // The copy starts with the identity only and then gets just the attributes chosen below, so
    // the alias's other attributes stay out of the keyword records.
    copy.MergeFrom(alias, true, false);
    alias.CopyAttributeTo(copy, FILE_ATTR_STATUS, false);
    for (int32_t index : {FILE_ATTR_NAME, FILE_ATTR_NAME_ALIAS, FILE_ATTR_GENRE, FILE_ATTR_DESCRIPTION,
                          FILE_ATTR_KEYWORDS, FILE_ATTR_AUTHOR, FILE_ATTR_PUBLISHER_NAME, FILE_ATTR_QUALITY,
                          FILE_ATTR_AUDIENCE_NUM, FILE_ATTR_BITRATE})
        alias.CopyAttributeTo(copy, index, true);
    // Runs after the last attribute has been copied, so the limit covers all of them, and before
    // the loop, so every keyword's record carries the same values.
    copy.LimitAttributeTTL();
    for (const std::u16string& keyword : keywords) {
        CZnParamMessage record;
        UINT128 keywordId;
        // A failure ends the loop, but stores begun for earlier keywords go on and stay in
        // pendingCount. A false return can therefore still be followed by OnKadStoreEnded calls.
        if (!ComputeKeywordId(keywordId, keyword))
            return false;
        record.SetParamString(PARAM_KEYWORD, keyword);
        // The id goes into the record and is also the store's target, while the zero node id
        // leaves the choice of nodes open.
        record.SetParamUInt128(PARAM_KEYWORD_ID, keywordId);
        if (!AddParameters_FileInfo(record, copy, kDbRecordOrder, true) ||
            !StartStore(session, SEARCHTYPE_STORE_KEYWORD, keywordId, UINT128(), record))
            return false;
    }
    return true;
}

void CZnKadDbUpdateQueues::OnSearchSessionFinished(CZnKadSession_Search& search) {
    // Other search types are ignored, as their cookies are not meant for an update session.
    if (search.searchType != SEARCHTYPE_FIND_FILE_DETAIL)
        return;
    Session* session = FindSession(search.cookie);
    if (!session) {
        ZN_DEBUG_FLAG("detail search ended for a database update session that is gone");
        return;
    }
    // Null when the search has no result object of this class; the session is told of the end all
    // the same, so that it does not wait on.
    const auto* found = DynamicDownCast<CZnKadFileAlias>(search.reportResult.get());
    // A true return from the session clears the search's count of new results.
    if (session->OnKadSearchEnded(*this, found))
        search.newResults = 0;
}

void CZnKadDbUpdateQueues::OnStoreSessionFinished(CZnKadSession_Search& search) {
    if (search.searchType != SEARCHTYPE_STORE_FILE_DETAIL && search.searchType != SEARCHTYPE_STORE_KEYWORD)
        return;
    // A store can outlast its update session; its end then has no count left to lower.
    if (Session* session = FindSession(search.cookie))
        session->OnKadStoreEnded();
    else
        ZN_DEBUG_FLAG("store ended for a database update session that is gone");
}

// ------------------------------------------------------------------ local index

void CZnKadDbUpdateQueues::MergeDbConfigAlias(const CZnKadFileAlias& alias) {
    CZnKadLocalIndex& index = m_thread.GetLocalIndex();
    CZnKadFileAlias* local = index.GetFileIndex().FindOrCreateFileAliasOf(alias, true);
    if (!local)
        return;
    // The cached values are loaded before the merge, so the database's values meet the complete
    // local record and not one just created empty.
    index.GetCache().LoadFromCache_FileAlias(*local);
    local->MergeFrom(alias, false, true);
}

CZnKadFileAlias* CZnKadDbUpdateQueues::FindDbLocalAlias(const CZnKadFileAlias& alias) {
    CZnKadLocalIndex& index = m_thread.GetLocalIndex();
    // Looks up without creating, so null means that the index does not hold the alias.
    CZnKadFileAlias* local = index.GetFileIndex().FindOrCreateFileAliasOf(alias, false);
    if (local)
        index.GetCache().LoadFromCache_FileAlias(*local);
    return local;
}

// False means that no registrar list is known: the owner's id could not be computed, its
// configuration is not held locally, or it has no live list. True can still come with an empty
// set.
bool CZnKadDbUpdateQueues::CollectDbRegistrars(const std::u16string& owner, std::set<UINT128>& registrars) {
    CZnKadFileAlias identity;
    if (!MakeConfigIdentity(identity, owner))
        return false;
    CZnKadFileAlias* config = FindDbLocalAlias(identity);
    if (!config)
        return false;
    const CZnKadFileSubAttribute* ids = config->GetSubAttribute(FILE_ATTR_REGISTRAR_IDS, true);
    if (!ids)
        return false;
    CollectUint128List(ids->value, registrars);
    // A zero id would read as "no particular node" in StartDbFetchKadFile, so it must not pass for
    // a registrar.
    registrars.erase(UINT128());
    return true;
}

void CZnKadDbUpdateQueues::CollectDbRegisterList(CZnDbFileUpdateQueue& queue) {
    // The copies and the list of their object indexes are dropped together, since an old index
    // would point to a deleted copy.
    if (CZnKadFileGroup* files = queue.GetRegisterFiles(false))
        files->DeleteAllChildren();
    queue.fileList.RemoveAll();
    CZnKadLocalIndex& index = m_thread.GetLocalIndex();
    struct Candidate {
        CZnKadFileAlias* alias;
        uint32_t sinceSeen;
    };
    std::vector<Candidate> candidates;
    ForEachAlias(index.GetFileIndex(), [&](CZnKadFileAlias& alias) {
        // Only aliases whose cached data is loaded are judged; the others are left alone until a
        // later pass.
        if (!CZnKadAliasCache::IsLoaded_FileAlias(alias) || !CZnKadAliasCache::IsFileUnregistered(alias))
            return true;
        if (CZnKadLocalIndex::CanFileBeRegistered(alias)) {
            // The bare pointer stays valid until the copying below because this walk deletes only
            // aliases that did not become candidates.
            candidates.push_back({&alias, SecondsSinceSeenLive(alias)});
        } else if (CZnKadLocalIndex::CanFileBeRemoved(&alias)) {
            if (CZnContainerObject* group = alias.GetParent())
                group->DeleteChild(&alias);
        }
        return true;
    });
    // The channels seen live most recently first: a backlog that nobody refreshes
    // (one owner's flood among them) waits behind the channels that play now.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.sinceSeen < b.sinceSeen; });
    // Channels taken per owner: one owner's flood waits for later passes, the others' go on.
    std::unordered_map<std::u16string, int32_t> perOwner;
    // Two limits apply in order of recency: the loop stops when the list is full, and an owner at
    // its limit is skipped while others go on. With a limit of 2, an owner's five candidates yield
    // the two seen most recently.
    for (const Candidate& candidate : candidates) {
        if (queue.fileList.GetCount() >= Queue::kMaxRegisterListCount)
            break;
        // Keyed in lower case, so an owner cannot gain a second share by changing the case of its
        // name.
        int32_t& taken = perOwner[ZnToLower(candidate.alias->ownerName)];
        if (taken >= m_maxRegisterPerOwner)
            continue;
        // Counted before the copy is made, so a copy that fails still uses up one of the owner's
        // places.
        ++taken;
        CZnKadFileGroup* files = queue.GetRegisterFiles(true);
        // The queue gets its own copy, so a later removal from the local index does not affect the
        // list.
        CZnKadFileAlias* copy = files ? files->FindOrCreateFileAliasOf(*candidate.alias, true) : nullptr;
        // Index 0 means that none could be assigned. The list holds indexes, not pointers, so only
        // a copy that has one can be listed.
        if (copy && copy->AllocateObjectIndex() != 0)
            queue.fileList.Add(int32_t(copy->GetObjectIndex()));
    }
}

// ------------------------------------------------------------------ answers

void CZnKadDbUpdateQueues::OnFetchFileListResponse(std::unique_ptr<CZnParamMessage> body) {
    // A body of another class is dropped without touching a queue.
    auto* answer = dynamic_cast<CZnParamMessageWithArray*>(body.get());
    if (!answer)
        return;
    Queue* queue = FindQueue(answer->GetParamUInt(PARAM_FILE_NUMBER));
    if (!queue) {
        ZN_DEBUG_FLAG("channel list for no queue");
        return;
    }
    queue->OnFetchFileList(int32_t(answer->GetParamUInt(PARAM_RESULT_CODE)), answer->GetArray());
}

void CZnKadDbUpdateQueues::OnFetchFileAttrResponse(std::unique_ptr<CZnParamMessage> body) {
    auto* answer = dynamic_cast<CZnParamMessageWithFileAlias*>(body.get());
    // A body of the wrong class also gives a null session, so one test below covers both cases and
    // answer is not null after it.
    Session* session = answer ? FindSession(answer->GetParamUInt(PARAM_FILE_NUMBER)) : nullptr;
    if (!session) {
        ZN_DEBUG_FLAG("database record for no update session");
        return;
    }
    // The alias still belongs to the message, which is freed on return, so the session must copy
    // what it wants to keep.
    session->OnFetchFileAttr(*this, int32_t(answer->GetParamUInt(PARAM_RESULT_CODE)), answer->GetFileAlias());
}

void CZnKadDbUpdateQueues::OnUpdateFileAttrResponse(std::unique_ptr<CZnParamMessage> body) {
    auto* answer = dynamic_cast<CZnParamMessageWithFileAlias*>(body.get());
    Session* session = answer ? FindSession(answer->GetParamUInt(PARAM_FILE_NUMBER)) : nullptr;
    // The session may have ended while the database was merging; the answer is then dropped.
    if (!session) {
        ZN_DEBUG_FLAG("database merge answer for no update session");
        return;
    }
    session->OnUpdateFileAttr(*this, int32_t(answer->GetParamUInt(PARAM_RESULT_CODE)), answer->GetFileAlias());
}

void CZnKadDbUpdateQueues::OnRegisterFileResponse(std::unique_ptr<CZnParamMessage> body) {
    auto* answer = dynamic_cast<CZnParamMessageWithFileAlias*>(body.get());
    if (!answer)
        return;
    // Registered now (0), before (31), or either with a value left out (33): the
    // channel is in the database, with the status the answer carries.
    const int32_t result = int32_t(answer->GetParamUInt(PARAM_RESULT_CODE));
    if (!CZnDbFileUpdateSession::IsDbMergeWritten(result) && result != 31)
        return;
    // Only a channel that is still in the local index is updated; the answer does not bring back
    // one removed since.
    CZnKadFileAlias* local = FindDbLocalAlias(answer->GetFileAlias());
    if (!local)
        return;
    local->MergeFrom(answer->GetFileAlias(), false, true);
    int64_t status = 0;
    // A missing status, or a status of 0 or 1 after the merge, is not announced to the network.
    if (!local->QueryAttributeInt(FILE_ATTR_STATUS, true, status) || status == 0 || status == 1)
        return;
    // The registered channel is told to the network with its new status, even while
    // the Search slot is full: the store then waits in the slot's queue. The register
    // session asked only while the slot had room, so this adds at most one store per
    // registration to it.
    m_thread.StartSearchSession_StoreFileDetail(*local);
}

// ------------------------------------------------------------------ owners' configuration

void CZnKadDbUpdateQueues::RefreshOwnerConfig() {
    if (!IsDbUpdateRunning() || !IsDbUpdateKadHealthy())
        return;
    auto body = std::make_unique<CZnParamMessageWithStringArray>();
    ZnStringArray& owners = body->GetStrings();
    // The empty name goes in first, so the configuration without an owner is always among those
    // refreshed.
    AddOwnerName(owners, u"");
    {
        const ZnAppProfile& profile = GetAppProfile();
        // The inner block releases the profile before the walk through the index, so it is locked
        // only while the node name is read.
        const auto lock = profile.LockForReading();
        AddOwnerName(owners, profile.GetNodeName());
    }
    ForEachAlias(m_thread.GetLocalIndex().GetFileIndex(), [&](CZnKadFileAlias& alias) {
        // Only the listed file types contribute their owner; the configuration type is not among
        // them.
        if (IsOwnerFileType(alias.fileType))
            AddOwnerName(owners, alias.ownerName);
    });
    const uint32_t transceiver = GetModuleThreadId(CZnGlobalModuleThread::kFileTransceiver);
    // With a transceiver thread the names gathered so far go there, and the refresh continues in
    // OnRetrieveOwnerNameListResponse. Without one, the local names are used at once.
    if (transceiver != 0) {
        body->SetParamUInt(PARAM_REPLY_THREAD, m_thread.GetThreadId());
        PostToThread(transceiver, MSG_RETRIEVE_OWNER_NAME_LIST_REQUEST, std::move(body));
        return;
    }
    RefreshOwnerConfig(owners);
}

void CZnKadDbUpdateQueues::OnRetrieveOwnerNameListResponse(std::unique_ptr<CZnParamMessage> body) {
    auto* answer = dynamic_cast<CZnParamMessageWithStringArray*>(body.get());
    // Tested again because the thread may have stopped running search steps between request and
    // answer.
    if (answer && IsDbUpdateRunning())
        RefreshOwnerConfig(answer->GetStrings());
}

void CZnKadDbUpdateQueues::RefreshOwnerConfig(const ZnStringArray& owners) {
    CZnKadLocalIndex& index = m_thread.GetLocalIndex();
    // The list may come from another thread, so the limit is applied here again.
    const int32_t count = std::min(owners.GetCount(), kMaxOwnerNames);
    for (int32_t i = 0; i < count; ++i) {
        // Owners not reached keep their old search time, so a later call can still take them up.
        if (!IsDbUpdateSearchSlotFree())
            return;
        CZnKadFileAlias identity;
        if (!MakeConfigIdentity(identity, owners[i]))
            continue;
        CZnKadFileAlias* config = index.GetFileIndex().FindOrCreateFileAliasOf(identity, true);
        // The time of the last search hangs on the configuration alias as a child object, so each
        // owner has an interval of its own.
        auto* helper = config ? FindOrCreateChildOf<CZnKadConfigFileAliasHelperObject>(config) : nullptr;
        if (!helper || !HasSecondsElapsed(helper->lastSearchTime, kOwnerConfigSearchSeconds))
            continue;
        index.GetCache().LoadFromCache_FileAlias(*config);
        // Set before the search is started, so the interval also runs when the search fails or
        // finds nothing.
        helper->lastSearchTime = platform::Time64();
        std::unique_ptr<S> search(CZnKadNetThread::CreateSearchSession(SEARCHTYPE_FIND_FILE_DETAIL, config->fileHash));
        search->ownerName = config->ownerName;
        search->searchOptions = kOwnerConfigOptions;
        search->reportResult = IdentityCopy(*config);
        search->finalResult = IdentityCopy(*config);
        m_thread.AddAndStartSearchSession(CZnKadNetThread::kManagerSearch, search.release());
    }
}

// ------------------------------------------------------------------ diagnostics

namespace {

// Ids of the queue rows' labels in the string table; %1 is the queue's label.
enum : int32_t {
    // The entries after the first count up from 10677, so kProcessedFiles is 10682. Inserting or
    // reordering an entry would shift the labels of those after it.
    kUpdateManagerLabel = 10677,
    kUpdateSessionCount,
    kStartUpdateTime,
    kLastProcessedTime,
    kTotalFiles,
    kProcessedFiles,
};

std::u16string QueueRowLabel(int32_t id, std::u16string_view queueLabel) {
    return FormatPlaceholders(GetLocalizedString(id), queueLabel);
}

} // namespace

void CZnKadDbUpdateQueues::AppendSummary(const ZnKadSummaryRows& rows) {
    for (int32_t i = 0; i < Queue::kQueueCount; ++i) {
        const Queue& queue = m_queues[size_t(i)];
        const std::u16string label = GetLocalizedString(Queue::GetConfig(i).labelId);
        // The session manager's summary comes for every queue, even for one that has not started a
        // session.
        AppendKadSessionManagerSummary(rows, m_thread.GetSessionManager(GetSessionManagerIndex(i)),
                                       QueueRowLabel(kUpdateManagerLabel, label));
        // The remaining rows would say nothing before the first session, so they are left out.
        if (queue.sessionsStarted == 0)
            continue;
        const auto* group = FirstChildOf<CZnDbFileUpdateSessionGroup>(&queue);
        if (group && group->sessionsAdded > 0)
            rows.text(QueueRowLabel(kUpdateSessionCount, label),
                      FormatAddUp(group->GetCount(), uint64_t(group->sessionsAdded)));
        // A zero time means that it was not set, so no date is shown for it.
        if (queue.startUpdateTime != 0)
            rows.text(QueueRowLabel(kStartUpdateTime, label), FormatDateTime(queue.startUpdateTime));
        if (queue.lastSessionStartTime != 0)
            rows.text(QueueRowLabel(kLastProcessedTime, label), FormatDateTime(queue.lastSessionStartTime));
        rows.value(QueueRowLabel(kTotalFiles, label), queue.fileList.GetCount());
        // Sets the sessions processed against those started; the test above has made sure that the
        // second number is not zero.
        rows.text(QueueRowLabel(kProcessedFiles, label),
                  FormatAddUp(queue.processedCount, uint64_t(queue.sessionsStarted)));
    }
}

void CZnKadDbUpdateQueues::Dump(ZnStringList& lines, uint32_t flags) const {
    // Queues are written in index order, the same order as in AppendSummary.
    for (const Queue& queue : m_queues)
        queue.Dump(lines, flags);
}
