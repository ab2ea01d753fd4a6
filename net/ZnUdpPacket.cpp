/*
 * Defines the runtime class support of the packet types, each tied to its direct base.
 */
#include "net/ZnUdpPacket.h"

ZN_IMPLEMENT_DYNCREATE(CZnUdpPacket, CZnObject)
ZN_IMPLEMENT_DYNCREATE(CZnUdpPacket_In, CZnUdpPacket)
ZN_IMPLEMENT_DYNCREATE(CZnUdpPacket_Out, CZnUdpPacket)
ZN_IMPLEMENT_DYNCREATE(CZnUdpPacket_InStream, CZnUdpPacket_In)
ZN_IMPLEMENT_DYNCREATE(CZnUdpPacket_OutStream, CZnUdpPacket_Out)
