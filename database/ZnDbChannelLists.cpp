/*
 * Sorts the channel rows of tb_file into lists of channel numbers and keeps them in memory between
 * reloads. CheckReload decides whether the lists are still fresh and otherwise runs Reload, which
 * makes two queries and replaces the lists together. Copy hands out a list without looking at the
 * loaded flag, so a caller should call CheckReload first and go by its result.
 */
#include "database/ZnDbChannelLists.h"

#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"

namespace {

// Rows of this fd_type go to the configuration list and never to the hot or normal one.
constexpr int32_t kConfigurationType = 49;

// Channel rows sorted by audience, most first; NULLs sort the same on every DBMS.
constexpr char16_t kQueryAll[] =
    u"SELECT fd_uid, fd_type, fd_audience_num, fd_last_managed_time, fd_active_time, 0 AS fd_custom_type "
    u"FROM tb_file WHERE fd_type IN (1,2,3,4,5,17,18,49) "
    u"ORDER BY CASE WHEN fd_audience_num IS NULL THEN 1 ELSE 0 END, fd_audience_num DESC, fd_uid";

// Rows managed or created since the threshold, least recently synchronised first
// (never synchronised before all others).
constexpr char16_t kQueryManaged[] =
    u"SELECT fd_uid, fd_last_modified_time, fd_last_managed_time, fd_created_time, fd_last_sync_time "
    u"FROM tb_file WHERE fd_type IN (1,2,3,4,5,17,18,49) AND (fd_last_managed_time >= ? OR fd_created_time >= ?) "
    u"ORDER BY CASE WHEN fd_last_sync_time IS NULL THEN 0 ELSE 1 END, fd_last_sync_time, "
    u"CASE WHEN fd_last_managed_time IS NULL THEN 0 ELSE 1 END, fd_last_managed_time, "
    u"CASE WHEN fd_created_time IS NULL THEN 0 ELSE 1 END, fd_created_time, fd_uid";

// Empties the target before reading the source, so the two must be different arrays.
void Fill(ZnIntArray& list, const ZnIntArray& source) {
    list.RemoveAll();
    list.Reserve(source.GetCount());
    for (int32_t uid : source)
        list.Add(uid);
}

} // namespace

// With a last reload at 1000, a call at 1059 reuses the lists and one at 1060 reloads. A clock set
// back, say to 990, reloads too; otherwise the lists would stay until the clock caught up.
bool ZnDbChannelLists::CheckReload(ZnDbConnection& db, int64_t now) {
    if (m_loaded && now - m_lastReload < kReloadSeconds && now >= m_lastReload)
        return true;
    m_loaded = false; // stays so when the reload fails or throws
    m_loaded = Reload(db, now);
    return m_loaded;
}

bool ZnDbChannelLists::Reload(ZnDbConnection& db, int64_t now) {
    if (!db.IsConnected())
        return false;
    // Counts attempts on an open connection, including those that fail further down.
    ++m_reloads;
    CZnDbSqlResult all;
    CZnDbSqlResult managed;
    if (!ExecuteSqlQuery(db, all, kQueryAll) ||
        !ExecuteSqlQuery(db, managed, kQueryManaged, {UnixSecondsToDateVariant(now - kManagedSpan), UnixSecondsToDateVariant(now - kManagedSpan)}))
        return false;
    const int32_t uidColumn = all.GetColumnIndex(u"fd_uid");
    const int32_t typeColumn = all.GetColumnIndex(u"fd_type");
    const int32_t audienceColumn = all.GetColumnIndex(u"fd_audience_num");
    const int32_t activeColumn = all.GetColumnIndex(u"fd_active_time");
    const int32_t managedUidColumn = managed.GetColumnIndex(u"fd_uid");
    if (uidColumn < 0 || typeColumn < 0 || audienceColumn < 0 || activeColumn < 0 ||
        all.GetColumnIndex(u"fd_custom_type") < 0 || managedUidColumn < 0)
        return false;

    const int64_t inactiveBefore = now - kInactiveSpan;
    // The lists are built in locals and copied at the end, so a failed query or a missing column
    // leaves the former members untouched.
    ZnIntArray hot, normal, everyone, configuration, recent;
    int32_t budget = kHotBudget;
    bool hotRun = true;
    for (const CZnDbRecord* row = all.GetFirstRecord(); row; row = all.GetNextRecord(row)) {
        const int32_t uid = row->GetFieldInt(uidColumn);
        everyone.Add(uid);
        if (row->GetFieldInt(typeColumn) == kConfigurationType) {
            configuration.Add(uid);
            continue;
        }
        // Inactive channels stay in the full list but enter neither hot nor normal, and use up no
        // budget. The empty check comes first because a channel without an active time has nothing
        // to convert.
        if (row->IsFieldEmpty(activeColumn) || OleDateToUnixSeconds(row->GetFieldDouble(activeColumn)) < inactiveBefore)
            continue;
        // Rows come sorted by audience, highest first, so the first active one without a positive
        // audience ends the hot run for good. With 130 active channels that have an audience, 100
        // become hot and 30 normal.
        if (hotRun && budget > 0) {
            if (row->GetFieldInt(audienceColumn) > 0) {
                hot.Add(uid);
                --budget;
                continue;
            }
            hotRun = false;
        }
        normal.Add(uid);
    }
    // The query order decides who is kept: when more than 20 rows match, the most recently
    // synchronised ones are dropped.
    for (const CZnDbRecord* row = managed.GetFirstRecord(); row && recent.GetCount() < kManagedMax;
         row = managed.GetNextRecord(row))
        recent.Add(row->GetFieldInt(managedUidColumn));

    Fill(m_hot, hot);
    Fill(m_normal, normal);
    Fill(m_all, everyone);
    Fill(m_configuration, configuration);
    Fill(m_managed, recent);
    m_lastReload = now;
    return true;
}

// Set types 4 and 8 have no list and return false with `out` unchanged; the store keyword type
// shares the full list.
bool ZnDbChannelLists::Copy(int32_t setType, ZnIntArray& out) const {
    const ZnIntArray* list = nullptr;
    switch (setType) {
    case kHot: list = &m_hot; break;
    case kConfiguration: list = &m_configuration; break;
    case kNormal: list = &m_normal; break;
    case kManaged: list = &m_managed; break;
    case kStoreKeyword:
    case kAll: list = &m_all; break;
    default: return false;
    }
    Fill(out, *list);
    return true;
}
