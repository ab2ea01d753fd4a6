#pragma once
// Events: manual-reset events stay signalled until reset; auto-reset events let
// exactly one satisfied wait through and reset themselves.
#include "platform/Message.h"

namespace platform {

HANDLE CreateEventW(BOOL manualReset, BOOL initialState);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

} // namespace platform
