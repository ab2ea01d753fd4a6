// The Kad thread's diagnostic summary and dump.
#include "kad/ZnKadNetThread.h"

#include "core/ZnFormatUtils.h"
#include "kad/ZnKadSummary.h"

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
    rows.text = [&](std::u16string_view label, std::u16string_view text) { AppendSummaryText(lines, label, text); };
    rows.value = [&](std::u16string_view label, int64_t value) {
        AppendSummaryValue(lines, label, value, FORMAT_SIZE_EXACT);
    };
    ZnKadSummaryInputs in;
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
