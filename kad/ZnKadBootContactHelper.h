#pragma once
// What a candidate boot contact remembers of the bootstrap connections started to it;
// a child object of the contact once it has been tried.
#include "core/ZnObject.h"

#include <cstdint>

class CZnKadContact;
class CZnKadContactGroup;

class CZnKadBootContactHelper : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadBootContactHelper)

public:
    // A contact is tried again only when its last attempt lies more than this in the past.
    static constexpr int64_t kRetrySeconds = 60;

    int64_t LastAttemptTime = 0; // seconds since 1970
    int32_t AttemptCount = 0;

    // The contact's helper, made when `create` is set; null otherwise when it has none.
    static CZnKadBootContactHelper* Of(CZnKadContact& contact, bool create);
    // Counts one attempt at `now`.
    static void MarkAttempt(CZnKadContact& contact, int64_t now);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
};

// The next candidate to try at `now`, or null: among contacts never tried or last tried
// before now - 60 s, the fewest attempts, then the smallest age; the first on a tie.
CZnKadContact* ChooseCandidateBootContact(const CZnKadContactGroup& group, int64_t now);
