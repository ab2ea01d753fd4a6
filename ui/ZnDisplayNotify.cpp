/*
 * Carries a structured display input to a window's owner thread by a posted message that has room
 * for numbers only. The body goes into the shared object table under a handle, the handle travels
 * as WPARAM, and taking it out hands ownership to the receiver.
 */
#include "ui/ZnDisplayNotify.h"

#include "core/ZnBaseThread.h"
#include "core/ZnMessageObjectTable.h"
#include "platform/Window.h"

bool PostDisplayNotify(platform::HWND window, ZnDisplayNotify notify) {
    const platform::DWORD owner = platform::GetWindowThreadProcessId(window, nullptr);
    if (owner == 0)
        return false;
    auto body = std::make_unique<CZnDisplayNotifyMessage>();
    body->notify = std::move(notify);
    CZnMessageObjectTable& table = GetMessageObjectTable();
    const int32_t handle = table.StoreFor(body.get(), kWmNotify, owner);
    if (handle == 0)
        return false;
    // Released only after a non-zero handle, so the unique_ptr still frees the body when storing
    // fails.
    body.release();
    if (platform::PostMessageW(window, kWmNotify, platform::WPARAM(handle), 0))
        return true;
    // No message will deliver this handle, so the body is taken back and deleted here.
    CZnBaseThread::SafeCall([&] { delete table.Take(handle); });
    return false;
}

std::unique_ptr<ZnDisplayNotify> TakeDisplayNotify(platform::WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body;
    if (!CZnBaseThread::SafeCall([&] { body.reset(GetMessageObjectTable().Take(int32_t(wParam))); }))
        return nullptr;
    // A body of another type gives null and is destroyed with the local pointer.
    auto* message = dynamic_cast<CZnDisplayNotifyMessage*>(body.get());
    if (!message)
        return nullptr;
    return std::make_unique<ZnDisplayNotify>(std::move(message->notify));
}
