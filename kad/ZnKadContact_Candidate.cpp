/*
 * Bases the candidate's runtime class on CZnKadContact, so AsContact accepts it.
 */
#include "kad/ZnKadContact_Candidate.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContact_Candidate, CZnKadContact)
