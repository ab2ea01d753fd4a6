#pragma once
// Detail record of one file in a connection-list answer: the values sit in the
// embedded parameter message.
#include "core/ZnListedContainerObjectWithParamMessage.h"

class CZnFtFileDetailObject : public CZnListedContainerObjectWithParamMessage {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtFileDetailObject)
};
