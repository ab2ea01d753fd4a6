/*
 * Menus written as plain text become trees of nodes, which can then be translated in place or cut
 * down to a flat list. The parser walks the text once, ignores menus with other ids and keeps a
 * stack of open popups, so each finished popup moves into its parent. Translation walks the
 * finished tree and looks texts up by command id, so it doesn't matter how an item is worded.
 * Nothing is kept between calls; the caller owns the tree.
 */
#include "ui/ZnMenuResource.h"

#include "core/ZnAppProfile.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"
#include "ui/ZnLanguageFile.h"

#include <charconv>

namespace {

// The result is a view into the caller's text, not a copy. Taking off the carriage return too lets
// files with CRLF line ends parse like those with LF.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A backslash followed by t becomes a real tab; a backslash before another character, or at the
// very end, stays as written. The parser can thus use the first real tab of a line as its
// separator.
std::u16string MenuText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 't') {
            out.push_back('\t');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return platform::Utf8ToUtf16(out);
}

// The whole text must be a number in range: "12" passes, while "12a", "12 " and an empty text
// fail. After a failure `value` may still have changed ("12a" leaves 12), so callers must look at
// the result first.
bool ParseInt(std::string_view text, int32_t& value) {
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

const ZnMenuNode* FirstCommand(const ZnMenuNode& popup) {
    for (const ZnMenuNode& item : popup.items)
        if (!item.popup && item.id != 0 && item.id != -1)
            return &item;
    return nullptr;
}

} // namespace

std::optional<std::vector<ZnMenuNode>> ParseMenuText(std::string_view text, int32_t menuId) {
    bool inMenu = false;
    bool found = false;
    std::vector<ZnMenuNode> top;
    // A popup lives here by value until its "end" line; only then does it join the items around
    // it, so popups can nest to any depth.
    std::vector<ZnMenuNode> open;  // popups being filled, innermost last
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view raw = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // A tab separates an item's id from its text; blanks before it are indentation.
        std::string_view line = raw;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        line = TrimBlanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.substr(0, 5) == "menu ") {
            // The next menu header ends the wanted menu. The rest of the text isn't read, so
            // mistakes after this point don't matter.
            if (inMenu)
                break;
            int32_t id = 0;
            // A bad id fails the whole parse even when it belongs to a menu before the wanted one.
            if (!ParseInt(TrimBlanks(line.substr(5)), id))
                return std::nullopt;
            inMenu = id == menuId;
            found = found || inMenu;
            continue;
        }
        if (!inMenu)
            continue;
        // New items go to the innermost open popup, or to the top level when none is open. The
        // reference is dead once `open` grows or shrinks, so the branches that push or pop don't
        // use it afterwards.
        auto& items = open.empty() ? top : open.back().items;
        if (line.substr(0, 6) == "popup ") {
            ZnMenuNode popup;
            popup.popup = true;
            popup.text = MenuText(TrimBlanks(line.substr(6)));
            open.push_back(std::move(popup));
        } else if (line == "end") {
            if (open.empty())
                return std::nullopt;
            // The popup is moved out before the pop, because its parent is whatever is last on the
            // stack after that.
            ZnMenuNode done = std::move(open.back());
            open.pop_back();
            (open.empty() ? top : open.back().items).push_back(std::move(done));
        } else if (line == "-") {
            items.push_back(ZnMenuNode{});
        } else {
            const size_t tab = line.find('\t');
            ZnMenuNode item;
            // Id 0 is refused because it marks separators and popups in the tree. A line with
            // 57665, a tab and Close gives id 57665 with the text Close; a space between the
            // number and the tab makes the line invalid.
            if (tab == std::string_view::npos || !ParseInt(line.substr(0, tab), item.id) || item.id == 0)
                return std::nullopt;
            item.text = MenuText(TrimBlanks(line.substr(tab + 1)));
            items.push_back(std::move(item));
        }
    }
    // A menu that exists but has no items gives an empty vector, which differs from nullopt.
    if (!found || !open.empty())
        return std::nullopt;
    return top;
}

std::optional<std::vector<ZnMenuNode>> LoadMenuResource(int32_t menuId) {
    const auto text = FindBuiltInResource("menus.txt");
    return text ? ParseMenuText(*text, menuId) : std::nullopt;
}

// With a separator first and then command 32865, the key is "32865p". Putting another command
// first changes the key, and a translation stored under the old one is no longer found.
std::u16string PopupKey(const ZnMenuNode& popup) {
    const ZnMenuNode* first = FirstCommand(popup);
    return first ? platform::Utf8ToUtf16(std::to_string(first->id) + "p") : std::u16string();
}

// Nested popups are read from the same section as their parent, so a command that occurs twice in
// a menu gets the same key both times.
void LocalizeMenu(std::vector<ZnMenuNode>& items, std::u16string_view section, CZnLanguageFile& file) {
    for (ZnMenuNode& item : items) {
        const std::u16string key =
            item.popup ? PopupKey(item) : item.id != 0 ? platform::Utf8ToUtf16(std::to_string(item.id)) : u"";
        if (key.empty())
            continue;
        item.text = file.Read(section, key, item.text);
        if (item.popup)
            LocalizeMenu(item.items, section, file);
    }
}

void LocalizeMenuByName(std::vector<ZnMenuNode>& items, std::u16string_view name) {
    const ZnAppProfile& profile = GetAppProfile();
    // The guard is declared before the file, so the file object is destroyed while the lock is
    // still held.
    const auto guard = profile.LockForReading();
    CZnLanguageFile file(profile.GetLanguageFilePath(), profile.GetLanguageCodePage(),
                         profile.GetLanguageWriteBack() != 0);
    LocalizeMenu(items, u"Menu." + std::u16string(name), file);
}

// Separators stay in the list with id 0 and no text.
std::vector<ZnMenuItemSpec> FlattenPopup(const ZnMenuNode& popup) {
    std::vector<ZnMenuItemSpec> items;
    for (const ZnMenuNode& item : popup.items)
        if (!item.popup)
            items.push_back({item.id, item.text});
    return items;
}
