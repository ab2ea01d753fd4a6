#pragma once
// Menus of the program's resources ("menus.txt") as trees, and their localization
// by the language file: a command item under its id, a popup under "<id>p" formed
// with the first command inside it (nested popups and separators skipped), in the
// section "Menu.<name>".
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CZnLanguageFile;

struct ZnMenuNode {
    int32_t id = 0;         // 0: a separator or a popup
    bool popup = false;
    std::u16string text;
    std::vector<ZnMenuNode> items;  // a popup's items
};

// The top-level popups of menu `menuId` in the text form above; nullopt when the
// menu is not there or its text is not well formed (an unclosed popup, a bad id).
std::optional<std::vector<ZnMenuNode>> ParseMenuText(std::string_view text, int32_t menuId);
// ParseMenuText over the menus compiled into the program.
std::optional<std::vector<ZnMenuNode>> LoadMenuResource(int32_t menuId);

// The key of a popup: "<first command id>p"; empty when the popup holds no command.
std::u16string PopupKey(const ZnMenuNode& popup);
void LocalizeMenu(std::vector<ZnMenuNode>& items, std::u16string_view section, CZnLanguageFile& file);
// Under "Menu.<name>" with the profile's language file, holding its read lock.
void LocalizeMenuByName(std::vector<ZnMenuNode>& items, std::u16string_view name);

// A popup's own items as the display shows a flat menu (nested popups left out).
std::vector<ZnMenuItemSpec> FlattenPopup(const ZnMenuNode& popup);
