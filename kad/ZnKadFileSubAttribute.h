#pragma once
// One value of one alias attribute from one source.
#include "core/ZnObject.h"
#include "core/ZnVariant.h"

#include <cstdint>

class CZnKadFileSubAttribute : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileSubAttribute)

public:
    int32_t attributeIndex = 0;
    int32_t level = 0;
    int32_t locale = 0;
    uint32_t age = 0;        // seconds since the value was produced
    uint32_t timeToLive = 0; // seconds it stays valid
    CZnVariant value;

    // Each field that is set; a stream location only by its first characters.
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
};
