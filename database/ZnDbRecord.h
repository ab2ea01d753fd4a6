#pragma once
// One row of a query result: its fields in column order, so that a field's
// position is its column index.
#include "core/ZnArrayedContainerObject.h"

#include <cstdint>
#include <string>

class CZnDbField;

class CZnDbRecord : public CZnArrayedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbRecord)
public:
    CZnDbField* GetField(int32_t index) const;
    // The field's value converted as the variant converts (a text read as an integer,
    // or a number read as text, throws the variant's conversion error). Empty text, 0
    // or 0.0 when the record has no field at that index.
    std::u16string GetFieldString(int32_t index) const;
    int32_t GetFieldInt(int32_t index) const;
    int64_t GetFieldInt64(int32_t index) const;
    double GetFieldDouble(int32_t index) const;
    bool IsFieldEmpty(int32_t index) const;
};
