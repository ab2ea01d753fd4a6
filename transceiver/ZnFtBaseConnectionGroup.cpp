/*
 * Registers the connection group class for runtime creation and type checks.
 */
#include "transceiver/ZnFtBaseConnectionGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseConnectionGroup, CZnBaseConnectionGroup)
