// What the Kad thread sends back while and when a file's Kad sessions run: the
// details and sources they find, and the final notify that ends each of them;
// and the user's request to search the details of files again.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactInfoList.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "kad/ZnParamMessageWithFile.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtKadAliasUpkeep.h"

using namespace platform;

namespace {

// A detail search is asked for again by the user at most this often.
constexpr int64_t kRefreshInterval = 60;

} // namespace

LRESULT CZnFileTransceiverThread::OnKadSessionEndNotify(UINT message, WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    if (!body)
        return 0;
    int32_t kind = 0;
    switch (int32_t(message)) {
    case MSG_SEARCH_FILE_DETAIL_RESPONSE: kind = KAD_SESSION_SEARCH_DETAIL; break;
    case MSG_SEARCH_FILE_SOURCE_RESPONSE: kind = KAD_SESSION_SEARCH_SOURCE; break;
    case MSG_STORE_KEYWORD_RESPONSE: kind = KAD_SESSION_STORE_KEYWORD; break;
    case MSG_STORE_FILE_SOURCE_RESPONSE: kind = KAD_SESSION_STORE_SOURCE; break;
    case MSG_STORE_FILE_DETAIL_RESPONSE: kind = KAD_SESSION_STORE_DETAIL; break;
    default: return 0;
    }
    CZnFtBaseFile* file = FindFileByIndex(body->GetParamUInt(PARAM_COOKIE));
    if (!file)
        return 0; // the file went while its session ran
    if (file->currentSessionCounts[kind] <= 0) {
        ZN_DEBUG_FLAG("final notify of a Kad session that was not running");
        return 0;
    }
    // A session's notify carries its end state; a request refused as a whole (the
    // Kad thread's sessions are at their limit) is answered once, without one, for
    // all the sessions it would have started.
    if (body->HasParam(PARAM_SEARCH_STATE))
        --file->currentSessionCounts[kind];
    else
        file->currentSessionCounts[kind] = 0;
    return 0;
}

LRESULT CZnFileTransceiverThread::OnReportSearchFileDetailResultRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* report = dynamic_cast<CZnParamMessageWithFileAlias*>(body.get());
    if (!report)
        return 0;
    CZnFtBaseFile* file = FindFileByIndex(report->GetParamUInt(PARAM_COOKIE));
    if (!file) {
        ZN_DEBUG_FLAG("detail report for a file that is gone");
        return 0;
    }
    const CZnKadFileAlias& found = report->GetFileAlias();
    if (!(found.fileHash == file->fileHash) || found.ownerName != file->ownerName || found.fileName != file->fileName) {
        ZN_DEBUG_FLAG("detail report of another channel");
        return 0;
    }
    CZnKadFileAlias* alias = GetFileAlias(file);
    if (!alias)
        return 0;
    MergeLearnedAlias(*file, *alias, found);
    ++file->detailResults;
    ++file->searchDetailResults;
    file->lastDetailResultTime = Time64();
    return 0;
}

LRESULT CZnFileTransceiverThread::OnReportSearchFileSourceResultRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* report = dynamic_cast<CZnParamMessageWithFile*>(body.get());
    if (!report)
        return 0;
    CZnFtBaseFile* file = FindFileByIndex(report->GetParamUInt(PARAM_COOKIE));
    if (!file) {
        ZN_DEBUG_FLAG("source report for a file that is gone");
        return 0;
    }
    CZnKadFile& found = report->GetFile();
    if (!(found.fileHash == file->fileHash)) {
        ZN_DEBUG_FLAG("source report of another channel");
        return 0;
    }
    if (!found.GetSourceGroup(false)) {
        ZN_DEBUG_FLAG("source report without sources");
        return 0;
    }
    file->currentRoundSources =
        std::max(file->currentRoundSources, int32_t(std::min<uint32_t>(found.sourceCount, INT32_MAX)));
    auto peers = std::make_unique<CZnParamMessageWithContactList>();
    // In this request the hash key carries the file's number.
    peers->SetParamUInt(PARAM_FILE_HASH, file->GetObjectIndex());
    CollectPeerSources(found, peers->GetContacts());
    if (!peers->GetContacts().IsEmpty())
        CZnCustomThread::PostParamMessage(this, MSG_INSERT_PEER_LIST_REQUEST, peers.release());
    return 0;
}

int32_t CZnFileTransceiverThread::CollectPeerSources(const CZnKadFile& found, ZnKadContactInfoList& peers) {
    UINT128 self;
    {
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForReading();
        self = profile.GetLocalContact().contactId;
    }
    int32_t count = 0;
    auto* sources =
        DynamicDownCast<CZnKadFileSourceGroup>(found.FindFirstChild(CZnKadFileSourceGroup::GetThisClass(), true));
    for (CZnObject* child = sources ? sources->GetFirstChild() : nullptr; child; child = sources->GetNextChild(child)) {
        auto* source = DynamicDownCast<CZnKadContact>(child);
        // This node finds itself among the sources it stored: it is no peer of its own.
        if (source && !(source->GetContactInfo().contactId == self)) {
            peers.AddTail(source->GetContactInfo());
            ++count;
        }
    }
    return count;
}

LRESULT CZnFileTransceiverThread::OnRefreshFileDetailRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithArray*>(body.get());
    if (!request || !IsKadNetworkReady())
        return 0;
    for (int32_t number : request->GetArray()) {
        CZnFtBaseFile* file = FindFileByIndex(uint32_t(number));
        if (file && file->currentSessionCounts[KAD_SESSION_SEARCH_DETAIL] <= 0 &&
            (file->searchDetailStats.count == 0 || HasSecondsElapsed(file->searchDetailStats.lastTime, kRefreshInterval)))
            StartKadSession_SearchFileDetail(file);
    }
    return 0;
}
