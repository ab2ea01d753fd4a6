/*
 * Passes the result of a boot host connection to the boot host list and reports the entries whose
 * outcome changed. A repeated outcome therefore prints nothing and leaves the network note as it
 * is.
 */
#include "kad/ZnKadBootHostOutcome.h"

#include <cstdio>

#include "core/ZnAppProfile.h"
#include "kad/ZnKadBaseConnection.h"
#include "platform/Utf.h"

void NoteBootHostOutcome(CZnKadBootHostList& hosts, CZnMasterConnection* connection,
                         ZnKadBootHostOutcome outcome)
{
    const auto* boot = DynamicDownCast<CZnKadConnection_Boot_OnHost>(connection);
    if (!boot)
        return;
    const bool failed = outcome != ZnKadBootHostOutcome::Answered && outcome != ZnKadBootHostOutcome::Untried;
    for (const std::u16string& url : hosts.NoteOutcome(VariantStringToText(boot->targetHost), boot->targetPort, outcome)) {
        const std::string line = CZnKadBootHostList::DescribeOutcome(url, outcome);
        if (failed)
            std::fprintf(stderr, "%s\n", line.c_str());
        // The latest reason is what the network state shows; a host taken clears it.
        ZnAppProfile& profile = GetAppProfile();
        // Taken after the printing, so the profile is locked only while the note is set.
        const auto lock = profile.LockForWriting();
        profile.SetNetworkNote(failed ? platform::Utf8ToUtf16(line) : std::u16string());
    }
}
