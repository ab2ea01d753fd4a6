// Store sessions: what modules ask to store (keywords, file details, file sources)
// and what finished searches store again. Each stored key gets a session whose
// payload is the records the store requests carry.
#include <memory>

#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "kad/ZnParamMessageWithKeywordGroup.h"
#include "net/ZnConnectionProtocol.h"

using namespace platform;
using S = CZnKadSession_Search;

namespace {

// Stored records are written in host order (little-endian) like every other
// message: a contact record's address lists are written in host order whatever
// the record declares, so a record declaring big-endian would be read back with
// every address and port byte-swapped.
constexpr int32_t kStoreOrder = ZN_ORDER_HOST;

// Calls f on the direct children of parent in order; a null parent counts as empty, so results of
// GetAliasGroup(false) and the like can be passed unchecked. The next child is looked up from the
// current one after f returns, so f must not remove or delete the child it is given. f cannot end
// the walk, which is why the callers keep a flag and skip the remaining children.
template <typename F>
void ForEachChild(const CZnContainerObject* parent, F f) {
    if (!parent)
        return;
    for (CZnObject* child = parent->GetFirstChild(); child; child = parent->GetNextChild(child))
        f(child);
}

// An Encode result of zero or less counts as failure. The builders call this repeatedly on one
// buffer and rely on the records lining up one after another.
bool AppendRecord(ZnByteBuffer& payload, const CZnParamMessage& record) {
    return CZnParamMessage::Encode(record, payload, kStoreOrder) > 0;
}

// One record per alias of the file, with its values.
bool BuildDetailPayload(ZnByteBuffer& payload, const CZnKadFile& file) {
    bool any = false;
    bool ok = true;
    // The const_cast is there because the group getter is not const; passing false means the
    // file's groups are looked up and not created for the sake of a read.
    ForEachChild(const_cast<CZnKadFile&>(file).GetAliasGroup(false), [&](CZnObject* child) {
        auto* alias = DynamicDownCast<CZnKadFileAlias>(child);
        if (!alias || !ok)
            return;
        CZnParamMessage record;
        ok = AddParameters_FileInfo(record, *alias, kStoreOrder, true) && AppendRecord(payload, record);
        any = true;
    });
    // False covers both a failed record and a file without aliases. After a failure the payload
    // may already hold earlier records, so the caller has to drop it.
    return ok && any;
}

// {22 hash, 30 one contact record per source}.
bool BuildSourcePayload(ZnByteBuffer& payload, const CZnKadFile& file) {
    // The contact records are gathered in a buffer of their own because they travel as one binary
    // value: a file with three sources yields one outer record whose list holds three inner ones.
    ZnByteBuffer records;
    int32_t count = 0;
    bool ok = true;
    ForEachChild(const_cast<CZnKadFile&>(file).GetSourceGroup(false), [&](CZnObject* child) {
        auto* source = DynamicDownCast<CZnKadFileSource>(child);
        if (!source || !ok)
            return;
        CZnParamMessage record;
        ok = AddParameters_ContactInfo(record, source->GetContactInfo()) && AppendRecord(records, record);
        ++count;
    });
    // A source record with an empty list is not built, so the caller's payload stays untouched in
    // this case.
    if (!ok || count == 0)
        return false;
    CZnParamMessage message;
    message.SetParamUInt128(PARAM_FILE_HASH, file.fileHash);
    message.SetParamBinaryFromBuffer(PARAM_FILE_SOURCE_LIST, records);
    return AppendRecord(payload, message);
}

// {20 text, 21 id, the alias with its values} for every alias of every file of the keyword.
bool BuildKeywordPayload(ZnByteBuffer& payload, const CZnKadKeyword& keyword) {
    bool any = false;
    bool ok = true;
    ForEachChild(const_cast<CZnKadKeyword&>(keyword).GetFileGroup(false), [&](CZnObject* fileChild) {
        auto* file = DynamicDownCast<CZnKadFile>(fileChild);
        // A child that is no file, or an earlier failure, turns the inner walk into a walk over
        // nothing.
        ForEachChild(file && ok ? file->GetAliasGroup(false) : nullptr, [&](CZnObject* aliasChild) {
            auto* alias = DynamicDownCast<CZnKadFileAlias>(aliasChild);
            if (!alias || !ok)
                return;
            // The keyword's text and id are repeated in each record, so two files with two aliases
            // each give four records that can be read independently.
            CZnParamMessage record;
            record.SetParamString(PARAM_KEYWORD, keyword.keywordText);
            record.SetParamUInt128(PARAM_KEYWORD_ID, keyword.keywordId);
            ok = AddParameters_FileInfo(record, *alias, kStoreOrder, true) && AppendRecord(payload, record);
            any = true;
        });
    });
    return ok && any;
}

} // namespace

// Common end of the store paths. The payload is moved into the session, so the caller's buffer is
// spent afterwards. A null request means the store has no asking module, and the session keeps the
// options CreateSearchSession gave it.
bool CZnKadNetThread::StartStoreSession(int32_t slot, int32_t type, const UINT128& target, ZnByteBuffer&& payload,
                                        const CZnParamMessage* request) {
    std::unique_ptr<S> session(CreateSearchSession(type, target));
    // Payload and options must be in place before the session is started below.
    session->storePayload = std::move(payload);
    if (request)
        ExtractParameters_SearchSessionOptions(*session, *request);
    // Ownership leaves the unique_ptr before the outcome is known, so a null result is reported as
    // false and nothing is deleted here.
    return AddAndStartSearchSession(slot, session.release()) != nullptr;
}

// Returns false without creating a session when the keyword has no alias to store or a record
// fails to encode. The limit of the keyword manager is left to the caller to check.
bool CZnKadNetThread::StartSearchSession_StoreKeyword(const CZnKadKeyword& keyword) {
    ZnByteBuffer payload;
    if (!BuildKeywordPayload(payload, keyword))
        return false;
    return StartStoreSession(kManagerStoreKeywords, SEARCHTYPE_STORE_KEYWORD, keyword.keywordId, std::move(payload),
                             nullptr);
}

// The session is keyed by the file hash, and the caller chooses the manager slot it runs in.
bool CZnKadNetThread::StartSearchSession_StoreFileSource(int32_t slot, const CZnKadFile& file) {
    ZnByteBuffer payload;
    if (!BuildSourcePayload(payload, file))
        return false;
    return StartStoreSession(slot, SEARCHTYPE_STORE_FILE_SOURCE, file.fileHash, std::move(payload), nullptr);
}

// Takes a single alias, so the payload is exactly one record, unlike BuildDetailPayload, which
// writes one for each alias of a file.
bool CZnKadNetThread::StartSearchSession_StoreFileDetail(const CZnKadFileAlias& alias) {
    CZnParamMessage record;
    ZnByteBuffer payload;
    if (!AddParameters_FileInfo(record, alias, kStoreOrder, true) || !AppendRecord(payload, record))
        return false;
    return StartStoreSession(kManagerSearch, SEARCHTYPE_STORE_FILE_DETAIL, alias.fileHash, std::move(payload),
                             nullptr);
}

// ------------------------------------------------------------------ requests

namespace {
// Both request handlers return this 0 however far the body got, so the result tells the sender
// nothing; a refusal is reported by its own notification.
template <typename Body>
LRESULT GuardedStore(Body body) {
    try {
        body();
    } catch (CZnSimpleException* e) {
        ZnExceptionPtr owned(e);
        ZN_DEBUG_FLAG("store request without a required key");
    }
    return 0;
}
} // namespace

// Shared by the detail and source requests, with type choosing the check and the builder. The
// unique_ptr owns the message until this method returns, so the lambda may refer to it. A message
// of another class is dropped without a reply.
LRESULT CZnKadNetThread::OnStoreFileRequest(WPARAM wParam, int32_t type) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithFileGroup*>(body.get());
    if (!request)
        return 0;
    return GuardedStore([&] {
        // The limit is tested once for the whole request, before its first file, and not again
        // between files.
        if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearch])) {
            SendSearchSessionRefusedNotify(*request);
            return;
        }
        bool stop = false;
        ForEachChild(&request->GetFileGroup(), [&](CZnObject* child) {
            auto* file = DynamicDownCast<CZnKadFile>(child);
            if (!file || stop)
                return;
            // The builders return false for empty files as well as for failures. This test tells
            // the two apart beforehand: a file whose group is missing or empty is skipped and the
            // walk goes on.
            const bool hasValues = type == SEARCHTYPE_STORE_FILE_DETAIL
                                       ? file->GetAliasGroup(false) && !file->GetAliasGroup(false)->IsEmpty()
                                       : file->GetSourceGroup(false) && !file->GetSourceGroup(false)->IsEmpty();
            if (!hasValues)
                return;
            ZnByteBuffer payload;
            const bool built = type == SEARCHTYPE_STORE_FILE_DETAIL ? BuildDetailPayload(payload, *file)
                                                                     : BuildSourcePayload(payload, *file);
            // A failed build gives up the rest of the request but leaves started sessions alone:
            // if the second of three files fails, the first is still stored and the third is not
            // tried.
            if (!built) {
                stop = true;
                return;
            }
            // The request's options are applied to the session of each file. The result is not
            // looked at, so a session that does not start does not stop the walk.
            StartStoreSession(kManagerSearch, type, file->fileHash, std::move(payload), request);
        });
    });
}

LRESULT CZnKadNetThread::OnStoreFileDetailRequest(WPARAM wParam) {
    return OnStoreFileRequest(wParam, SEARCHTYPE_STORE_FILE_DETAIL);
}

LRESULT CZnKadNetThread::OnStoreFileSourceRequest(WPARAM wParam) {
    return OnStoreFileRequest(wParam, SEARCHTYPE_STORE_FILE_SOURCE);
}

LRESULT CZnKadNetThread::OnStoreKeywordRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithKeywordGroup*>(body.get());
    if (!request)
        return 0;
    return GuardedStore([&] {
        // Keyword stores run in a manager of their own, so its limit decides here, independently
        // of the file stores.
        if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerStoreKeywords])) {
            SendSearchSessionRefusedNotify(*request);
            return;
        }
        bool stop = false;
        ForEachChild(&request->GetKeywordGroup(), [&](CZnObject* child) {
            auto* keyword = DynamicDownCast<CZnKadKeyword>(child);
            if (!keyword || stop)
                return;
            // Keywords without files are passed over here so that they do not end the walk as a
            // failed build does.
            CZnKadFileGroup* files = keyword->GetFileGroup(false);
            if (!files || files->IsEmpty())
                return;
            ZnByteBuffer payload;
            if (!BuildKeywordPayload(payload, *keyword)) {
                stop = true;
                return;
            }
            StartStoreSession(kManagerStoreKeywords, SEARCHTYPE_STORE_KEYWORD, keyword->keywordId,
                              std::move(payload), request);
        });
    });
}

// ------------------------------------------------------------------ republication

void CZnKadNetThread::RunSearchSession_FinalRespondNet(S* session) {
    // The session keeps ownership of the result; the pointer is only borrowed for this call. The
    // search type decides which class is expected, and a result of a different class stores
    // nothing.
    CZnObject* result = session->finalResult.get();
    switch (session->searchType) {
    case SEARCHTYPE_FIND_FILE:
        // At the limit the store is skipped silently: no module asked for it, so there is no
        // request to send a refusal for.
        if (auto* keyword = DynamicDownCast<CZnKadKeyword>(result))
            if (!IsSessionManagerReachedLimit(m_sessionManagers[kManagerStoreKeywords]))
                StartSearchSession_StoreKeyword(*keyword);
        break;
    case SEARCHTYPE_FIND_FILE_SOURCE:
        if (auto* file = DynamicDownCast<CZnKadFile>(result))
            if (!IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearch]))
                StartSearchSession_StoreFileSource(kManagerSearch, *file);
        break;
    case SEARCHTYPE_FIND_FILE_DETAIL:
        if (auto* alias = DynamicDownCast<CZnKadFileAlias>(result)) {
            // The lookup does not create an alias, so a file unknown to the local index leaves
            // local null and only the found values are stored.
            CZnKadFileAlias* local = m_index.GetFileIndex().FindOrCreateFileAliasOf(*alias, false);
            if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearch]))
                break;
            // The merge goes into a temporary, so what the search found is not written into the
            // local index. Local values go in first, after being loaded from the cache file in
            // case the alias was idle, and the found ones are merged on top. The record is encoded
            // inside the store call, so the temporary may end with this block.
            CZnKadFileAlias fresh;
            if (local) {
                m_index.GetCache().LoadFromCache_FileAlias(*local);
                fresh.MergeFrom(*local, true, true);
            }
            fresh.MergeFrom(*alias, true, true);
            StartSearchSession_StoreFileDetail(fresh);
        }
        break;
    default: break;
    }
}
