#pragma once
// How a sub-attribute's value is kept in a tb_file_attr row: its type code in
// fd_type, integers of up to 32 bits in fd_int_value, every other value as text in
// fd_text_value (numbers locale-independent with full precision, bytes as hex).
#include "core/ZnVariant.h"

#include <cstddef>
#include <cstdint>

struct ZnDbAttributeValue {
    int32_t type = 0;
    CZnVariant intValue;  // set for codes 1 to 7
    CZnVariant textValue; // set for the codes kept as text
    bool HasIntColumn() const { return type >= ZN_VARIANT_BOOL && type <= ZN_VARIANT_UINT32; }
    bool HasTextColumn() const { return !HasIntColumn() && type != ZN_VARIANT_EMPTY; }
};

ZnDbAttributeValue EncodeAttributeValue(const CZnVariant& value);
// The value as a row keeps it: texts cleaned (ZnDbText.h), never cut, other values
// unchanged. False when fd_text_value, holding at most `maxTextUnits` UTF-16 units,
// cannot keep it whole: the value is then left out of the row.
bool StorableAttributeValue(const CZnVariant& value, size_t maxTextUnits, CZnVariant& out);
// The value of a row; false (value empty) when the stored text does not parse.
bool DecodeAttributeValue(int32_t type, const CZnVariant& intColumn, const CZnVariant& textColumn,
                          CZnVariant& value);
