/*
 * Keeps a per-owner channel count in memory, keyed by the lower-cased owner name. Count refills
 * the map through Reload when it is stale or invalidated, and Add and Remove adjust it in between,
 * doing nothing while it is not loaded.
 */
#include "database/ZnDbOwnerCounts.h"

#include "core/ZnCaseFolding.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"

namespace {

// Owners as stored, each with its number of channel rows.
constexpr char16_t kQueryOwners[] =
    u"SELECT fd_owner_name, COUNT(*) FROM tb_file WHERE fd_type <> 49 GROUP BY fd_owner_name";

} // namespace

bool ZnDbOwnerCounts::Count(ZnDbConnection& db, std::u16string_view owner, int64_t now, int32_t& count) {
    // With a last reload at 1000, a call at 1059 uses the map and one at 1060 reloads. A clock set
    // back also reloads, as the age test alone would keep old counts until it caught up.
    if (!m_loaded || now - m_lastReload >= kReloadSeconds || now < m_lastReload) {
        m_loaded = false; // stays so when the reload fails or throws
        m_loaded = Reload(db, now);
        if (!m_loaded)
            return false;
    }
    const auto found = m_counts.find(ZnToLower(owner));
    count = found == m_counts.end() ? 0 : found->second;
    return true;
}

void ZnDbOwnerCounts::Add(std::u16string_view owner) {
    if (m_loaded)
        ++m_counts[ZnToLower(owner)];
}

void ZnDbOwnerCounts::Remove(std::u16string_view owner) {
    if (!m_loaded)
        return;
    const auto found = m_counts.find(ZnToLower(owner));
    if (found != m_counts.end() && found->second > 0)
        --found->second;
}

bool ZnDbOwnerCounts::Reload(ZnDbConnection& db, int64_t now) {
    CZnDbSqlResult rows;
    if (!ExecuteSqlQuery(db, rows, kQueryOwners) || rows.GetColumnCount() < 2)
        return false;
    m_counts.clear();
    // Sums, because the database may group names by case: rows of 2 for "Bob" and 3 for "bob" give
    // 5. A NULL owner counts under the empty name.
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row))
        m_counts[ZnToLower(row->IsFieldEmpty(0) ? std::u16string() : row->GetFieldString(0))] += row->GetFieldInt(1);
    m_lastReload = now;
    return true;
}
