/*
 * Turns text commands from standard input into node lookups, keyword stores and keyword searches,
 * and prints a result line as each one finishes. The reader thread posts lines to a reply thread,
 * which gives a command a cookie and either posts a request to the Kad thread or queues a find
 * order for it to take. The Kad thread then records the session's progress under that cookie, in a
 * map guarded by the lock; the pending map needs no lock because only the reply thread uses it.
 * The final notify joins the two entries, erases both and prints.
 */
#include "kad/tests/node/KadTestNodeHarness.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "kad/ZnParamMessageWithKeywordGroup.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

using namespace platform;
using S = CZnKadSession_Search;

namespace kadnode {

namespace {

constexpr UINT kCommandMessage = WM_USER + 0x3100;
constexpr UINT kStoreNotify = WM_USER + 0x3102;
constexpr UINT kSearchNotify = WM_USER + 0x3103;
constexpr int32_t kReplyOptions = S::OPTION_THREAD | S::OPTION_NOTIFY_THREAD;
// A listed registration state, so that searches hand the alias out.
constexpr int32_t kListedStatus = 4;
constexpr int32_t kChannelType = 1;

// The cast truncates toward zero, so 1.9 ms counts as 1.
int64_t MsBetween(SteadyTime from, SteadyTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::u16string Wide(const std::string& text) {
    std::u16string out;
    Utf8ToWide(text, out);
    return out;
}

std::string Narrow(std::u16string_view text) {
    std::string out;
    WideToUtf8(text, out);
    return out;
}

// The thread id and cookie written here tie everything together: IsOurs compares them on the
// session, and the report and final notify handlers look up their pending entry by the cookie.
void SetReplyKeys(CZnParamMessage& request, uint32_t replyThread, uint32_t cookie, UINT notify) {
    request.SetParamUInt(PARAM_SEARCH_FLAGS, uint32_t(kReplyOptions));
    request.SetParamUInt(PARAM_REPLY_THREAD, replyThread);
    request.SetParamUInt(PARAM_COOKIE, cookie);
    request.SetParamUInt(PARAM_FINAL_NOTIFY_ID, notify);
}

} // namespace

void Say(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Text and newline go out in one call under the lock, so lines from different threads cannot
    // mix. The flush matters when stdout is a pipe, where a buffered line would not reach a
    // waiting reader.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

UINT128 ParseId(const std::string& hex) {
    // Any length but 32 gives the default id. The first 16 digits are the high half: fifteen zeros
    // and a 1, then fifteen zeros and a 2, parse to high 1 and low 2.
    if (hex.size() != 32)
        return UINT128();
    uint64_t high = std::strtoull(hex.substr(0, 16).c_str(), nullptr, 16);
    uint64_t low = std::strtoull(hex.substr(16, 16).c_str(), nullptr, 16);
    return UINT128(high, low);
}

Harness& Harness::Get() {
    static Harness* harness = new Harness; // lives until the process ends, as its threads do
    return *harness;
}

void Harness::Start(uint32_t kadThreadId) {
    // Set before either thread exists, so OnCommand can read it on the reply thread without a
    // lock.
    m_kadThreadId = kadThreadId;
    std::promise<uint32_t> started;
    std::future<uint32_t> replyThread = started.get_future();
    std::thread([this, &started] {
        MSG msg;
        PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE); // makes this thread's queue
        // Published only once the queue exists, because posting to a thread without a queue fails.
        started.set_value(GetCurrentThreadId());
        RunReplyThread();
    }).detach();
    // Waits for the id before the reader starts, since ReadInput posts to it from its first line
    // on.
    m_replyThreadId = replyThread.get();
    std::thread([this] { ReadInput(); }).detach();
}

void Harness::ReadInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // The raw pointer travels in the message. A successful post hands ownership to the reply
        // thread, which wraps it in a unique_ptr; after a failed post it still belongs here.
        auto* text = new std::string(line);
        if (!PostThreadMessageW(m_replyThreadId, kCommandMessage, 0, LPARAM(text)))
            delete text;
    }
}

void Harness::RunReplyThread() {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error, so the comparison with zero ends the
    // loop on both.
    while (GetMessageW(&msg, 0, 0, 0) > 0) {
        switch (msg.message) {
        case kCommandMessage: {
            std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(msg.lParam));
            OnCommand(*text);
            break;
        }
        case MSG_REPORT_SEARCH_FILE_RESULT_REQUEST: OnReport(msg.wParam, 0); break;
        case kFindNotify:
        case kStoreNotify:
        case kSearchNotify: OnFinalNotify(msg.wParam); break;
        case MSG_REPORT_SEARCH_FILE_DETAIL_RESULT_REQUEST:
        case MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST:
        case MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST: TakeProtocolMessage(msg.wParam); break; // not asked for
        default: break;
        }
    }
}

// Words are split at white space, so a keyword or name is a single word and anything after the
// third is ignored. A line with fewer than two words is dropped without output.
void Harness::OnCommand(const std::string& line) {
    std::istringstream words(line);
    std::string verb, subject, name;
    words >> verb >> subject >> name;
    if (subject.empty())
        return;
    // Numbering starts at 1 because IsOurs takes a zero cookie to mean a session that is not the
    // harness's. A rejected command uses up its number too.
    const uint32_t cookie = m_nextCookie++;
    if (verb == "find") {
        const UINT128 target = ParseId(subject);
        // The subject is formatted back from the parsed id, so the result line shows the id that
        // was looked up rather than the text typed.
        m_pending[cookie] = Pending{verb, target.FormatAnsi(), {}, {}, false};
        std::lock_guard<std::mutex> guard(m_lock);
        m_findOrders.push_back({cookie, target});
        return;
    }
    UINT128 keywordId;
    const std::u16string keyword = Wide(subject);
    // A known verb whose keyword yields no id is reported in the same way as an unknown verb.
    if ((verb != "store" && verb != "search") || !ComputeKeywordId(keywordId, keyword)) {
        Say("unknown command: " + line);
        return;
    }
    m_pending[cookie] = Pending{verb, subject, {}, {}, false};
    if (verb == "search") {
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamString(PARAM_SEARCH_TEXT, keyword);
        request->SetParamString(PARAM_KEYWORD, keyword);
        request->SetParamUInt128(PARAM_KEYWORD_ID, keywordId);
        SetReplyKeys(*request, m_replyThreadId, cookie, kSearchNotify);
        PostProtocolMessage(m_kadThreadId, MSG_SEARCH_FILE_REQUEST, std::move(request));
        return;
    }
    // Without a name the keyword doubles as the alias: "store foo" stores an alias "foo" under the
    // keyword "foo".
    const std::u16string alias = Wide(name.empty() ? subject : name);
    UINT128 hash;
    ComputeStringId(hash, alias);
    auto request = std::make_unique<CZnParamMessageWithKeywordGroup>();
    // Each step passes a null on to the next, so testing the last pointer covers a failure at any
    // level.
    CZnKadKeyword* stored = request->GetKeywordGroup().FindOrCreateKeyword(keywordId, keyword, true);
    CZnKadFileGroup* files = stored ? stored->GetFileGroup(true) : nullptr;
    CZnKadFileAlias* made = files ? files->FindOrCreateFileAlias(hash, kChannelType, alias, u"harness", true) : nullptr;
    if (!made) {
        Say("store failed: " + line);
        return;
    }
    CZnVariant status;
    status.SetInt(kListedStatus);
    // The status has to be attached before the post below, which gives the request away.
    made->AddSubAttribute(FILE_ATTR_STATUS, 0, 0, 0, CZnKadFileAlias::kMaxTtl, status);
    SetReplyKeys(*request, m_replyThreadId, cookie, kStoreNotify);
    PostProtocolMessage(m_kadThreadId, MSG_STORE_KEYWORD_REQUEST, std::move(request));
}

// Adds one report to its search. Several may arrive for a cookie; their names gather in a set, so
// a name reported twice counts once, and the entry stays until the final notify.
void Harness::OnReport(uintptr_t handle, uint32_t) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(handle);
    // A cast of a null pointer gives null, so a missing body and a body of another type both leave
    // here.
    auto* report = dynamic_cast<CZnParamMessageWithKeyword*>(body.get());
    if (!report)
        return;
    auto found = m_pending.find(report->GetParamUInt(PARAM_COOKIE, true));
    if (found == m_pending.end())
        return;
    Pending& pending = found->second;
    // The first report sets the time even if it carries no names.
    if (!pending.reported) {
        pending.reported = true;
        pending.firstReport = std::chrono::steady_clock::now();
    }
    CZnKadFileGroup* files = report->GetKeyword().GetFileGroup(false);
    // Walks files, then the aliases of each file. A missing group at either level makes its loop
    // run zero times.
    for (CZnObject* child = files ? files->GetFirstChild() : nullptr; child; child = files->GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnKadFile>(child);
        CZnKadFileAliasGroup* aliases = file ? file->GetAliasGroup(false) : nullptr;
        for (CZnObject* a = aliases ? aliases->GetFirstChild() : nullptr; a; a = aliases->GetNextChild(a))
            if (auto* alias = DynamicDownCast<CZnKadFileAlias>(a))
                pending.names.insert(alias->fileName);
    }
}

void Harness::OnFinalNotify(uintptr_t handle) {
    // Taken before the body is unpacked and the lock awaited, so neither adds to final_ms.
    const SteadyTime now = std::chrono::steady_clock::now();
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(handle);
    if (!body)
        return;
    const uint32_t cookie = body->GetParamUInt(PARAM_COOKIE, true);
    auto found = m_pending.find(cookie);
    if (found == m_pending.end())
        return;
    // Copied because the erase below destroys the map's entry.
    const Pending pending = found->second;
    m_pending.erase(found);
    SessionRecord record;
    {
        // The record is copied out and the lock released before formatting and printing, so the
        // Kad thread does not wait on output.
        std::lock_guard<std::mutex> guard(m_lock);
        auto recorded = m_records.find(cookie);
        if (recorded != m_records.end()) {
            record = recorded->second;
            m_records.erase(recorded);
        }
    }
    // With no recorded start the session counts as starting now, which makes final_ms 0.
    if (record.start == SteadyTime{})
        record.start = now;
    const int64_t finalMs = MsBetween(record.start, now);
    std::ostringstream line;
    line << pending.verb << ' ' << pending.subject;
    if (pending.verb == "find") {
        line << " reached " << (record.reachedAny ? record.reached.FormatAnsi() : std::string("none")) << " hops "
             << record.reachedHops << " sent " << record.sent << " answered " << record.responded << " first_ms "
             << (record.answered ? MsBetween(record.start, record.firstAnswer) : -1);
    } else if (pending.verb == "store") {
        line << " sent " << record.sent << " stored " << record.stored;
    } else {
        std::string names;
        // Names are joined in the set's order: b and a print as "a|b". An empty set prints "-", so
        // the field is never blank.
        for (const std::u16string& name : pending.names)
            names += (names.empty() ? "" : "|") + Narrow(name);
        line << " sent " << record.sent << " answered " << record.responded << " results " << pending.names.size()
             << " names " << (names.empty() ? "-" : names) << " first_ms "
             << (pending.reported ? MsBetween(record.start, pending.firstReport) : -1);
    }
    line << " final_ms " << finalMs;
    Say(line.str());
}

// ------------------------------------------------------------------ Kad thread

std::vector<Harness::FindOrder> Harness::TakeFindOrders() {
    // The swap leaves the shared queue empty, so an order is handed out once, and the lock is held
    // only briefly.
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<FindOrder> orders;
    orders.swap(m_findOrders);
    return orders;
}

bool Harness::IsOurs(const S& session) const {
    // The zero test matters before Start has stored the id: a session without a reply thread would
    // otherwise match.
    return m_replyThreadId != 0 && session.replyThread == m_replyThreadId && session.cookie != 0;
}

void Harness::OnSessionState(const S& session, int32_t state) {
    if (!IsOurs(session))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    SessionRecord& record = m_records[session.cookie];
    // The first state change seen starts the clock and fixes the target that later turns a
    // distance back into an id.
    if (record.start == SteadyTime{}) {
        record.start = std::chrono::steady_clock::now();
        record.target = session.GetLookupTarget();
    }
    if (state == SEARCHSTATE_FIND_NODE_PROCESSING) {
        // emplace keeps an existing entry, so a contact that already has a hop count does not
        // change.
        for (const auto& candidate : session.findCandidates)
            record.hops.emplace(candidate.second.contactId, 1);
    } else if (state == SEARCHSTATE_FINALIZE_FINISHED) {
        record.finished = true;
        // Both phases count: 3 contacts tried in the find and 2 in the store give 5.
        record.sent = session.findTried.size() + session.storeTried.size();
        record.responded = session.findResponded.size();
        record.stored = session.storeEffective.size();
        if (!session.findResponded.empty()) {
            record.reachedAny = true;
            // The responded entries are XOR distances, and a second XOR with the target restores
            // the id: target 6 and id 5 give distance 3, and 3 XOR 6 is 5 again.
            UINT128::Xor(*session.findResponded.begin(), record.target, record.reached);
            auto hops = record.hops.find(record.reached);
            // Stays 0 for a contact that never received a hop count.
            record.reachedHops = hops == record.hops.end() ? 0 : hops->second;
        }
    }
}

void Harness::OnAnswer(const S& session, const UINT128& responder, const std::vector<UINT128>& named) {
    if (!IsOurs(session))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    SessionRecord& record = m_records[session.cookie];
    if (!record.answered) {
        record.answered = true;
        record.firstAnswer = std::chrono::steady_clock::now();
    }
    auto known = record.hops.find(responder);
    // A responder without a count is taken as one hop away. If one at 2 hops names a new contact
    // and one already at 1, the new one gets 3 and the other keeps 1.
    const int32_t hops = known == record.hops.end() ? 1 : known->second;
    for (const UINT128& id : named)
        record.hops.emplace(id, hops + 1);
}

} // namespace kadnode
