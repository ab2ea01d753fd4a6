/*
 * Holds the owner's copy of a window's state, keyed by control id, and turns changes to it into
 * commands for the display backend. Most setters work alike: compare with the copy, return if
 * equal, store, submit. NoteInput goes the other way and writes the display's reports into the
 * copy without sending anything, so later setters compare with what the user left. Creation goes
 * through one private Create that fills the copy from the control specs and takes effect once.
 * SetFocus, SetFieldError and ShowPopupMenu keep no copy and send on each call.
 */
#include "ui/ZnWindowMirror.h"

#include "ui/ZnDisplayInput.h"

// A mirror whose window was never created has nothing on the display to destroy, so it sends
// nothing.
CZnWindowMirror::~CZnWindowMirror() {
    if (m_created)
        SubmitIfLive(m_backend, Command(ZnDisplayCommand::Kind::kDestroy));
}

// Commands start here so that each one carries this window's handle; the caller fills in only the
// fields its kind needs.
ZnDisplayCommand CZnWindowMirror::Command(ZnDisplayCommand::Kind kind) const {
    ZnDisplayCommand command;
    command.kind = kind;
    command.window = m_window;
    return command;
}

// The parent given to SetParent is read only here, so it has to be set before this call; the
// modal, owned and nested routes do not use it.
void CZnWindowMirror::Create(const std::u16string& title, const ZnRect& rect, std::vector<ZnControlSpec> controls) {
    ZnDisplayCommand command = WindowCommand(title, rect);
    command.parent = m_parent;
    Create(std::move(command), std::move(controls));
}

void CZnWindowMirror::CreateModal(platform::HWND owner, const std::u16string& title, const ZnRect& rect,
                                  std::vector<ZnControlSpec> controls) {
    ZnDisplayCommand command = WindowCommand(title, rect);
    command.modalOwner = owner;
    Create(std::move(command), std::move(controls));
}

// Differs from CreateModal only in the field that takes the handle: owner here, modalOwner there.
void CZnWindowMirror::CreateOwned(platform::HWND owner, const std::u16string& title, const ZnRect& rect,
                                  std::vector<ZnControlSpec> controls) {
    ZnDisplayCommand command = WindowCommand(title, rect);
    command.owner = owner;
    Create(std::move(command), std::move(controls));
}

void CZnWindowMirror::CreateIn(CZnWindowMirror& parent, int32_t control, const std::u16string& title,
                               std::vector<ZnControlSpec> controls) {
    // The private Create makes the same test, but by then the parent's maps would already name
    // this window as the child.
    if (m_created)
        return;
    // The child's rectangle is relative to its place, so only the size carries over: a place at
    // 10, 20 of 300 by 200 gives 0, 0, 300, 200.
    const ZnRect place = parent.GetPlace(control);
    // With this kind the parent's localization records the place as a child dialog, and finds the
    // window to notify through m_children.
    parent.m_kinds[control] = ZnControlKind::kDialog;
    parent.m_texts[control] = title;  // the place itself shows nothing
    parent.m_children[control] = m_window;
    ZnDisplayCommand command = WindowCommand(title, ZnRect{0, 0, place.width, place.height});
    command.parent = parent.m_window;
    command.control = control;
    Create(std::move(command), std::move(controls));
}

ZnDisplayCommand CZnWindowMirror::WindowCommand(const std::u16string& title, const ZnRect& rect) const {
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kCreateWindow);
    command.text = title;
    command.rect = rect;
    return command;
}

// The common end of the creation routes. A second call is ignored, whichever route it comes by.
void CZnWindowMirror::Create(ZnDisplayCommand command, std::vector<ZnControlSpec> controls) {
    if (m_created)
        return;
    // Seeding the copy with the created texts and places lets a setter that repeats one of them
    // send nothing.
    m_texts[0] = command.text;
    m_places[0] = command.rect;
    // Controls that share an id, such as unnamed ones with -1, share one entry here and the last
    // one wins, while the display still receives each spec.
    for (const ZnControlSpec& control : controls) {
        m_texts[control.id] = control.text;
        m_places[control.id] = control.rect;
        m_kinds[control.id] = control.kind;
        if (control.tip)
            m_tipControls.insert(control.id);
    }
    // The specs are moved away only now, because the loop above reads them.
    command.controls = std::move(controls);
    SubmitIfLive(m_backend, std::move(command));
    m_created = true;
}

platform::HWND CZnWindowMirror::GetChildWindow(int32_t control) const {
    const auto it = m_children.find(control);
    return it == m_children.end() ? 0 : it->second;
}

// A call before creation is dropped and not remembered, so the window has to be shown after
// Create.
void CZnWindowMirror::Show(bool visible) {
    if (!m_created || visible == m_visible)
        return;
    m_visible = visible;
    SubmitIfLive(m_backend, Command(visible ? ZnDisplayCommand::Kind::kShow : ZnDisplayCommand::Kind::kHide));
}

void CZnWindowMirror::BringToFront() {
    if (!m_created)
        return;
    // Recorded so that a following Show(false) really sends the hide and a following Show(true)
    // sends nothing.
    m_visible = true;
    SubmitIfLive(m_backend, Command(ZnDisplayCommand::Kind::kBringToFront));
}

// A new entry starts at 0, no icon, so clearing an icon that was never set sends nothing.
void CZnWindowMirror::SetIcon(int32_t control, int32_t icon) {
    auto [it, added] = m_icons.try_emplace(control, 0);
    if (it->second == icon)
        return;
    it->second = icon;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetIcon);
    command.control = control;
    command.icon = icon;
    SubmitIfLive(m_backend, std::move(command));
}

// For a control the copy does not know yet, the insertion itself stores the text and the command
// is sent regardless. For a known one, equal text stops here, whether the owner set it or the user
// typed it.
void CZnWindowMirror::SetText(int32_t control, const std::u16string& text) {
    auto [it, added] = m_texts.try_emplace(control, text);
    if (!added && it->second == text)
        return;
    it->second = text;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetText);
    command.control = control;
    command.text = text;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetControlCommand(int32_t control, std::vector<std::u16string> args) {
    auto [it, added] = m_controlCommands.try_emplace(control, args);
    if (!added && it->second == args)
        return;
    // The copy is stored before the arguments are moved into the command; in the other order the
    // mirror would keep a moved-from list.
    it->second = args;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kControlCommand);
    command.control = control;
    command.args = std::move(args);
    SubmitIfLive(m_backend, std::move(command));
}

// Returns a reference into the map, so the string behind it changes with the next SetText or
// reported input for that control. The static empty string gives unknown ids something lasting to
// refer to.
const std::u16string& CZnWindowMirror::GetText(int32_t control) const {
    static const std::u16string empty;
    const auto it = m_texts.find(control);
    return it == m_texts.end() ? empty : it->second;
}

// Passes no item data and no icons, so it also clears those that an earlier SetListRows gave the
// list.
void CZnWindowMirror::SetRows(int32_t control, std::vector<std::vector<std::u16string>> rows) {
    SetListRows(control, std::move(rows), {});
}

const std::vector<std::vector<std::u16string>>& CZnWindowMirror::GetRows(int32_t control) const {
    static const std::vector<std::vector<std::u16string>> empty;
    const auto it = m_rows.find(control);
    return it == m_rows.end() ? empty : it->second;
}

// The first tip for a control is sent even when it is empty, since there is no entry to compare
// with.
void CZnWindowMirror::SetTooltip(int32_t control, const std::u16string& text) {
    auto [it, added] = m_tooltips.try_emplace(control, text);
    if (!added && it->second == text)
        return;
    it->second = text;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetTooltip);
    command.control = control;
    command.text = text;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetFieldError(int32_t control, const std::u16string& text) {
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetFieldError);
    command.control = control;
    command.text = text;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetHeaderSortMark(int32_t control, int32_t column, bool ascending) {
    if (column < 0)
        ascending = true;  // no arrow: the direction means nothing
    const std::pair<int32_t, bool> mark{column, ascending};
    // A new entry starts as column -1, ascending. Together with the forced direction above,
    // clearing a mark that was never set compares equal and sends nothing, whatever direction was
    // passed.
    auto [it, added] = m_sortMarks.try_emplace(control, -1, true);
    if (it->second == mark)
        return;
    it->second = mark;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetSortMark);
    command.control = control;
    command.column = column;
    command.ascending = ascending;
    SubmitIfLive(m_backend, std::move(command));
}

// Position and size are compared together, and the size of control 0 follows the user's resizing.
// Asking for the earlier size again after such a resize therefore differs from the copy and is
// sent.
void CZnWindowMirror::Move(int32_t control, const ZnRect& rect) {
    const auto same = [](const ZnRect& a, const ZnRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    auto [it, added] = m_places.try_emplace(control, rect);
    if (!added && same(it->second, rect))
        return;
    it->second = rect;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kMove);
    command.control = control;
    command.rect = rect;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetMinimumSize(int32_t width, int32_t height) {
    if (m_minimumSize.width == width && m_minimumSize.height == height)
        return;
    m_minimumSize.width = width;
    m_minimumSize.height = height;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetMinimumSize);
    command.rect = m_minimumSize;
    SubmitIfLive(m_backend, std::move(command));
}

// Widths and the fitting flag count as one state: the same widths with only fitValues changed are
// sent again. A list without an entry starts with no widths and no fitting, so asking for just
// that sends nothing.
void CZnWindowMirror::SetColumnWidths(int32_t control, std::vector<int32_t> widths, bool fitValues) {
    auto& mirrored = m_columnWidths[control];
    if (mirrored == widths && m_valueFittedLists.contains(control) == fitValues)
        return;
    mirrored = widths;
    if (fitValues)
        m_valueFittedLists.insert(control);
    else
        m_valueFittedLists.erase(control);
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetColumnWidths);
    command.control = control;
    command.widths = std::move(widths);
    command.value = fitValues ? 1 : 0;
    SubmitIfLive(m_backend, std::move(command));
}

const std::vector<int32_t>& CZnWindowMirror::GetColumnWidths(int32_t control) const {
    static const std::vector<int32_t> empty;
    const auto it = m_columnWidths.find(control);
    return it == m_columnWidths.end() ? empty : it->second;
}

ZnRect CZnWindowMirror::GetPlace(int32_t control) const {
    const auto it = m_places.find(control);
    return it == m_places.end() ? ZnRect{} : it->second;
}

void CZnWindowMirror::SetItems(int32_t control, std::vector<std::u16string> items) {
    // Unlike SetListRows, a first call is sent even when the list of items is empty.
    auto [it, added] = m_items.try_emplace(control);
    if (!added && it->second == items)
        return;
    it->second = items;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetItems);
    command.control = control;
    command.items = std::move(items);
    SubmitIfLive(m_backend, std::move(command));
    // New items put a drop list's choice back on the first one; the owner's
    // choice stays what it set.
    const auto kind = m_kinds.find(control);
    // The choice is sent directly, because SetValue would find it equal to the copy and return.
    // With choice 2 stored, the display gets the new items and then value 2; with no value stored,
    // it gets the items alone.
    const auto value = m_values.find(control);
    if (kind != m_kinds.end() && kind->second == ZnControlKind::kDropList && value != m_values.end()) {
        ZnDisplayCommand choice = Command(ZnDisplayCommand::Kind::kSetValue);
        choice.control = control;
        choice.value = value->second;
        SubmitIfLive(m_backend, std::move(choice));
    }
}

const std::vector<std::u16string>& CZnWindowMirror::GetItems(int32_t control) const {
    static const std::vector<std::u16string> empty;
    const auto it = m_items.find(control);
    return it == m_items.end() ? empty : it->second;
}

// The first value is sent even when it is 0, although GetValue already answers 0 for a control
// without an entry.
void CZnWindowMirror::SetValue(int32_t control, int32_t value) {
    auto [it, added] = m_values.try_emplace(control, 0);
    if (!added && it->second == value)
        return;
    it->second = value;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetValue);
    command.control = control;
    command.value = value;
    SubmitIfLive(m_backend, std::move(command));
}

int32_t CZnWindowMirror::GetValue(int32_t control) const {
    const auto it = m_values.find(control);
    return it == m_values.end() ? 0 : it->second;
}

void CZnWindowMirror::ShowControl(int32_t control, bool visible) {
    if (IsControlShown(control) == visible)
        return;
    // The map holds the opposite of what is asked, so that a missing entry means shown; controls
    // that were never hidden need no entry.
    m_hidden[control] = !visible;
    SubmitIfLive(m_backend, [&] {
        ZnDisplayCommand command =
            Command(visible ? ZnDisplayCommand::Kind::kShowControl : ZnDisplayCommand::Kind::kHideControl);
        command.control = control;
        return command;
    }());
}

// The user can move the keyboard focus without this class hearing of it, so there is no copy to
// compare with and the command always goes out.
void CZnWindowMirror::SetFocus(int32_t control) {
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetFocus);
    command.control = control;
    SubmitIfLive(m_backend, std::move(command));
}

// Like ShowControl, the map stores the negative so that a missing entry means enabled, but one
// command kind carries both directions in its flag.
void CZnWindowMirror::EnableControl(int32_t control, bool enabled) {
    if (IsControlEnabled(control) == enabled)
        return;
    m_disabled[control] = !enabled;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kEnableControl);
    command.control = control;
    command.enabled = enabled;
    SubmitIfLive(m_backend, std::move(command));
}

bool CZnWindowMirror::IsControlEnabled(int32_t control) const {
    const auto it = m_disabled.find(control);
    return it == m_disabled.end() || !it->second;
}

bool CZnWindowMirror::IsControlShown(int32_t control) const {
    const auto it = m_hidden.find(control);
    return it == m_hidden.end() || !it->second;
}

// Filled only by NoteInput. The row numbers refer to the list as it was at that report; what the
// owner selects through SetSelectedItems is kept apart, by item data.
const std::vector<int32_t>& CZnWindowMirror::GetSelection(int32_t control) const {
    static const std::vector<int32_t> empty;
    const auto it = m_selections.find(control);
    return it == m_selections.end() ? empty : it->second;
}

// Writes straight to the maps and not through the setters, so that a report from the display is
// not sent back to it.
void CZnWindowMirror::NoteInput(const ZnDisplayInput& input) {
    using Kind = ZnDisplayInput::Kind;
    switch (input.kind) {
    case Kind::kText: m_texts[input.control] = input.text; break;
    case Kind::kValue: m_values[input.control] = input.value; break;
    // A combo box's choice is kept as its text, so the owner reads it with GetText and not
    // GetValue.
    case Kind::kComboChoice: m_texts[input.control] = input.text; break;
    case Kind::kSelection: {
        // The display may report rows that a newer list of the owner no longer has.
        const int32_t count = int32_t(GetRows(input.control).size());
        // The old selection is replaced, not added to. With three rows mirrored, a report of rows
        // 1 and 3 leaves only 1.
        std::vector<int32_t>& selection = m_selections[input.control];
        selection.clear();
        for (int32_t row : input.rows)
            if (row >= 0 && row < count)
                selection.push_back(row);
        break;
    }
    case Kind::kResize: {
        // Only the size is taken over; x and y stay as the owner last set them.
        ZnRect& place = m_places[0];
        place.width = input.rect.width;
        place.height = input.rect.height;
        break;
    }
    // These report an event and carry no state that this copy takes in.
    case Kind::kDoubleClick:
    case Kind::kHeaderClick:
    case Kind::kEnter:
    case Kind::kContextMenu:
    case Kind::kActivate: break;
    }
}

// The control and column together form the key, so each column of a list has its own painter.
void CZnWindowMirror::SetColumnPainter(int32_t control, int32_t column, int32_t painter) {
    auto [it, added] = m_columnPainters.try_emplace({control, column}, painter);
    if (!added && it->second == painter)
        return;
    it->second = painter;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetColumnPainter);
    command.control = control;
    command.column = column;
    command.value = painter;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetListRows(int32_t control, std::vector<std::vector<std::u16string>> rows,
                                  std::vector<uint32_t> itemData, std::vector<int32_t> rowIcons) {
    // Missing entries are created empty, so giving a new list no rows, data or icons compares
    // equal and sends nothing. NoteInput counts the rows stored here to check reported selections.
    auto& mirroredRows = m_rows[control];
    auto& mirroredData = m_itemData[control];
    auto& mirroredIcons = m_rowIcons[control];
    // A difference in any of the three sends all of them whole; a single changed cell resends the
    // full list.
    if (mirroredRows == rows && mirroredData == itemData && mirroredIcons == rowIcons)
        return;
    mirroredRows = rows;
    mirroredData = itemData;
    mirroredIcons = rowIcons;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetRows);
    command.control = control;
    command.rows = std::move(rows);
    command.itemData = std::move(itemData);
    command.rowIcons = std::move(rowIcons);
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetListStyle(int32_t control, ZnListStyle style) {
    const auto [it, added] = m_listStyles.try_emplace(control, style);
    if (!added && it->second == style)
        return;
    it->second = style;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetListStyle);
    command.control = control;
    command.value = int32_t(style);
    SubmitIfLive(m_backend, std::move(command));
}

// The order of the items counts: 1, 2 after 2, 1 is a change. NoteSelectedItems writes the same
// map, so asking for what the user has just selected sends nothing.
void CZnWindowMirror::SetSelectedItems(int32_t control, std::vector<uint32_t> items) {
    auto [it, added] = m_selectedItems.try_emplace(control);
    if (!added && it->second == items)
        return;
    // The insertion above has already left an empty entry, so a repeated empty selection is caught
    // by the first test.
    if (added && items.empty())
        return;  // nothing was selected yet
    it->second = items;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetSelection);
    command.control = control;
    command.itemData = std::move(items);
    SubmitIfLive(m_backend, std::move(command));
}

// Nothing is mirrored, so the same menu can be opened again at the same place. The rectangle
// carries only the position; its size stays zero.
void CZnWindowMirror::ShowPopupMenu(int32_t x, int32_t y, std::vector<ZnMenuItemSpec> menu) {
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kPopupMenu);
    command.rect = ZnRect{x, y, 0, 0};
    command.menu = std::move(menu);
    SubmitIfLive(m_backend, std::move(command));
}
