/*
 * Carries display input to a window's owner thread as a parked message body, sent with the window
 * as its reply address, and gives it back there as its own type.
 */
#include "ui/ZnDisplayInput.h"

#include "core/ZnBaseThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnReplyRouting.h"
#include "ui/ZnModuleRequests.h"

bool PostDisplayInput(platform::HWND window, ZnDisplayInput input) {
    CZnParamMessage address;
    SetReplyWindow(address, window);
    auto body = std::make_unique<CZnParamMessageWithDisplayInput>();
    body->input = std::move(input);
    return PostMessageToReplyAddress(body.release(), address, MSG_DISPLAY_INPUT);
}

std::unique_ptr<CZnParamMessageWithDisplayInput> TakeDisplayInput(platform::WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body;
    // A handle that names no parked body throws; the guard reports it.
    CZnBaseThread::SafeCall([&] { body.reset(GetMessageObjectTable().Take(int32_t(wParam))); });
    auto* input = dynamic_cast<CZnParamMessageWithDisplayInput*>(body.get());
    if (!input)
        return nullptr;
    // The cast pointer gets a new owner below, so the old one lets go first; a body of another
    // type was deleted by the return above.
    body.release();
    return std::unique_ptr<CZnParamMessageWithDisplayInput>(input);
}
