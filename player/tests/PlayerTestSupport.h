#pragma once
// Helpers of the player tests: a channel's file detail as the transceiver answers
// it, and what the display was asked to do with the player's controls.
#include "core/ZnParamKeys.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace player_test {

// The answer 4359 for a file with the given detail keys (numbers, or texts for
// the keys in `texts`).
inline std::unique_ptr<CZnParamMessageWithDetail> DetailResponse(uint32_t fileNumber,
                                                                 const std::map<int32_t, uint32_t>& numbers,
                                                                 const std::map<int32_t, std::u16string>& texts = {},
                                                                 uint32_t result = 0) {
    auto response = std::make_unique<CZnParamMessageWithDetail>();
    response->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    response->SetParamUInt(PARAM_RESULT_CODE, result);
    CZnParamMessage& detail = response->GetDetail();
    detail.SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    for (const auto& [key, value] : numbers)
        detail.SetParamUInt(key, value);
    for (const auto& [key, text] : texts)
        detail.SetParamString(key, text);
    return response;
}

// The commands given to a control of kind kMedia or another command taker, in order.
inline std::vector<std::vector<std::u16string>> ControlCommands(const CZnFakeDisplayBackend& display,
                                                                platform::HWND window, int32_t control) {
    std::vector<std::vector<std::u16string>> commands;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kControlCommand && command.window == window &&
            command.control == control)
            commands.push_back(command.args);
    return commands;
}

// Whether the display was last told to show (true) or hide (false) a control;
// absent when it was told neither.
inline std::optional<bool> LastShown(const CZnFakeDisplayBackend& display, platform::HWND window, int32_t control) {
    std::optional<bool> shown;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.window == window && command.control == control &&
            (command.kind == ZnDisplayCommand::Kind::kShowControl || command.kind == ZnDisplayCommand::Kind::kHideControl))
            shown = command.kind == ZnDisplayCommand::Kind::kShowControl;
    return shown;
}

} // namespace player_test
