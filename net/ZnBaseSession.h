#pragma once
// Roots of the Kad network's sessions and session groups; they add nothing here.
#include "core/ZnCustomContainerObject.h"

class CZnBaseSession : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseSession)
};

class CZnBaseSessionGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseSessionGroup)
};
