/*
 * Counts Kad connections by climbing from the group that receives one to the session manager above
 * it. The total counts additions and is not lowered here.
 */
#include "kad/ZnKadConnectionGroup.h"

#include "core/ZnDebugFlags.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadBaseSession.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadConnectionGroup, CZnMasterConnectionGroup)
ZN_IMPLEMENT_DYNCREATE(CZnKadConnectionGroupGroup, CZnMasterConnectionGroupGroup)

void CZnKadConnectionGroup::OnAddChild(CZnObject* child) {
    CZnMasterConnectionGroup::OnAddChild(child);
    if (!DynamicDownCast<CZnKadBaseConnection>(child))
        return;
    // group -> group of groups -> session -> session group -> manager
    for (CZnObject* up = this; up; up = up->GetParent()) {
        if (auto* manager = DynamicDownCast<CZnKadSessionManager>(up)) {
            ++manager->totalConnections;
            return;
        }
    }
    // Reached when the group has no manager above it: the connection stays in the group but is not
    // counted, so attach the group before adding connections.
    ZN_DEBUG_FLAG("Kad connection group outside a session manager");
}
