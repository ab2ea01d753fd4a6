#pragma once
// One attribute of an alias: a container of its sub-attribute group.
#include "core/ZnListedContainerObject.h"

#include <cstdint>

class CZnKadFileSubAttributeGroup;

class CZnKadFileAttribute : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAttribute)

public:
    // Its key in the attribute group, set before it is added there.
    uint32_t attributeIndex = 0;

    CZnKadFileSubAttributeGroup* GetSubAttributeGroup(bool create);
};
