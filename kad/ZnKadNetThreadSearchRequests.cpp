// Searches that other modules ask for (keyword, detail and source searches), and
// what their sessions send back: result reports, keyword-search progress and the
// final notify, each routed to the requester's window or thread by its options.
#include <algorithm>
#include <memory>

#include "core/ZnDebugFlags.h"
#include "core/ZnSimpleException.h"
#include "core/ZnVariant.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnReplyRouting.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnParamMessageWithFile.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Clock.h"
#include "platform/Window.h"

using namespace platform;
using S = CZnKadSession_Search;

namespace {

// Runs a request handler's body; a request missing a required key is dropped.
template <typename Body>
LRESULT Guarded(Body body) {
    // The body keeps its session and results in smart pointers, so an exception half way frees
    // them. The exception is thrown as a pointer and needs an owner in the handler. The result is
    // 0 either way, so the caller cannot tell a dropped request from an accepted one.
    try {
        body();
    } catch (CZnSimpleException* e) {
        ZnExceptionPtr owned(e);
        ZN_DEBUG_FLAG("search request without a required key");
    }
    return 0;
}

// Moves a child group out of one result object into another.
template <typename Group>
bool MoveGroup(CZnContainerObject& from, CZnContainerObject& to, Group* group) {
    // A null or empty group gives false, and the report functions then send nothing and leave
    // newResults set. Otherwise the group changes owner without being copied; it must leave its
    // old parent before it joins the new one.
    if (!group || group->IsEmpty())
        return false;
    from.RemoveChild(group);
    to.AddChild(group);
    return true;
}

} // namespace

// The flags decide which other keys the request must carry: a window option needs the reply
// window, a thread option the reply thread, either of them the cookie, and a notify option the
// message id. A required key that is absent throws, and Guarded then drops the request together
// with its unstarted session.
int32_t CZnKadNetThread::ExtractParameters_SearchSessionOptions(S& session, const CZnParamMessage& request) {
    const int32_t options = int32_t(request.GetParamUInt(PARAM_SEARCH_FLAGS));
    session.searchOptions = options;
    if (options & S::kWindowOptions)
        session.replyWindow = request.GetParamUInt64(PARAM_REPLY_WINDOW, true);
    if (options & S::kThreadOptions)
        session.replyThread = request.GetParamUInt(PARAM_REPLY_THREAD, true);
    if (options & (S::kWindowOptions | S::kThreadOptions))
        session.cookie = request.GetParamUInt(PARAM_COOKIE, true);
    if (options & S::kNotifyOptions)
        session.finalNotifyId = request.GetParamUInt(PARAM_FINAL_NOTIFY_ID, true);
    return 1;
}

// Used when no session is created, so the reply address, cookie and message id are read straight
// from the request. Window and thread are handled separately: a request with both notify options
// gets two messages, each with its own body. Without a notify option the refusal is silent.
int32_t CZnKadNetThread::SendSearchSessionRefusedNotify(const CZnParamMessage& request) {
    const int32_t options = int32_t(request.GetParamUInt(PARAM_SEARCH_FLAGS));
    const auto notify = [&](int32_t addressKey) {
        // Both values are read before anything is built or posted, so a request lacking one of
        // them throws without sending half a reply.
        const uint32_t cookie = request.GetParamUInt(PARAM_COOKIE, true);
        const uint32_t notifyId = request.GetParamUInt(PARAM_FINAL_NOTIFY_ID, true);
        CZnParamMessage address;
        if (addressKey == PARAM_REPLY_WINDOW)
            address.SetParam(PARAM_REPLY_WINDOW, request.GetParam(PARAM_REPLY_WINDOW, true));
        else
            address.SetParamUInt(PARAM_REPLY_THREAD, request.GetParamUInt(PARAM_REPLY_THREAD, true));
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamUInt(PARAM_COOKIE, cookie);
        PostMessageToReplyAddress(body.release(), address, notifyId);
    };
    if (options & S::OPTION_NOTIFY_WINDOW)
        notify(PARAM_REPLY_WINDOW);
    if (options & S::OPTION_NOTIFY_THREAD)
        notify(PARAM_REPLY_THREAD);
    return 1;
}

// Common way out for progress, results and the final notify. It takes the message in any case;
// when it returns 0 early, the message is destroyed with its contents. A zero cookie means that
// the requester could not match the answer, so nothing is sent.
int32_t CZnKadNetThread::SendSearchSessionResponseParamMessage(S& session, uint32_t messageId,
                                                               std::unique_ptr<CZnParamMessage> message) {
    if (!message || session.cookie == 0)
        return 0;
    CZnParamMessage address;
    // The window has priority: if a window option is set and that window no longer exists, the
    // message is dropped even when a thread option is set as well.
    if (session.searchOptions & S::kWindowOptions) {
        if (!IsWindow(HWND(session.replyWindow)))
            return 0;
        CZnVariant window;
        window.SetUInt64(session.replyWindow);
        address.SetParam(PARAM_REPLY_WINDOW, window);
    } else if (session.searchOptions & S::kThreadOptions) {
        address.SetParamUInt(PARAM_REPLY_THREAD, session.replyThread);
    } else {
        return 0;
    }
    message->SetParamUInt(PARAM_COOKIE, session.cookie);
    return PostMessageToReplyAddress(message.release(), address, messageId) ? 1 : 0;
}

// ------------------------------------------------------------------ requests

LRESULT CZnKadNetThread::OnSearchFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeProtocolMessage(wParam);
    if (!request)
        return 0;
    return Guarded([&] {
        const std::u16string text = request->GetParamString(PARAM_SEARCH_TEXT, true);
        const std::u16string keyword = request->GetParamString(PARAM_KEYWORD, true);
        const UINT128 keywordId = request->GetParamUInt128(PARAM_KEYWORD_ID);
        std::unique_ptr<S> session(CreateSearchSession(SEARCHTYPE_FIND_FILE, keywordId));
        // The whole search text goes into the session, where it is used for the local index query
        // and repeated in each result report. The keyword and its id go into the results instead,
        // and the id is also the target of the lookup.
        session->targetKeyword = text;
        ExtractParameters_SearchSessionOptions(*session, *request);
        // Two objects of the same identity are needed because their contents part ways: the
        // report's files are moved out with each report, while the final one gathers files for the
        // merge into the index at the end.
        for (std::unique_ptr<CZnObject>* result : {&session->reportResult, &session->finalResult}) {
            auto made = std::make_unique<CZnKadKeyword>();
            made->keywordId = keywordId;
            made->keywordText = keyword;
            *result = std::move(made);
        }
        AddAndStartSearchSession(kManagerUserSearch, session.release());
    });
}

LRESULT CZnKadNetThread::OnSearchFileDetailRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeProtocolMessage(wParam);
    if (!request)
        return 0;
    return Guarded([&] {
        // The limit is tested before the search keys are read and before a session exists, so a
        // refusal costs only the notify. The test uses the same manager slot that the session
        // would be added to below.
        if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearchDetail])) {
            SendSearchSessionRefusedNotify(*request);
            return;
        }
        const UINT128 hash = request->GetParamUInt128(PARAM_FILE_HASH);
        const std::u16string name = request->GetParamString(PARAM_NAME, true);
        const std::u16string owner = request->GetParamString(PARAM_OWNER_NAME, true);
        const int32_t kind = int32_t(request->GetParamUInt(PARAM_FILE_KIND, true));
        std::unique_ptr<S> session(CreateSearchSession(SEARCHTYPE_FIND_FILE_DETAIL, hash));
        session->fileName = name;
        session->ownerName = owner;
        ExtractParameters_SearchSessionOptions(*session, *request);
        // These four fields identify the file twice over: the local lookup uses this alias as its
        // key, and each report copies them into the outgoing alias.
        auto report = std::make_unique<CZnKadFileAlias>();
        report->fileHash = hash;
        report->fileType = kind;
        report->fileName = name;
        report->ownerName = owner;
        auto final = std::make_unique<CZnKadFileAlias>();
        final->MergeFrom(*report, true, true);
        session->reportResult = std::move(report);
        session->finalResult = std::move(final);
        // AddAndStartSearchSession runs the session at once, and that run can already reach the
        // local lookup. Options and both results must therefore be in place before this call.
        AddAndStartSearchSession(kManagerSearchDetail, session.release());
    });
}

LRESULT CZnKadNetThread::OnSearchFileSourceRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeProtocolMessage(wParam);
    if (!request)
        return 0;
    return Guarded([&] {
        if (IsSessionManagerReachedLimit(m_sessionManagers[kManagerSearchSource])) {
            SendSearchSessionRefusedNotify(*request);
            return;
        }
        const UINT128 hash = request->GetParamUInt128(PARAM_FILE_HASH);
        std::unique_ptr<S> session(CreateSearchSession(SEARCHTYPE_FIND_FILE_SOURCE, hash));
        ExtractParameters_SearchSessionOptions(*session, *request);
        // As with keywords, the report file gives up its source group with each report and the
        // final file keeps its own. The hash set here is what the local lookup and the index merge
        // search by.
        for (std::unique_ptr<CZnObject>* result : {&session->reportResult, &session->finalResult}) {
            auto made = std::make_unique<CZnKadFile>();
            made->fileHash = hash;
            *result = std::move(made);
        }
        AddAndStartSearchSession(kManagerSearchSource, session.release());
    });
}

// ------------------------------------------------------------------ reports

bool CZnKadNetThread::CheckReportSearchProgress(S* session) {
    if (session->searchType != SEARCHTYPE_FIND_FILE)
        return false;
    return CheckReportSearchProgress_FindFile(session);
}

// Progress goes to a window only, needs its own option bit and is sent only when the percentage
// has changed.
bool CZnKadNetThread::CheckReportSearchProgress_FindFile(S* session) {
    if (!(session->searchOptions & S::OPTION_WINDOW_PROGRESS) || !IsWindow(HWND(session->replyWindow)))
        return false;
    // The find phase fills the first 50 percent and each later state adds 50, cut off at 100. With
    // a minimum of 10 s, 4000 ms into the phase gives (4000 * 50 / 10) / 1000 = 20, and from 10 s
    // on it stays at 50. The next state gives 1 * 50 = 50 and the one after it 100.
    int64_t progress = int64_t(session->searchState - SEARCHSTATE_FIND_NODE_PROCESSING) * 50;
    if (session->searchState == SEARCHSTATE_FIND_NODE_PROCESSING) {
        const int64_t elapsed = TickElapsed(GetTickCount(), session->stateChangeTick);
        // A minimum of zero would divide by zero in the next line, so it is raised to one second.
        const int64_t minimum = std::max(session->findNodeMinimum, 1);
        progress += elapsed < minimum * 1000 ? (elapsed * 50 / minimum) / 1000 : 50;
    }
    progress = std::clamp<int64_t>(progress, 0, 100);
    // Repeated values are suppressed, so the 50 of the finished find phase is not sent again after
    // the same 50 during the phase. The last state is exempt, so the requester hears of the end
    // even if 100 was sent before.
    if (progress == session->lastProgress && session->searchState != SEARCHSTATE_FINALIZE_FINISHED)
        return false;
    session->lastProgress = int32_t(progress);
    auto message = std::make_unique<CZnParamMessage>();
    message->SetParamUInt(PARAM_SEARCH_PROGRESS, uint32_t(progress));
    message->SetParamUInt(PARAM_SEARCH_STATE, uint32_t(session->searchState));
    return SendSearchSessionResponseParamMessage(*session, MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST,
                                                 std::move(message)) != 0;
}

// Dispatches by type only when something new has arrived since the last report. Node searches and
// stores have no result report and get false.
bool CZnKadNetThread::CheckReportSearchResult(S* session) {
    if (!session->newResults)
        return false;
    switch (session->searchType) {
    case SEARCHTYPE_FIND_FILE: return CheckReportSearchResult_FindFile(session);
    case SEARCHTYPE_FIND_FILE_SOURCE: return CheckReportSearchResult_FindFileSource(session);
    case SEARCHTYPE_FIND_FILE_DETAIL: return CheckReportSearchResult_FindFileDetail(session);
    default: return false;
    }
}

namespace {
// Asked before a group is moved into a message, because a group moved out of the report result is
// not put back. The callers test newResults first, so the debug flag is raised only when there are
// results to lose.
bool HasReportRoute(const S& session) {
    if (session.searchOptions & (S::kWindowOptions | S::kThreadOptions))
        return true;
    ZN_DEBUG_FLAG("search session with results and nowhere to report them");
    return false;
}
} // namespace

bool CZnKadNetThread::CheckReportSearchResult_FindFile(S* session) {
    auto* keyword = DynamicDownCast<CZnKadKeyword>(session->reportResult.get());
    if (!session->newResults || session->searchType != SEARCHTYPE_FIND_FILE || !HasReportRoute(*session) || !keyword)
        return false;
    auto body = std::make_unique<CZnParamMessageWithKeyword>();
    body->GetKeyword().keywordId = keyword->keywordId;
    body->GetKeyword().keywordText = keyword->keywordText;
    // The keyword object stays with the session and only its file group leaves, so the next report
    // carries just what has been found since this one. The id and text were copied above for the
    // same reason.
    if (!MoveGroup(*keyword, body->GetKeyword(), keyword->GetFileGroup(false)))
        return false;
    body->SetParamString(PARAM_SEARCH_TEXT, session->targetKeyword);
    // Cleared only after the group has moved, and before the send. The files now belong to the
    // message, so a failed send is not repeated.
    session->newResults = 0;
    return SendSearchSessionResponseParamMessage(*session, MSG_REPORT_SEARCH_FILE_RESULT_REQUEST, std::move(body));
}

bool CZnKadNetThread::CheckReportSearchResult_FindFileDetail(S* session) {
    auto* alias = DynamicDownCast<CZnKadFileAlias>(session->reportResult.get());
    if (!session->newResults || session->searchType != SEARCHTYPE_FIND_FILE_DETAIL || !HasReportRoute(*session) ||
        !alias)
        return false;
    auto body = std::make_unique<CZnParamMessageWithFileAlias>();
    CZnKadFileAlias& out = body->GetFileAlias();
    // The identity is copied, not moved, since the session's alias needs it for later reports.
    // Only the attribute group changes hands.
    out.fileHash = alias->fileHash;
    out.fileType = alias->fileType;
    out.fileName = alias->fileName;
    out.ownerName = alias->ownerName;
    if (!MoveGroup(*alias, out, alias->GetAttributeGroup(false)))
        return false;
    session->newResults = 0;
    return SendSearchSessionResponseParamMessage(*session, MSG_REPORT_SEARCH_FILE_DETAIL_RESULT_REQUEST,
                                                 std::move(body));
}

bool CZnKadNetThread::CheckReportSearchResult_FindFileSource(S* session) {
    auto* file = DynamicDownCast<CZnKadFile>(session->reportResult.get());
    if (!session->newResults || session->searchType != SEARCHTYPE_FIND_FILE_SOURCE || !HasReportRoute(*session) ||
        !file || file->sourceCount == 0)
        return false;
    auto body = std::make_unique<CZnParamMessageWithFile>();
    body->GetFile().fileHash = file->fileHash;
    // The count is copied while the group still belongs to the session's file. A count of zero has
    // already ended the function above, before any message was built.
    body->GetFile().sourceCount = file->sourceCount;
    if (!MoveGroup(*file, body->GetFile(), file->GetSourceGroup(false)))
        return false;
    session->newResults = 0;
    return SendSearchSessionResponseParamMessage(*session, MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST,
                                                 std::move(body));
}

// Called once the last progress and results have been posted. The message id was chosen by the
// requester and arrives with the cookie and the session's state; an id of zero is treated as
// absent and sends nothing.
bool CZnKadNetThread::CheckSendFinalNotify(S* session) {
    if (!(session->searchOptions & S::kNotifyOptions))
        return false;
    if (session->finalNotifyId == 0) {
        ZN_DEBUG_FLAG("search session asks for a final notify without its id");
        return false;
    }
    auto message = std::make_unique<CZnParamMessage>();
    message->SetParamUInt(PARAM_SEARCH_STATE, uint32_t(session->searchState));
    return SendSearchSessionResponseParamMessage(*session, session->finalNotifyId, std::move(message)) != 0;
}
