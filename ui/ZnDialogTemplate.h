#pragma once
// Dialog templates of the program's resources ("dialogs.txt"): a dialog's title,
// size and controls by name, as the display creates them.
#include "ui/ZnDisplayCommand.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZnDialogTemplate {
    std::u16string name;   // also the localization key: "Dialog.<name>"
    std::u16string title;
    ZnRect rect;
    std::vector<ZnControlSpec> controls;
};

// The template of that name in the text form described in dialogs.txt; nullopt
// when it is missing or not well formed (an unknown kind, a bad number, no "end").
std::optional<ZnDialogTemplate> ParseDialogText(std::string_view text, std::string_view name);
// ParseDialogText over the templates compiled into the program.
std::optional<ZnDialogTemplate> LoadDialogTemplate(std::string_view name);
