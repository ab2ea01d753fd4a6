#pragma once
// Base of the transceiver's connections.
#include "net/ZnMasterConnection.h"

class CZnFtBaseConnection : public CZnMasterConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseConnection)
};
