/*
 * Writes a host's own two dump lines; its ports are left to the caller.
 */
#include "net/ZnOuterHost.h"

#include "core/ZnObject.h"
#include "core/ZnSockAddrUtils.h"

void CZnOuterHost::DumpDetails(ZnStringList& lines) const
{
    DumpNameValue(lines, u"Address", SockAddrBufferToString(address));
    DumpTimeValue(lastModified, lines, "LastModified");
}
