#pragma once
// One keyword: its id, its text and the files stored under it.
#include "core/Uint128.h"
#include "core/ZnListedContainerObject.h"

#include <string>

class CZnKadFileGroup;

class CZnKadKeyword : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadKeyword)

public:
    UINT128 keywordId;
    std::u16string keywordText;

    CZnKadFileGroup* GetFileGroup(bool create);
};
