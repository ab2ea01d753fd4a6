/*
 * Finds a relayed message by its 128-bit id in a linear walk over the group's children, passing
 * over children of other classes.
 */
#include "transceiver/ZnFtBaseMessageGroup.h"

#include "transceiver/ZnFtBaseMessage.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseMessageGroup, CZnCustomContainerObject)

CZnFtBaseMessage* CZnFtBaseMessageGroup::FindMessage(const UINT128& id) const
{
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        auto* message = DynamicDownCast<CZnFtBaseMessage>(child);
        if (message && UINT128::IsEqual(message->messageId, id))
            return message;
    }
    return nullptr;
}
