#pragma once
// The owner's copy of what one of its windows shows: the owner reads its texts and
// rows from here, never from the display, and only changes are sent on.
#include "ui/ZnDisplayBackend.h"

#include <map>
#include <set>

struct ZnDisplayInput;

class CZnWindowMirror {
public:
    CZnWindowMirror(CZnDisplayBackend& backend, platform::HWND window) : m_backend(backend), m_window(window) {}
    ~CZnWindowMirror();
    CZnWindowMirror(const CZnWindowMirror&) = delete;
    CZnWindowMirror& operator=(const CZnWindowMirror&) = delete;

    void Create(const std::u16string& title, const ZnRect& rect, std::vector<ZnControlSpec> controls);
    // Creates this window as a modal dialog of `owner`'s window: that window takes
    // no input until this one goes.
    void CreateModal(platform::HWND owner, const std::u16string& title, const ZnRect& rect,
                     std::vector<ZnControlSpec> controls);
    // Creates this window as one that belongs to `owner`'s window without keeping
    // input from it: in front of it, and centred on it when `rect` gives no place.
    void CreateOwned(platform::HWND owner, const std::u16string& title, const ZnRect& rect,
                     std::vector<ZnControlSpec> controls);
    // Creates this window as a child dialog filling the place `control` (kind
    // kDialog) of `parent`'s window: from then on the parent's mirror names this
    // window as that control's child and keeps its title as the control's text.
    void CreateIn(CZnWindowMirror& parent, int32_t control, const std::u16string& title,
                  std::vector<ZnControlSpec> controls);
    void Show(bool visible);
    // Shows the window restored (when the user minimised it) and puts it in front.
    void BringToFront();
    // The window's icon (control 0) or a button's image, an icon id of the
    // resources (0: none); sent only when it changes.
    void SetIcon(int32_t control, int32_t icon);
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
    // The smallest client area the user can size the window to; sent only when it changes.
    void SetMinimumSize(int32_t width, int32_t height);
    // A list's column widths as the owner last set them (empty before); with
    // `fitValues` the display widens a column its values would not fit.
    void SetColumnWidths(int32_t control, std::vector<int32_t> widths, bool fitValues = false);
    const std::vector<int32_t>& GetColumnWidths(int32_t control) const;
    // Where the window (0) or a control is, as the owner last put it.
    ZnRect GetPlace(int32_t control) const;
    // The sort arrow of a list's header: up (ascending) or down on that column,
    // none on the others; -1 clears it. Sent only when it changes.
    void SetHeaderSortMark(int32_t control, int32_t column, bool ascending);
    // An edit's text as the user changed it (the display reported it).
    void NoteEditedText(int32_t control, const std::u16string& text) { m_texts[control] = text; }
    platform::HWND GetWindow() const { return m_window; }
    CZnDisplayBackend& GetBackend() const { return m_backend; }
    // The items of a combo box or drop list; sent only when they change.
    void SetItems(int32_t control, std::vector<std::u16string> items);
    const std::vector<std::u16string>& GetItems(int32_t control) const;
    // A check box's state, a progress bar's position or a drop list's choice;
    // sent only when it changes.
    void SetValue(int32_t control, int32_t value);
    int32_t GetValue(int32_t control) const;
    // Enables or greys one control (all are enabled as created); sent only on a change.
    void EnableControl(int32_t control, bool enabled);
    // Gives the control the keyboard (when the window shows, if it is not shown yet).
    void SetFocus(int32_t control);
    bool IsControlEnabled(int32_t control) const;
    // Shows or hides one control (all are shown as created); sent only on a change.
    void ShowControl(int32_t control, bool visible);
    bool IsControlShown(int32_t control) const;
    // A painted control's drawing command (what it paints and from what); sent
    // only when it changes.
    void SetControlCommand(int32_t control, std::vector<std::u16string> args);
    // The painter of a list column's cells (ZnCellPainter as a number); sent once.
    void SetColumnPainter(int32_t control, int32_t column, int32_t painter);
    // A list's selected rows as the user left them, in list order.
    const std::vector<int32_t>& GetSelection(int32_t control) const;
    // Takes in what the display reported: typed texts, values and choices, list
    // selections (rows beyond the list's are dropped) and the window's size.
    void NoteInput(const ZnDisplayInput& input);
    // The controls of the window as created, by id.
    const std::map<int32_t, ZnControlKind>& GetControlKinds() const { return m_kinds; }
    // The controls whose tooltip is the string of their id (ZnControlSpec::tip).
    const std::set<int32_t>& GetTipControls() const { return m_tipControls; }
    // The child dialog created into a kDialog place (0: none yet); it may be gone since.
    platform::HWND GetChildWindow(int32_t control) const;

    // A child window: created inside `parent`'s window, rect in its client area.
    void SetParent(platform::HWND parent) { m_parent = parent; }
    // A list's rows with each row's item data; sent only when either changes.
    void SetListRows(int32_t control, std::vector<std::vector<std::u16string>> rows, std::vector<uint32_t> itemData,
                     std::vector<int32_t> rowIcons = {});
    // How a list shows its rows; the display hears of a change only.
    void SetListStyle(int32_t control, ZnListStyle style);
    // A list's selected rows by item data; sent only when it differs from what the
    // owner last set or noted.
    void SetSelectedItems(int32_t control, std::vector<uint32_t> items);
    // What the user selected, as the display reported it.
    void NoteSelectedItems(int32_t control, std::vector<uint32_t> items) { m_selectedItems[control] = std::move(items); }
    // Says beside an input field what is wrong with what the user typed, and gives
    // it the keyboard; the text stays as typed. Always sent: the user may have
    // dismissed the same words by editing the field.
    void SetFieldError(int32_t control, const std::u16string& text);
    // A popup menu at a place on the screen; its commands come back as WM_COMMAND.
    void ShowPopupMenu(int32_t x, int32_t y, std::vector<ZnMenuItemSpec> menu);

private:
    ZnDisplayCommand Command(ZnDisplayCommand::Kind kind) const;
    // The command that creates a window with that title and place.
    ZnDisplayCommand WindowCommand(const std::u16string& title, const ZnRect& rect) const;
    void Create(ZnDisplayCommand command, std::vector<ZnControlSpec> controls);

    CZnDisplayBackend& m_backend;
    const platform::HWND m_window;
    bool m_created = false;
    bool m_visible = false;
    std::map<int32_t, std::u16string> m_texts;
    std::map<int32_t, ZnControlKind> m_kinds;
    std::set<int32_t> m_tipControls;
    std::map<int32_t, std::u16string> m_tooltips;
    std::map<int32_t, ZnRect> m_places;
    std::map<int32_t, std::vector<int32_t>> m_columnWidths;
    std::set<int32_t> m_valueFittedLists;
    ZnRect m_minimumSize;
    std::map<int32_t, std::pair<int32_t, bool>> m_sortMarks;
    std::map<int32_t, std::vector<std::vector<std::u16string>>> m_rows;
    std::map<int32_t, platform::HWND> m_children;
    std::map<int32_t, int32_t> m_icons;
    std::map<int32_t, std::vector<std::u16string>> m_items;
    std::map<int32_t, int32_t> m_values;
    std::map<int32_t, bool> m_hidden;
    std::map<int32_t, bool> m_disabled;
    std::map<int32_t, std::vector<std::u16string>> m_controlCommands;
    std::map<int32_t, std::vector<int32_t>> m_selections;
    std::map<std::pair<int32_t, int32_t>, int32_t> m_columnPainters;
    platform::HWND m_parent = 0;
    std::map<int32_t, std::vector<uint32_t>> m_itemData;
    std::map<int32_t, std::vector<int32_t>> m_rowIcons;
    std::map<int32_t, ZnListStyle> m_listStyles;
    std::map<int32_t, std::vector<uint32_t>> m_selectedItems;
};
