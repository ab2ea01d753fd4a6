/*
 * Reads a row's fields by column index, with each typed getter going through GetField. An index
 * outside the row gives a null field there, which the getters turn into a default value, so
 * callers need no range check of their own.
 */
#include "database/ZnDbRecord.h"

#include "database/ZnDbField.h"

ZN_IMPLEMENT_DYNCREATE(CZnDbRecord, CZnArrayedContainerObject)

CZnDbField* CZnDbRecord::GetField(int32_t index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return DynamicDownCast<CZnDbField>(GetChildAt(index));
}

std::u16string CZnDbRecord::GetFieldString(int32_t index) const {
    const CZnDbField* field = GetField(index);
    return field ? field->value.GetString() : std::u16string();
}

int32_t CZnDbRecord::GetFieldInt(int32_t index) const {
    const CZnDbField* field = GetField(index);
    return field ? field->value.GetInt() : 0;
}

int64_t CZnDbRecord::GetFieldInt64(int32_t index) const {
    const CZnDbField* field = GetField(index);
    return field ? field->value.GetInt64() : 0;
}

double CZnDbRecord::GetFieldDouble(int32_t index) const {
    const CZnDbField* field = GetField(index);
    return field ? field->value.GetDouble() : 0.0;
}

bool CZnDbRecord::IsFieldEmpty(int32_t index) const {
    const CZnDbField* field = GetField(index);
    // A column the row lacks looks the same as a NULL here, so the test cannot tell a wrong index
    // from an unset value.
    return !field || field->value.IsEmpty();
}
