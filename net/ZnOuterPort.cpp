/*
 * Writes a port's own two dump lines, leaving its sources to the caller.
 */
#include "net/ZnOuterPort.h"

#include "core/ZnObject.h"

#include <string>

void CZnOuterPort::DumpDetails(ZnStringList& lines) const
{
    DumpNameValue(lines, "Port", std::to_string(port));
    DumpTimeValue(lastModified, lines, "LastModified");
}
