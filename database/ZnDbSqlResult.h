#pragma once
// One query result: its records in row order and the descriptions of its columns.
#include "core/ZnListedContainerObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZnDbRecord;

struct ZnDbColumn {
    std::u16string name; // lower case
    uint32_t size = 0;   // characters for text columns
    uint16_t type = 0;   // the driver's SQL type code
    uint8_t precision = 0;
    uint8_t scale = 0;
};

class CZnDbSqlResult : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbSqlResult)
public:
    int32_t GetColumnCount() const { return int32_t(m_columns.size()); }
    void SetColumns(std::vector<ZnDbColumn> columns);
    // The index of the column named so (any letter case), -1 when there is none.
    int32_t GetColumnIndex(std::u16string_view name) const;
    const ZnDbColumn* GetColumn(int32_t index) const;

    CZnDbRecord* GetFirstRecord() const;
    CZnDbRecord* GetNextRecord(const CZnDbRecord* record) const;
    std::u16string GetFirstRecordString(int32_t index) const;
    int32_t GetFirstRecordInt(int32_t index) const;
    std::u16string GetFirstRecordStringByName(std::u16string_view name) const;

    // Removes the records and the column descriptions.
    void Reset();

private:
    std::vector<ZnDbColumn> m_columns;
};
