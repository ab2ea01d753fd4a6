#pragma once
// One node of the routing tree. A bucket covers the XOR distances from its lowest
// distance up to (not including) lowest + 2^(128 - depth); it either has exactly two
// child buckets (the lower and the upper half of its range) or holds contacts.
#include "core/Uint128.h"
#include "core/ZnArrayedContainerObject.h"
#include "kad/ZnKadContactGroup.h"

#include <cstdint>

class CZnKadBucket : public CZnArrayedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadBucket)

public:
    int32_t Depth = 0;
    int32_t Index = 0; // position among the buckets of its depth, counted from distance 0
    UINT128 LowestDistance;
    CZnKadContactGroup Contacts; // only leaves hold contacts; oldest attachment first

    bool IsLeaf() const { return GetCount() == 0; }
    bool HasTwoChildren() const { return GetCount() == 2; }
    CZnKadBucket* GetChild(int32_t i) const { return static_cast<CZnKadBucket*>(GetChildAt(i)); }
    // The child whose half holds the distance; only for a bucket with two children.
    CZnKadBucket* ChildFor(const UINT128& distance) const {
        return UINT128::IsLess(distance, GetChild(1)->LowestDistance) ? GetChild(0) : GetChild(1);
    }
    // Makes the two children and moves the contacts into them, keeping their order.
    void Split();

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
};
