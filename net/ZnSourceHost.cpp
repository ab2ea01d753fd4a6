/*
 * Renders a reporting peer's stored address and last report time as dump lines.
 */
#include "net/ZnSourceHost.h"

#include "core/ZnObject.h"
#include "core/ZnSockAddrUtils.h"

void CZnSourceHost::DumpDetails(ZnStringList& lines) const
{
    DumpNameValue(lines, u"Address", SockAddrBufferToString(address));
    DumpTimeValue(lastModified, lines, "LastModified");
}
