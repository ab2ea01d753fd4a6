/*
 * Finds or creates a file's alias and source groups among its children, and turns contact records
 * into sources. Both getters share one search by type, so a group is created only when no child of
 * that type exists.
 */
#include "kad/ZnKadFile.h"

#include "core/ZnSimpleException.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileSourceGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFile, CZnListedContainerObject)

namespace {
template <class T>
T* FindOrAddChild(CZnContainerObject& parent, bool create)
{
    for (CZnObject* child = parent.GetFirstChild(); child; child = parent.GetNextChild(child))
        if (T* found = ZnKadObjectAs<T>(child))
            return found;
    if (!create)
        return nullptr;
    T* made = new T;
    parent.AddChild(made);
    return made;
}
} // namespace

CZnKadFileAliasGroup* CZnKadFile::GetAliasGroup(bool create)
{
    return FindOrAddChild<CZnKadFileAliasGroup>(*this, create);
}

CZnKadFileSourceGroup* CZnKadFile::GetSourceGroup(bool create)
{
    return FindOrAddChild<CZnKadFileSourceGroup>(*this, create);
}

CZnKadFileSource* CZnKadFile::AddFileSource(const ZnKadContactInfo& record)
{
    CZnKadFileSourceGroup* sources = GetSourceGroup(true);
    if (CZnKadFileSource* source = sources->FindSource(record.contactId)) {
        // With a stored age of 50, a record of age 50 or less replaces the contact info and one of
        // 51 is ignored; the source is returned either way.
        if (record.age <= source->GetContactInfo().age)
            source->SetContactInfo(record);
        return source;
    }
    // Tested after the lookup, so a full file still refreshes the contacts it already has.
    if (sources->GetCount() >= kMaxSources)
        return nullptr;
    auto* source = new CZnKadFileSource;
    ZN_CHECK_ALLOC(source);
    source->SetContactInfo(record);
    sources->AddChild(source);
    return source;
}
