// The Kad thread's diagnostic summary and dump.
#include "kad/ZnKadNetThread.h"

#include <memory>

#include "core/ZnFormatUtils.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnReplyRouting.h"
#include "kad/ZnKadBucketTree.h"
#include "kad/ZnKadSummary.h"
#include "net/ZnConnectionProtocol.h"

// Builds the node's diagnostic texts by letting each owner of state append its own part: routing
// table, boot contacts and hosts, both indexes, session managers and database updates. The base
// class goes first in both the dump and the summary. The bucket request reuses the incoming
// message as its answer, filling its line list and posting it back.
void CZnKadNetThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnBaseMasterModuleThread::InternalDumpInfo(lines, flags);
    m_table.GetRoot().Dump(lines, flags);
    m_table.GetOfflineContacts().Dump(lines, flags);
    m_table.GetBootContacts().Dump(lines, flags);
    for (const std::u16string& line : m_bootHosts.DescribeEntries())
        lines.AddTail(line);
    m_index.GetKeywordIndex().Dump(lines, flags);
    m_index.GetFileIndex().Dump(lines, flags);
    for (CZnKadSessionManager& manager : m_sessionManagers)
        manager.Dump(lines, flags);
    m_dbUpdates->Dump(lines, flags);
}

void CZnKadNetThread::InternalGetSummary(ZnStringList& lines) {
    CZnBaseMasterModuleThread::InternalGetSummary(lines);
    ZnKadSummaryRows rows;
    // Both callbacks capture `lines` by reference, so `rows` must not be kept beyond this call.
    rows.text = [&](std::u16string_view label, std::u16string_view text) { AppendSummaryText(lines, label, text); };
    rows.value = [&](std::u16string_view label, int64_t value) {
        AppendSummaryValue(lines, label, value, FORMAT_SIZE_EXACT);
    };
    ZnKadSummaryInputs in;
    // The inputs are borrowed pointers into this thread's own members, with nothing handed over.
    in.local = &GetLocalContact().GetContactInfo();
    in.root = &m_table.GetRoot();
    in.fileIndex = &m_index.GetFileIndex();
    in.keywordIndex = &m_index.GetKeywordIndex();
    in.managers = m_sessionManagers.data();
    in.managerCount = kSessionManagerCount;
    in.messageCounters = m_messageCounters.data();
    AppendKadSummary(rows, in);
    m_dbUpdates->AppendSummary(rows);
}

platform::LRESULT CZnKadNetThread::OnDumpKadBucketsRequest(platform::WPARAM wParam) {
    // The body is ours from here: it goes back with the answer or is freed here.
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    // The cast also yields null for a null body, so one test covers a missing message and one of
    // another type.
    auto* request = dynamic_cast<CZnParamMessageWithStringList*>(body.get());
    if (!request)
        return 0;
    AppendKadBucketTree(m_table.GetRoot(), request->GetLines());
    request->GetLines().AddTail(u"end of thread");
    request->SetParamUInt(PARAM_RESULT_CODE, 0);
    // `request` points into the body, so it must not be used once the body is released.
    PostResponse(body.release(), platform::UINT(MSG_DUMP_DEBUG_INFO_RESPONSE));
    return 0;
}
