/*
 * Spreads connections over a set of groups and counts those added, using this object's lock for
 * the set and the chosen group's own lock for its members.
 */
#include "net/ZnBaseConnectionGroupGroup.h"

#include <mutex>

#include "net/ZnBaseConnection.h"
#include "net/ZnBaseConnectionGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnBaseConnectionGroupGroup, CZnListedContainerObjectWithLock)
ZN_IMPLEMENT_DYNCREATE(CZnMasterConnectionGroupGroup, CZnBaseConnectionGroupGroup)

std::vector<CZnBaseConnectionGroup*> CZnBaseConnectionGroupGroup::GetGroups() const {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    std::vector<CZnBaseConnectionGroup*> groups;
    groups.reserve(static_cast<size_t>(GetCount()));
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (auto* group = DynamicDownCast<CZnBaseConnectionGroup>(child))
            groups.push_back(group);
    return groups;
}

CZnBaseConnection* CZnBaseConnectionGroupGroup::AddConnection(CZnBaseConnection* connection,
                                                              const ZnRuntimeClass* groupClass, bool counted) {
    if (!connection)
        return nullptr;
    std::lock_guard<std::recursive_mutex> outer(GetLock());
    CZnBaseConnectionGroup* chosen = nullptr;
    const int32_t groupCount = GetCount();
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnBaseConnectionGroup>(child);
        if (!group)
            continue;
        // With 5, 3 and 1 connections in 3 groups, the first is taken, 3 fails because it is not
        // below 3, and 1 is below both 5 and 3, so the third wins. With 5, 4 and 3 the first keeps
        // it.
        if (!chosen || (group->GetCount() < chosen->GetCount() && group->GetCount() < groupCount))
            chosen = group;
    }
    if (!chosen) {
        chosen = CreateObjectAs<CZnBaseConnectionGroup>(groupClass);
        if (!chosen)
            return nullptr;
        AddChild(chosen);
    }
    // The group's lock is taken inside the outer one; code that took them in the opposite order
    // could deadlock with this.
    std::lock_guard<std::recursive_mutex> inner(chosen->GetLock());
    connection->AddRef();
    chosen->AddChild(connection);
    if (counted)
        ++m_addedConnectionCount;
    return connection;
}
