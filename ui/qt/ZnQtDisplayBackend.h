#pragma once
// The display on Qt 6 widgets. Made on the GUI thread after the QApplication;
// Submit may be called from any thread: commands wait in a queue that the GUI
// thread drains in one queued call. A list's new contents replace those still
// waiting for it, so however fast an owner sends, the GUI thread applies each
// list at most once per turn. Nothing here waits for an owner thread.
#include "ui/ZnDisplayBackend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;

// A control that the display does not draw itself (a media surface) takes the
// owner's kControlCommand through this interface.
class IZnQtControlCommands {
public:
    virtual ~IZnQtControlCommands() = default;
    virtual void ApplyControlCommand(const std::vector<std::u16string>& args) = 0;
};

// Makes a control of a kind the display does not draw itself, as a child of
// `parent`; `window` is the owner's window, to which the control reports input.
using ZnQtControlFactory = QWidget* (*)(QWidget* parent, platform::HWND window, const ZnControlSpec& spec);

class CZnQtDisplayBackend : public CZnDisplayBackend {
public:
    // Any thread, before the windows that use the kind are made; null removes it.
    // A kind without a factory is made as an empty label.
    static void RegisterControlFactory(ZnControlKind kind, ZnQtControlFactory factory);

    CZnQtDisplayBackend();
    ~CZnQtDisplayBackend() override;

    void Submit(ZnDisplayCommand command) override;
    // The box, dialog or clipboard access runs on the GUI thread in a later turn
    // of its loop (a box or dialog in a loop of its own, as Qt runs modal widgets).
    void SubmitModal(const ZnModalRequest& request, std::function<void(ZnModalResult)> done) override;

    // GUI thread: applies what is queued now (the queued call does the same).
    void Drain();
    // GUI thread: the window's pixels as 32-bit ARGB rows; false for no window.
    bool GrabWindow(platform::HWND window, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels);
    // GUI thread: what a control shows (a list: its row count as text; a tab: the
    // title of the chosen tab).
    std::u16string ControlText(platform::HWND window, int32_t control) const;
    // GUI thread: where a control is in its window's client area (0: the window's
    // own geometry); false for none.
    bool ControlRect(platform::HWND window, int32_t control, ZnRect& rect) const;
    // GUI thread: the column with the header's sort arrow (-1: none) and whether it
    // points up; false when the control is no list.
    bool SortMark(platform::HWND window, int32_t control, int32_t& column, bool& ascending) const;
    // GUI thread: the widget of a control (0: the window); null for none.
    QWidget* ControlWidget(platform::HWND window, int32_t control) const;
    // GUI thread: presses a button or chooses a tab as the user would; false when
    // there is none.
    bool Activate(platform::HWND window, int32_t control);
    // GUI thread: the titles of a menu bar's menus; false when the control is none.
    bool MenuBarTitles(platform::HWND window, int32_t control, std::vector<std::u16string>& titles) const;
    // GUI thread: chooses a command of the window's menu bar or toolbar as the user
    // would; false when it has none of that id or it is disabled.
    bool TriggerCommand(platform::HWND window, int32_t command);
    // GUI thread: whether a command of the window's menu bar or toolbar shows its
    // check mark.
    bool IsCommandChecked(platform::HWND window, int32_t command) const;
    // GUI thread: puts text into an edit or combo box as the user types it; false
    // when the control takes no text.
    bool TypeText(platform::HWND window, int32_t control, const std::u16string& text);
    // GUI thread: resizes the window as the user drags its frame.
    bool ResizeWindow(platform::HWND window, int32_t width, int32_t height);
    // GUI thread: selects rows of a list or list box (by index) or clicks a list's
    // column header as the user would (the owner hears of it); false when there
    // is no such list.
    bool SelectRowsAsUser(platform::HWND window, int32_t control, const std::vector<int32_t>& rows);
    bool ClickListHeader(platform::HWND window, int32_t control, int32_t column);
    // GUI thread: the windows it shows (top-level and child), whatever their owner.
    std::vector<platform::HWND> WindowHandles() const;
    // GUI thread: double clicks a row of a list (by index) as the user would; false
    // when there is no such row.
    bool DoubleClickRow(platform::HWND window, int32_t control, int32_t row);
    // GUI thread: commands applied so far.
    uint64_t AppliedCount() const { return m_applied; }
    // GUI thread: the tray menu of a window as it draws (ARGB rows) and its item
    // texts; false when the window has no tray.
    bool GrabTrayMenu(platform::HWND window, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels,
                      std::vector<std::u16string>& items);
    // GUI thread: the open message box's text, and presses its default button;
    // false when no box is open.
    static bool AnswerOpenMessageBox(std::u16string& text);
    // GUI thread: an icon as shown, size x size ARGB pixels: the tray's (control
    // -1), the window's own (0) or a button's; false when there is none.
    bool GrabIcon(platform::HWND window, int32_t control, int32_t size, std::vector<uint32_t>& pixels) const;
    // The system tray exists on this display.
    static bool IsTrayAvailable();

private:
    struct Gui;
    std::unique_ptr<Gui> m_gui;  // GUI thread only
    std::mutex m_mutex;
    std::vector<ZnDisplayCommand> m_queue;
    // (window, list) -> the index of its contents waiting in m_queue.
    std::map<std::pair<platform::HWND, int32_t>, size_t> m_pendingRows;
    bool m_drainPosted = false;
    uint64_t m_applied = 0;
};
