/*
 * Chooses one target from the address keys, parks the object in the message object table and posts
 * its handle as the WPARAM. A non-null object is given up by the caller whatever the result: it is
 * either on its way to the receiver or deleted here.
 */
#include "core/ZnReplyRouting.h"

#include "core/ZnBaseThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Window.h"

using namespace platform;

namespace {

// Parks the object tagged for the receiving thread and posts its handle; a post
// that fails takes the object back and deletes it.
template <class Post>
bool ParkAndPost(CZnParamMessage* object, UINT message, uint32_t threadId, Post post) {
    CZnMessageObjectTable& table = GetMessageObjectTable();
    const int32_t handle = table.StoreFor(object, message, threadId);
    // Handle 0 means that nothing was parked, so the object is deleted directly instead of through
    // the table.
    if (handle == 0) {
        DeleteParkedMessage(object);
        return false;
    }
    if (post(WPARAM(handle)))
        return true;
    DeleteParkedMessage(table.Take(handle));
    return false;
}

} // namespace

bool PostMessageToReplyAddress(CZnParamMessage* object, const CZnParamMessage& address, UINT message) {
    if (!object)
        return false;
    // Only the presence of a key counts: a value of 0 still names thread 0.
    int32_t threadKey = 0;
    // The choice is final: when the post to the chosen thread fails, the other keys are not tried,
    // since the object is already gone.
    if (address.HasParam(PARAM_REPLY_THREAD_MASTER))
        threadKey = PARAM_REPLY_THREAD_MASTER;
    else if (address.HasParam(PARAM_REPLY_THREAD))
        threadKey = PARAM_REPLY_THREAD;
    if (threadKey != 0) {
        // Copied out before parking. The address may be the posted object itself, which the
        // receiver can delete as soon as the post succeeds.
        const uint32_t threadId = address.GetParamUInt(threadKey);
        return ParkAndPost(object, message, threadId, [&](WPARAM handle) {
            return CZnBaseThread::PostToThreadId(threadId, message, handle, 0);
        });
    }
    if (address.HasParam(PARAM_REPLY_WINDOW)) {
        const HWND window = HWND(address.GetParamUInt64(PARAM_REPLY_WINDOW));
        if (IsWindow(window)) {
            // A window's messages are handled by the thread that owns it, so the object is parked
            // for that thread.
            const uint32_t threadId = GetWindowThreadProcessId(window, nullptr);
            return ParkAndPost(object, message, threadId,
                               [&](WPARAM handle) { return PostMessageW(window, message, handle, 0) != 0; });
        }
    }
    DeleteParkedMessage(object);
    return false;
}

bool PostResponse(CZnParamMessage* body, UINT message) {
    if (!body)
        return false;
    return PostMessageToReplyAddress(body, *body, message);
}
