#pragma once
// The name of a thread message id, for dumps and traces: "MSG_START_FILE_REQUEST"
// for 4230, from the one list of ZnMessageIds.h. Null for a number that is no
// thread message id of this program (window messages, timers). 4435, which the Kad
// thread takes as MSG_SYNC_FILE_REQUEST, reads with both its names.
#include <cstdint>

const char* GetMessageIdName(uint32_t id);
