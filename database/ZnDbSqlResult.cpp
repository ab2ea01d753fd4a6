/*
 * Holds the rows of a query as child objects and the column descriptions in a vector beside them.
 * ExecuteSqlQuery empties it, sets the columns and then adds one record per row. Name lookups
 * yield an index that is also the field's position in each record.
 */
#include "database/ZnDbSqlResult.h"

#include "core/ZnCaseFolding.h"
#include "database/ZnDbRecord.h"

ZN_IMPLEMENT_DYNCREATE(CZnDbSqlResult, CZnListedContainerObject)

void CZnDbSqlResult::SetColumns(std::vector<ZnDbColumn> columns) {
    // Folding the names once here lets GetColumnIndex compare exactly after folding only the name
    // it looks for.
    for (ZnDbColumn& column : columns)
        column.name = ZnToLower(column.name);
    m_columns = std::move(columns);
}

int32_t CZnDbSqlResult::GetColumnIndex(std::u16string_view name) const {
    const std::u16string lower = ZnToLower(name);
    // When two columns share a name, the first one is found.
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name == lower)
            return int32_t(i);
    return -1;
}

const ZnDbColumn* CZnDbSqlResult::GetColumn(int32_t index) const {
    if (index < 0 || index >= GetColumnCount())
        return nullptr;
    return &m_columns[size_t(index)];
}

CZnDbRecord* CZnDbSqlResult::GetFirstRecord() const {
    return DynamicDownCast<CZnDbRecord>(GetFirstChild());
}

CZnDbRecord* CZnDbSqlResult::GetNextRecord(const CZnDbRecord* record) const {
    return DynamicDownCast<CZnDbRecord>(GetNextChild(record));
}

std::u16string CZnDbSqlResult::GetFirstRecordString(int32_t index) const {
    const CZnDbRecord* record = GetFirstRecord();
    return record ? record->GetFieldString(index) : std::u16string();
}

int32_t CZnDbSqlResult::GetFirstRecordInt(int32_t index) const {
    const CZnDbRecord* record = GetFirstRecord();
    return record ? record->GetFieldInt(index) : 0;
}

std::u16string CZnDbSqlResult::GetFirstRecordStringByName(std::u16string_view name) const {
    // An unknown name becomes index -1, which the record answers with empty text, just as a result
    // without rows does.
    return GetFirstRecordString(GetColumnIndex(name));
}

void CZnDbSqlResult::Reset() {
    DeleteAllChildren();
    m_columns.clear();
}
