/*
 * Registers the connection class for runtime type checks and dynamic creation.
 */
#include "transceiver/ZnFtBaseConnection.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseConnection, CZnMasterConnection)
