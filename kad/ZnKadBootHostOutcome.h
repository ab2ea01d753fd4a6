#pragma once
// Why a node may join no network: how the connections to its boot hosts ended, kept
// in the boot host list (for the dump) and told once per change on standard error.
#include "kad/ZnKadBootHostList.h"

class CZnMasterConnection;

// Notes the outcome when the connection is one to a boot host named by URL; other
// connections are left alone. A host that does not resolve, did not answer or runs
// too briefly to be taken is told as "Kad: boot host udp://host:port does not
// resolve" / "... did not answer" / "... answered but runs for less than 5 minutes:
// ...", once until its outcome changes.
void NoteBootHostOutcome(CZnKadBootHostList& hosts, CZnMasterConnection* connection,
                         ZnKadBootHostOutcome outcome);
