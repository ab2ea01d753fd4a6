/*
 * Splits a leaf of the routing tree and hands its contacts down by distance. Both children must
 * exist, lower half first, before a contact moves, because ChildFor compares with the second
 * child.
 */
#include "kad/ZnKadBucket.h"

#include "kad/ZnKadContact.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadBucket, CZnArrayedContainerObject)

void CZnKadBucket::Split()
{
    UINT128 half(0, 1);
    // Half the width of this bucket: at depth 0 the upper child starts at 2^127. Depth must not
    // exceed 127, or the shift count goes below zero.
    half.ShiftLeft(static_cast<unsigned>(127 - Depth));
    for (int32_t i = 0; i < 2; ++i) {
        auto* child = new CZnKadBucket;
        child->Depth = Depth + 1;
        child->Index = 2 * Index + i;
        child->LowestDistance = LowestDistance;
        if (i == 1)
            child->LowestDistance.Add(half);
        AddChild(child);
    }
    // The loop ends only because AddChild takes the contact out of this bucket's list.
    while (CZnObject* head = Contacts.GetFirstChild()) {
        auto* contact = static_cast<CZnKadContact*>(head);
        ChildFor(contact->GetContactInfo().distance)->Contacts.AddChild(contact);
    }
}

void CZnKadBucket::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnArrayedContainerObject::DumpDetails(lines, flags);
    Contacts.DumpDetails(lines, flags);
}
