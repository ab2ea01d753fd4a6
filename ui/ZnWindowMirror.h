#pragma once
// The owner's copy of what one of its windows shows: the owner reads its texts and
// rows from here, never from the display, and only changes are sent on.
#include "ui/ZnDisplayBackend.h"

#include <map>

class CZnWindowMirror {
public:
    CZnWindowMirror(CZnDisplayBackend& backend, platform::HWND window) : m_backend(backend), m_window(window) {}
    ~CZnWindowMirror();
    CZnWindowMirror(const CZnWindowMirror&) = delete;
    CZnWindowMirror& operator=(const CZnWindowMirror&) = delete;

    void Create(const std::u16string& title, const ZnRect& rect, std::vector<ZnControlSpec> controls);
    void Show(bool visible);
    // Control 0 is the window's title; a list's text is its column titles joined by "\t".
    void SetText(int32_t control, const std::u16string& text);
    const std::u16string& GetText(int32_t control) const;
    void SetRows(int32_t control, std::vector<std::vector<std::u16string>> rows);
    const std::vector<std::vector<std::u16string>>& GetRows(int32_t control) const;
    // The tip shown over a control (0: the window); sent only when it changes.
    void SetTooltip(int32_t control, const std::u16string& text);
    // Moves the window (control 0: rect on the screen; the display's windows have
    // no parent window) or a control (rect in the window's client area) without
    // waiting for the display; sent only when the place changes.
    void Move(int32_t control, const ZnRect& rect);
    // A list's column widths as the owner last set them (empty before).
    void SetColumnWidths(int32_t control, std::vector<int32_t> widths);
    const std::vector<int32_t>& GetColumnWidths(int32_t control) const;
    // Where the window (0) or a control is, as the owner last put it.
    ZnRect GetPlace(int32_t control) const;
    // The sort arrow of a list's header: up (ascending) or down on that column,
    // none on the others; -1 clears it. Sent only when it changes.
    void SetHeaderSortMark(int32_t control, int32_t column, bool ascending);
    // An edit's text as the user changed it (the display reported it).
    void NoteEditedText(int32_t control, const std::u16string& text) { m_texts[control] = text; }
    platform::HWND GetWindow() const { return m_window; }
    // The controls of the window as created, by id.
    const std::map<int32_t, ZnControlKind>& GetControlKinds() const { return m_kinds; }

    // A child window: created inside `parent`'s window, rect in its client area.
    void SetParent(platform::HWND parent) { m_parent = parent; }
    // A list's rows with each row's item data; sent only when either changes.
    void SetListRows(int32_t control, std::vector<std::vector<std::u16string>> rows, std::vector<uint32_t> itemData);
    // A list's selected rows by item data, or a combo box's entry (-1: none); sent
    // only when it differs from what the owner last set or noted.
    void SetSelectedItems(int32_t control, std::vector<uint32_t> items);
    void SetSelection(int32_t control, int32_t index);
    // What the user selected, as the display reported it.
    void NoteSelectedItems(int32_t control, std::vector<uint32_t> items) { m_selectedItems[control] = std::move(items); }
    void NoteSelection(int32_t control, int32_t index) { m_selections[control] = index; }
    // A popup menu at a place on the screen; its commands come back as WM_COMMAND.
    void ShowPopupMenu(int32_t x, int32_t y, std::vector<ZnMenuItemSpec> menu);

private:
    ZnDisplayCommand Command(ZnDisplayCommand::Kind kind) const;

    CZnDisplayBackend& m_backend;
    const platform::HWND m_window;
    bool m_created = false;
    bool m_visible = false;
    std::map<int32_t, std::u16string> m_texts;
    std::map<int32_t, ZnControlKind> m_kinds;
    std::map<int32_t, std::u16string> m_tooltips;
    std::map<int32_t, ZnRect> m_places;
    std::map<int32_t, std::vector<int32_t>> m_columnWidths;
    std::map<int32_t, std::pair<int32_t, bool>> m_sortMarks;
    std::map<int32_t, std::vector<std::vector<std::u16string>>> m_rows;
    platform::HWND m_parent = 0;
    std::map<int32_t, std::vector<uint32_t>> m_itemData;
    std::map<int32_t, std::vector<uint32_t>> m_selectedItems;
    std::map<int32_t, int32_t> m_selections;
};
