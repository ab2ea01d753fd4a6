#include "kad/ZnKadBootHostOutcome.h"

#include <cstdio>

#include "kad/ZnKadBaseConnection.h"

void NoteBootHostOutcome(CZnKadBootHostList& hosts, CZnMasterConnection* connection,
                         ZnKadBootHostOutcome outcome)
{
    const auto* boot = DynamicDownCast<CZnKadConnection_Boot_OnHost>(connection);
    if (!boot)
        return;
    const bool failed = outcome != ZnKadBootHostOutcome::Answered && outcome != ZnKadBootHostOutcome::Untried;
    for (const std::u16string& url : hosts.NoteOutcome(VariantStringToText(boot->targetHost), boot->targetPort, outcome))
        if (failed)
            std::fprintf(stderr, "%s\n", CZnKadBootHostList::DescribeOutcome(url, outcome).c_str());
}
