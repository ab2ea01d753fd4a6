/*
 * Ends a refused servent and withdraws its queued siblings aimed at the same node, matching them
 * by the contact id in their records rather than by address.
 */
#include "transceiver/ZnFtPeerRefusal.h"

#include "kad/ZnKadContact.h"
#include "transceiver/ZnFtServent_Peer.h"

void EndPeerRefusedForRoom(CZnFtServent_Peer& refused)
{
    // Set ahead of the checks below, so it holds even without a contact record or parent group.
    refused.transmitErrorType = TRANSMIT_ERROR_TYPE_TERMINATED;
    const auto* contact = FirstChildOf<CZnKadContact>(&refused);
    CZnContainerObject* group = refused.GetParent();
    if (!contact || !group)
        return;
    const UINT128 id = contact->GetContactInfo().contactId;
    for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child)) {
        // Siblings already past the queue are left running.
        auto* queued = DynamicDownCast<CZnFtServent_ActivePeer>(child);
        const auto* record = queued && queued != &refused && queued->state == SERVENT_STATE_QUEUED
                                 ? FirstChildOf<CZnKadContact>(queued)
                                 : nullptr;
        if (record && record->GetContactInfo().contactId == id)
            queued->SetState(SERVENT_STATE_STOP_REQUEST);
    }
}
