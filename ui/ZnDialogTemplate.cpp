/*
 * Reads dialog descriptions from line-based text in one forward pass. ParseDialogText skips lines
 * until the header with the wanted name, then takes each line as a control, a list of tooltip
 * marks or the end, and gives up on the first one it cannot read. The helpers consume a
 * string_view from the front, so the order of the calls is the order of the fields on a line.
 * LoadDialogTemplate runs the same parse over the built-in resource.
 */
#include "ui/ZnDialogTemplate.h"

#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <algorithm>
#include <charconv>

namespace {

// The next blank-separated word; the rest stays in `line`.
std::string_view NextWord(std::string_view& line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // For the last word of a line find_first_of gives npos; min turns that into the line's length,
    // as remove_prefix must not go past the end.
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
}

// The whole word must be a number in range: "12" and "-5" pass, while "12x", "+5" and a missing
// word fail. After a failure the value may have changed already, as 12 is stored for "12x".
bool NextInt(std::string_view& line, int32_t& value) {
    const std::string_view word = NextWord(line);
    const auto parsed = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && parsed.ec == std::errc() && parsed.ptr == word.data() + word.size();
}

// The rest of the line as text: leading blanks dropped, "\t" for a tab.
std::u16string RestAsText(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        // Only a backslash followed by t is an escape; other backslashes stay as they are.
        // Comparing bytes works on UTF-8 because ASCII values do not occur inside its longer
        // sequences.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 't') {
            text.push_back('\t');
            ++i;
        } else {
            text.push_back(line[i]);
        }
    }
    return platform::Utf8ToUtf16(text);
}

std::optional<ZnControlKind> KindOf(std::string_view word) {
    if (word == "label")
        return ZnControlKind::kLabel;
    if (word == "button")
        return ZnControlKind::kButton;
    if (word == "edit")
        return ZnControlKind::kEdit;
    if (word == "list")
        return ZnControlKind::kList;
    if (word == "child")
        return ZnControlKind::kDialog;
    if (word == "combo")
        return ZnControlKind::kCombo;
    if (word == "droplist")
        return ZnControlKind::kDropList;
    if (word == "check")
        return ZnControlKind::kCheck;
    if (word == "progress")
        return ZnControlKind::kProgress;
    if (word == "multiedit")
        return ZnControlKind::kMultiEdit;
    if (word == "text")
        return ZnControlKind::kTextBox;
    if (word == "listbox")
        return ZnControlKind::kListBox;
    if (word == "tristate")
        return ZnControlKind::kCheckBox;
    if (word == "media")
        return ZnControlKind::kMedia;
    if (word == "painted")
        return ZnControlKind::kPainted;
    if (word == "slider")
        return ZnControlKind::kSlider;
    if (word == "tab")
        return ZnControlKind::kTab;
    if (word == "value")
        return ZnControlKind::kValue;
    return std::nullopt;
}

} // namespace

std::optional<ZnDialogTemplate> ParseDialogText(std::string_view text, std::string_view name) {
    std::optional<ZnDialogTemplate> found;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        std::string_view rest = line;
        const std::string_view word = NextWord(rest);
        if (word.empty() || word.front() == '#')
            continue;
        if (!found) {
            // Lines of dialogs before the wanted one are passed over unchecked, so a mistake in
            // them does not affect this one.
            if (word != "dialog" || NextWord(rest) != name)
                continue;
            found.emplace();
            found->name = platform::Utf8ToUtf16(name);
            if (!NextInt(rest, found->rect.width) || !NextInt(rest, found->rect.height))
                return std::nullopt;
            found->title = RestAsText(rest);
            continue;
        }
        // The line is cut at the newline only, so with CRLF line ends the word still carries the
        // return.
        if (word == "end" || word == "end\r")
            return found;
        if (word == "tips") {
            // Controls listed above whose tooltip is the string of their id.
            int32_t id = 0;
            // RestAsText works on a copy, so it only tests whether ids are left; NextInt consumes
            // them.
            while (!RestAsText(rest).empty()) {
                if (!NextInt(rest, id))
                    return std::nullopt;
                const auto named = std::find_if(found->controls.begin(), found->controls.end(),
                                                [id](const ZnControlSpec& control) { return control.id == id; });
                if (named == found->controls.end())
                    return std::nullopt;
                named->tip = true;
            }
            continue;
        }
        const std::optional<ZnControlKind> kind = KindOf(word);
        ZnControlSpec control;
        // The fields are read left to right by short-circuit evaluation: in "button 5 10 20 60 14
        // OK" the id is 5, the place 10, 20 and the size 60 by 14, which leaves "OK" for the text.
        if (!kind || !NextInt(rest, control.id) || !NextInt(rest, control.rect.x) || !NextInt(rest, control.rect.y) ||
            !NextInt(rest, control.rect.width) || !NextInt(rest, control.rect.height))
            return std::nullopt;
        control.kind = *kind;
        control.text = RestAsText(rest);
        found->controls.push_back(std::move(control));
    }
    return std::nullopt;  // missing, or without its "end"
}

std::optional<ZnDialogTemplate> LoadDialogTemplate(std::string_view name) {
    const auto text = FindBuiltInResource("dialogs.txt");
    return text ? ParseDialogText(*text, name) : std::nullopt;
}
