// What a search session does with this node's own index: looks it up before it
// asks the network (option 0x2), and merges what it found into it at the end
// (option 0x400).
#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageList.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"

using S = CZnKadSession_Search;

namespace {

// The next sibling is fetched before f runs, so f may detach or delete the child it is given. A
// null parent simply yields no calls; callers rely on that for absent groups and to skip a whole
// walk by passing nullptr. The walk has no early exit, so a callback that wants to stop must keep
// its own flag.
template <typename F>
void ForEachChild(CZnContainerObject* parent, F f) {
    if (!parent)
        return;
    CZnObject* next = nullptr;
    for (CZnObject* child = parent->GetFirstChild(); child; child = next) {
        next = parent->GetNextChild(child);
        f(child);
    }
}

} // namespace

// Runs in the find-node request state, before any contact is picked. Only the three file searches
// have something to look up here; node searches and stores fall through to the default and leave
// their results as they are.
void CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest_SearchLocal(S* session) {
    switch (session->searchType) {
    case SEARCHTYPE_FIND_FILE: RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFile(session); break;
    case SEARCHTYPE_FIND_FILE_DETAIL:
        RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileDetail(session);
        break;
    case SEARCHTYPE_FIND_FILE_SOURCE:
        RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileSource(session);
        break;
    default: break;
    }
}

// Every hit is merged into two separate results: reportResult, whose file group is moved out with
// each report, and finalResult, which keeps everything until the session ends. Both must be
// keywords, so a session with either one absent or of another type is left without local results.
void CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFile(S* session) {
    auto* report = DynamicDownCast<CZnKadKeyword>(session->reportResult.get());
    auto* final = DynamicDownCast<CZnKadKeyword>(session->finalResult.get());
    if (!report || !final) {
        ZN_DEBUG_FLAG("keyword search without keyword results");
        return;
    }
    ZnParamMessageList results;
    {
        // The profile's read lock covers only the index query. Decoding and merging work on the
        // filled list after the lock is gone.
        auto lock = GetAppProfile().LockForReading();
        m_index.SearchFileByKeyword(results, session->targetObjectId, session->targetKeyword,
                                    int32_t(kLocalSearchResults));
    }
    for (const CZnParamMessage& record : results) {
        CZnKadFileAlias found;
        ExtractParameters_FileAlias(found, record, false);
        // The attributes come as one encoded binary value and are optional; a record without them
        // still counts as a found file.
        if (record.HasParam(PARAM_ALIAS_ATTRIBUTES)) {
            ZnByteBuffer bytes = record.GetParamBinary(PARAM_ALIAS_ATTRIBUTES);
            ExtractFromBuffer_FileAttributes(found, bytes, nullptr);
        }
        // The limit has to be applied before the two merges, so that both results receive the
        // limited attributes.
        found.LimitAttributeTTL();
        // If the report result refuses the alias, the record is skipped for both results. A
        // refusal by the final result alone does not matter here: newResults is still set and the
        // hit is reported.
        CZnKadFileAlias* first = report->GetFileGroup(true)->FindOrCreateFileAliasOf(found, true);
        if (!first)
            continue;
        first->MergeFrom(found, false, true);
        if (CZnKadFileAlias* second = final->GetFileGroup(true)->FindOrCreateFileAliasOf(found, true))
            second->MergeFrom(found, false, true);
        session->newResults = 1;
    }
}

void CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileDetail(S* session) {
    auto* report = DynamicDownCast<CZnKadFileAlias>(session->reportResult.get());
    if (!report) {
        ZN_DEBUG_FLAG("detail search without an alias result");
        return;
    }
    // The report alias, filled from the request, is the lookup key. Passing false means an unknown
    // file is not added to the index just because someone searched for it.
    CZnKadFileAlias* local = m_index.GetFileIndex().FindOrCreateFileAliasOf(*report, false);
    if (!local)
        return;
    // The cache is read into the indexed alias before the merges, so whatever it adds reaches both
    // results.
    m_index.GetCache().LoadFromCache_FileAlias(*local);
    report->MergeFrom(*local, false, true);
    if (auto* final = DynamicDownCast<CZnKadFileAlias>(session->finalResult.get()))
        final->MergeFrom(*local, false, true);
    session->newResults = 1;
}

// Only the report result is required; the final one is filled when it is there. newResults is set
// per source found, so a known file without sources triggers no report.
void CZnKadNetThread::RunSearchSession_SearchStateFindNodeRequest_SearchLocal_FindFileSource(S* session) {
    auto* report = DynamicDownCast<CZnKadFile>(session->reportResult.get());
    if (!report) {
        ZN_DEBUG_FLAG("source search without a file result");
        return;
    }
    CZnKadFile* local = m_index.GetFileIndex().FindOrCreateFile(report->fileHash, false);
    if (!local)
        return;
    auto* final = DynamicDownCast<CZnKadFile>(session->finalResult.get());
    ForEachChild(local->GetSourceGroup(false), [&](CZnObject* child) {
        if (auto* source = DynamicDownCast<CZnKadFileSource>(child)) {
            report->AddFileSource(source->GetContactInfo());
            if (final)
                final->AddFileSource(source->GetContactInfo());
            session->newResults = 1;
        }
    });
}

void CZnKadNetThread::RunSearchSession_FinalRespond(S* session) {
    // The two options are independent bits: a session may have both, and then the local merge runs
    // first.
    if (session->searchOptions & S::OPTION_RESPOND_LOCAL)
        RunSearchSession_FinalRespondLocal(session);
    if (session->searchOptions & S::OPTION_RESPOND_NET)
        RunSearchSession_FinalRespondNet(session);
}

// Works from finalResult, because reportResult loses its groups with each report. In all three
// branches an empty result returns before the index is asked to create an entry, so a fruitless
// search leaves no empty keyword, file or alias behind.
void CZnKadNetThread::RunSearchSession_FinalRespondLocal(S* session) {
    CZnObject* result = session->finalResult.get();
    if (session->searchType == SEARCHTYPE_FIND_FILE) {
        auto* keyword = DynamicDownCast<CZnKadKeyword>(result);
        CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(false) : nullptr;
        if (!files || files->IsEmpty())
            return;
        CZnKadKeyword* local =
            m_index.GetKeywordIndex().FindOrCreateKeyword(keyword->keywordId, keyword->keywordText, true);
        if (!local)
            return;
        // ForEachChild cannot be broken off, so this flag does it: once the index refuses an
        // alias, the inner callback returns at once and later files are given a null group.
        // Aliases merged before that point stay in the index.
        bool stop = false;
        ForEachChild(files, [&](CZnObject* fileChild) {
            auto* file = DynamicDownCast<CZnKadFile>(fileChild);
            ForEachChild(file && !stop ? file->GetAliasGroup(false) : nullptr, [&](CZnObject* aliasChild) {
                auto* alias = DynamicDownCast<CZnKadFileAlias>(aliasChild);
                if (!alias || stop)
                    return;
                CZnKadFileAlias* stored = local->GetFileGroup(true)->FindOrCreateFileAliasOf(*alias, true);
                if (!stored) {
                    stop = true;
                    return;
                }
                // Order matters: the stored alias is first completed from the cache, then merged
                // with the new data, and only then are the keyword and alias mappings updated from
                // it.
                m_index.GetCache().LoadFromCache_FileAlias(*stored);
                stored->MergeFrom(*alias, false, true);
                m_index.MapFileKeyword(*stored, keyword->keywordId);
                m_index.UpdateFileAliasMapping(*stored, 1);
            });
        });
    } else if (session->searchType == SEARCHTYPE_FIND_FILE_SOURCE) {
        auto* file = DynamicDownCast<CZnKadFile>(result);
        CZnKadFileSourceGroup* sources = file ? file->GetSourceGroup(false) : nullptr;
        if (!sources || sources->IsEmpty())
            return;
        CZnKadFile* local = m_index.GetFileIndex().FindOrCreateFile(file->fileHash, true);
        // When the index gave no file, the walk gets a null parent and nothing is added.
        ForEachChild(local ? sources : nullptr, [&](CZnObject* child) {
            if (auto* source = DynamicDownCast<CZnKadFileSource>(child))
                local->AddFileSource(source->GetContactInfo());
        });
    } else if (session->searchType == SEARCHTYPE_FIND_FILE_DETAIL) {
        auto* alias = DynamicDownCast<CZnKadFileAlias>(result);
        if (!alias || !alias->HasAttributes())
            return;
        CZnKadFileAlias* local = m_index.GetFileIndex().FindOrCreateFileAliasOf(*alias, true);
        if (!local)
            return;
        m_index.GetCache().LoadFromCache_FileAlias(*local);
        local->MergeFrom(*alias, false, true);
        m_index.UpdateFileAliasMapping(*local, 0);
    }
}
