#include "ui/ZnWindowMirror.h"

CZnWindowMirror::~CZnWindowMirror() {
    if (m_created)
        SubmitIfLive(m_backend, Command(ZnDisplayCommand::Kind::kDestroy));
}

ZnDisplayCommand CZnWindowMirror::Command(ZnDisplayCommand::Kind kind) const {
    ZnDisplayCommand command;
    command.kind = kind;
    command.window = m_window;
    return command;
}

void CZnWindowMirror::Create(const std::u16string& title, const ZnRect& rect, std::vector<ZnControlSpec> controls) {
    if (m_created)
        return;
    m_texts[0] = title;
    m_places[0] = rect;
    for (const ZnControlSpec& control : controls) {
        m_texts[control.id] = control.text;
        m_places[control.id] = control.rect;
        m_kinds[control.id] = control.kind;
    }
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kCreateWindow);
    command.text = title;
    command.rect = rect;
    command.controls = std::move(controls);
    command.parent = m_parent;
    SubmitIfLive(m_backend, std::move(command));
    m_created = true;
}

void CZnWindowMirror::Show(bool visible) {
    if (!m_created || visible == m_visible)
        return;
    m_visible = visible;
    SubmitIfLive(m_backend, Command(visible ? ZnDisplayCommand::Kind::kShow : ZnDisplayCommand::Kind::kHide));
}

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

const std::u16string& CZnWindowMirror::GetText(int32_t control) const {
    static const std::u16string empty;
    const auto it = m_texts.find(control);
    return it == m_texts.end() ? empty : it->second;
}

void CZnWindowMirror::SetRows(int32_t control, std::vector<std::vector<std::u16string>> rows) {
    auto& mirrored = m_rows[control];
    if (mirrored == rows)
        return;
    mirrored = rows;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetRows);
    command.control = control;
    command.rows = std::move(rows);
    SubmitIfLive(m_backend, std::move(command));
}

const std::vector<std::vector<std::u16string>>& CZnWindowMirror::GetRows(int32_t control) const {
    static const std::vector<std::vector<std::u16string>> empty;
    const auto it = m_rows.find(control);
    return it == m_rows.end() ? empty : it->second;
}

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

void CZnWindowMirror::SetHeaderSortMark(int32_t control, int32_t column, bool ascending) {
    if (column < 0)
        ascending = true;  // no arrow: the direction means nothing
    const std::pair<int32_t, bool> mark{column, ascending};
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

void CZnWindowMirror::SetColumnWidths(int32_t control, std::vector<int32_t> widths) {
    auto& mirrored = m_columnWidths[control];
    if (mirrored == widths)
        return;
    mirrored = widths;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetColumnWidths);
    command.control = control;
    command.widths = std::move(widths);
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

void CZnWindowMirror::SetListRows(int32_t control, std::vector<std::vector<std::u16string>> rows,
                                  std::vector<uint32_t> itemData) {
    auto& mirroredRows = m_rows[control];
    auto& mirroredData = m_itemData[control];
    if (mirroredRows == rows && mirroredData == itemData)
        return;
    mirroredRows = rows;
    mirroredData = itemData;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetRows);
    command.control = control;
    command.rows = std::move(rows);
    command.itemData = std::move(itemData);
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetSelectedItems(int32_t control, std::vector<uint32_t> items) {
    auto [it, added] = m_selectedItems.try_emplace(control);
    if (!added && it->second == items)
        return;
    if (added && items.empty())
        return;  // nothing was selected yet
    it->second = items;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetSelection);
    command.control = control;
    command.itemData = std::move(items);
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::SetSelection(int32_t control, int32_t index) {
    auto [it, added] = m_selections.try_emplace(control, index);
    if (!added && it->second == index)
        return;
    it->second = index;
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kSetSelection);
    command.control = control;
    command.column = index;
    SubmitIfLive(m_backend, std::move(command));
}

void CZnWindowMirror::ShowPopupMenu(int32_t x, int32_t y, std::vector<ZnMenuItemSpec> menu) {
    ZnDisplayCommand command = Command(ZnDisplayCommand::Kind::kPopupMenu);
    command.rect = ZnRect{x, y, 0, 0};
    command.menu = std::move(menu);
    SubmitIfLive(m_backend, std::move(command));
}
