#include "player/ZnMediaSurface.h"

#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "platform/Window.h"
#include "ui/ZnDisplayBackend.h"

namespace media_surface {

bool PostEvent(platform::HWND window, int32_t control, std::unique_ptr<CZnParamMessage> event) {
    const uint32_t owner = platform::GetWindowThreadProcessId(window, nullptr);
    if (owner == 0)
        return false;
    // Parked for the owner thread: a message it drops unhandled frees its body.
    CZnParamMessage* body = event.release();
    const int32_t handle = GetMessageObjectTable().StoreFor(body, kEventMessage, owner);
    if (handle == 0) {
        delete body;
        return false;
    }
    if (PostInputToOwner(window, kEventMessage, platform::WPARAM(handle), platform::LPARAM(control)))
        return true;
    delete GetMessageObjectTable().Take(handle);
    return false;
}

} // namespace media_surface
