#pragma once
// A file's container of servent groups: at most one group of each kind.
#include "core/ZnCustomContainerObject.h"

class CZnFtBaseServentGroupGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseServentGroupGroup)
};
