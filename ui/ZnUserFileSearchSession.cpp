/*
 * Defines the runtime class data that the session's header declares.
 */
#include "ui/ZnUserFileSearchSession.h"

ZN_IMPLEMENT_DYNCREATE(CZnUserFileSearchSession, CZnBaseSession)
