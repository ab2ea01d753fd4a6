/*
 * Defines the candidate group's runtime class, with CZnKadContactGroup as its base.
 */
#include "kad/ZnKadContactGroup_Candidate.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContactGroup_Candidate, CZnKadContactGroup)
