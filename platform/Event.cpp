/*
 * Implements events as a flag in a shared object behind a handle. Setting and resetting look the
 * object up first, then change the flag under SyncMutex(), which anyone testing or acquiring the
 * event must hold too.
 */
#include "platform/Event.h"

#include "platform/Handle.h"

namespace platform {
namespace {

class EventObject final : public WaitableObject {
public:
    EventObject(bool manual, bool state) : manual(manual), state(state) {}
    bool IsSignaledLocked() const override { return state; }
    void AcquireLocked() override {
        if (!manual)
            state = false;
    }

    const bool manual;
    bool state;   // under SyncMutex()
};

} // namespace

HANDLE CreateEventW(BOOL manualReset, BOOL initialState) {
    return AddHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE event) {
    // Null for an unknown handle and also for one that names another type of object.
    auto object = LookupHandleAs<EventObject>(event);
    if (!object)
        return 0;
    std::lock_guard lock(SyncMutex());
    object->state = true;
    object->WakeWaitersLocked();
    return 1;
}

BOOL ResetEvent(HANDLE event) {
    auto object = LookupHandleAs<EventObject>(event);
    if (!object)
        return 0;
    std::lock_guard lock(SyncMutex());
    object->state = false;
    return 1;
}

} // namespace platform
