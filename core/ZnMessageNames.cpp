/*
 * Maps a message id to its name through a switch generated from the id list, with the shared 4435
 * answered first.
 */
#include "core/ZnMessageNames.h"

#include "core/ZnMessageIds.h"

const char* GetMessageIdName(uint32_t id) {
    if (id == uint32_t(MSG_SYNC_FILE_REQUEST))
        return "MSG_FIND_SINGLE_FILE_RESPONSE/MSG_SYNC_FILE_REQUEST";
    switch (id) {
// The stringized name is a literal, so callers never free it.
#define ZN_MESSAGE_ID_NAME(name, number)                                                                               \
    case number: return #name;
        ZN_MESSAGE_IDS(ZN_MESSAGE_ID_NAME)
#undef ZN_MESSAGE_ID_NAME
    default: return nullptr;
    }
}
