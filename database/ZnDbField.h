#pragma once
// One column value of one row of a query result.
#include "core/ZnObject.h"
#include "core/ZnVariant.h"

class CZnDbField : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbField)
public:
    CZnVariant value; // empty for a NULL or an unsupported column type
};
