#pragma once
// Container of relayed messages: one per file, one per peer servent.
#include "core/Uint128.h"
#include "core/ZnCustomContainerObject.h"

class CZnFtBaseMessage;

class CZnFtBaseMessageGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseMessageGroup)

public:
    // The first message with that id, in child order, or null.
    CZnFtBaseMessage* FindMessage(const UINT128& id) const;
};
