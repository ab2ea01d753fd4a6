#include "ui/ZnDisplayInput.h"

#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnSimpleException.h"

namespace {

bool Post(platform::HWND window, platform::UINT message, std::unique_ptr<CZnDisplayInput> input) {
    input->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(window));
    return PostResponse(input.release(), message);
}

} // namespace

bool PostEditText(platform::HWND window, int32_t control, std::u16string text) {
    auto input = std::make_unique<CZnDisplayInput>();
    input->control = control;
    input->text = std::move(text);
    return Post(window, WM_ZN_EDIT_TEXT, std::move(input));
}

bool PostListSelection(platform::HWND window, int32_t control, std::vector<int32_t> rows) {
    auto input = std::make_unique<CZnDisplayInput>();
    input->control = control;
    input->rows = std::move(rows);
    return Post(window, WM_ZN_LIST_SELECTION, std::move(input));
}

std::unique_ptr<CZnDisplayInput> TakeDisplayInput(platform::WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body;
    try {
        body.reset(GetMessageObjectTable().Take(int32_t(wParam)));
    } catch (CZnSimpleException* error) {
        delete error;  // no parked input under that handle
        return nullptr;
    }
    if (!dynamic_cast<CZnDisplayInput*>(body.get()))
        return nullptr;
    return std::unique_ptr<CZnDisplayInput>(static_cast<CZnDisplayInput*>(body.release()));
}
