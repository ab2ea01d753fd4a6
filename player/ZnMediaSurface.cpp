/*
 * Rewrites stream addresses for the media surface and posts the surface's events to the thread
 * that owns the display window.
 */
#include "player/ZnMediaSurface.h"

#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "platform/Window.h"
#include "ui/ZnDisplayBackend.h"

namespace media_surface {

std::u16string SurfaceAddress(std::u16string_view url) {
    constexpr std::u16string_view kHttp = u"http://";
    if (!StartsWithNoCase(url, kHttp))
        return std::u16string(url);
    return u"mmsh://" + std::u16string(url.substr(kHttp.size()));
}

bool PostEvent(platform::HWND window, int32_t control, std::unique_ptr<CZnParamMessage> event) {
    // An owner of 0 means the window is gone; `event` then still holds the body and frees it.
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
    // The post failed, so the parked body is taken back and freed.
    delete GetMessageObjectTable().Take(handle);
    return false;
}

} // namespace media_surface
