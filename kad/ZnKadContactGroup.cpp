/*
 * Walks the group's children in list order to find a contact by id or by age. Both searches are
 * linear and return a pointer to a member the group still owns.
 */
#include "kad/ZnKadContactGroup.h"

#include "kad/ZnKadContact.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContactGroup, CZnListedContainerObjectWithLock)

namespace {
// Members that are not contacts are passed over.
CZnKadContact* AsContact(CZnObject* child)
{
    // The class is tested first because static_cast itself checks nothing at run time.
    return child->GetRuntimeClass()->IsDerivedFrom(CZnKadContact::GetThisClass())
               ? static_cast<CZnKadContact*>(child) : nullptr;
}
} // namespace

CZnKadContact* CZnKadContactGroup::FindContact(const UINT128& id) const
{
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        CZnKadContact* contact = AsContact(child);
        if (contact && contact->GetContactInfo().contactId == id)
            return contact;
    }
    return nullptr;
}

CZnKadContact* CZnKadContactGroup::FindLargestAgeContact() const
{
    CZnKadContact* oldest = nullptr;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        CZnKadContact* contact = AsContact(child);
        // Strictly greater keeps the earlier of equals: ages 5, 9, 9 give the second member.
        if (contact && (!oldest || contact->GetContactInfo().age > oldest->GetContactInfo().age))
            oldest = contact;
    }
    return oldest;
}
