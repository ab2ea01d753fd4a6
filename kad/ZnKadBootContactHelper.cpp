/*
 * Spreads bootstrap attempts over a group's contacts by keeping a small record of attempts as a
 * child object of each contact tried. ChooseCandidateBootContact reads these records without
 * creating any, while MarkAttempt makes or updates one. Choosing leaves no trace, so the caller
 * has to mark the contact it starts on, or the next call with the same time returns the same
 * contact.
 */
#include "kad/ZnKadBootContactHelper.h"

#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadBootContactHelper, CZnCustomObject)

CZnKadBootContactHelper* CZnKadBootContactHelper::Of(CZnKadContact& contact, bool create)
{
    CZnObject* found = contact.FindFirstChild(GetThisClass(), true);
    if (!found && create) {
        found = new CZnKadBootContactHelper;
        contact.AddChild(found);
    }
    return static_cast<CZnKadBootContactHelper*>(found);
}

void CZnKadBootContactHelper::MarkAttempt(CZnKadContact& contact, int64_t now)
{
    CZnKadBootContactHelper* helper = Of(contact, true);
    ++helper->AttemptCount;
    helper->LastAttemptTime = now;
}

void CZnKadBootContactHelper::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnCustomObject::DumpDetails(lines, flags);
    DumpTimeValue(LastAttemptTime, lines, "LastAttemptTime");
    DumpNameValueIfSet(lines, "AttemptCount", AttemptCount);
}

CZnKadContact* ChooseCandidateBootContact(const CZnKadContactGroup& group, int64_t now)
{
    CZnKadContact* best = nullptr;
    int32_t bestAttempts = 0;
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child)) {
        auto* contact = DynamicDownCast<CZnKadContact>(child);
        if (!contact)
            continue;
        const CZnKadBootContactHelper* helper = CZnKadBootContactHelper::Of(*contact, false);
        // With now = 1000 the limit is 940: a contact last tried at 940 is still skipped, one
        // tried at 939 may be chosen.
        if (helper && helper->LastAttemptTime >= now - CZnKadBootContactHelper::kRetrySeconds)
            continue;
        const int32_t attempts = helper ? helper->AttemptCount : 0;
        if (!best || attempts < bestAttempts ||
            (attempts == bestAttempts && contact->GetContactInfo().age < best->GetContactInfo().age)) {
            best = contact;
            bestAttempts = attempts;
        }
    }
    return best;
}
