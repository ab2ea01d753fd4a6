#pragma once
// The servent detail records of one file in a connection-list answer, one child per servent.
#include "core/ZnListedContainerObjectWithParamMessage.h"

class CZnFtServentDetailGroupObject : public CZnListedContainerObjectWithParamMessage {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServentDetailGroupObject)
};
