// The only file that builds widgets: Qt stays out of every header.
#include "ui/qt/ZnQtDisplayBackend.h"

#include "ui/ZnIcons.h"
#include "ui/ZnBufferBar.h"
#include "ui/ZnCellPainter.h"
#include "ui/ZnDisplayInput.h"
#include "ui/qt/ZnQtChannelCellPainter.h"
#include "ui/qt/ZnQtFieldNote.h"
#include "ui/qt/ZnQtLabel.h"
#include "ui/qt/ZnQtListColumns.h"
#include "ui/qt/ZnQtValue.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QImage>
#include <QItemSelection>
#include <QLabel>
#include <QStatusTipEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QListView>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <map>
#include <set>

// Read only by the leak checker of sanitizer builds: the D-Bus library under Qt
// keeps a buffer of its session connection until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

std::u16string FromQString(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// The keys held (kInputShift, kInputControl), as of the input being handled.
uint32_t Modifiers(Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers()) {
    return (keys & Qt::ShiftModifier ? kInputShift : 0) | (keys & Qt::ControlModifier ? kInputControl : 0);
}

// A check box whose state only its owner sets: a click is reported, not applied.
class OwnerCheckBox : public QCheckBox {
public:
    OwnerCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) { setTristate(true); }

protected:
    // Qt calls this during a click, before it emits clicked. Leaving it empty keeps the drawn
    // state as it was while the clicked signal still goes out, so the box changes only when
    // SetValue applies the owner's answer.
    void nextCheckState() override {}
};

constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;

// Esc while a drop-down list or menu of the dialog is open closes that alone.
// The popup closes on the key press and Qt then offers the same key to the
// dialog's Esc shortcut: the key is taken once the popup has it, and the
// dialog's shortcut does not see it (the same key press: the same time stamp).
class PopupEscape : public QObject {
public:
    explicit PopupEscape(QWidget* dialog) : QObject(dialog), m_dialog(dialog) {}

protected:
    // Watches the whole application's events and acts only on Esc. With a popup of this dialog
    // open, the first event of the press closes the popup and records the key's time stamp. When
    // the same press comes round again with no popup left, the equal time stamp marks it as used
    // and it is swallowed. A later press has another time stamp and goes through to the Cancel
    // shortcut.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape)
            return QObject::eventFilter(watched, event);
        QWidget* popup = QApplication::activePopupWidget();
        // Compared by window, because a combo box's list or a submenu has a widget inside the
        // dialog as its parent. A popup of another window, or one without a parent, is left to Qt.
        if (popup && popup->parentWidget() && popup->parentWidget()->window() == m_dialog) {
            m_closedBy = key->timestamp();
            m_closed = true;
            popup->close();
            key->accept();
            return true;
        }
        if (!popup && m_closed && key->timestamp() == m_closedBy) {
            key->accept();  // a shortcut override taken: the dialog's Esc does not run
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* const m_dialog;
    bool m_closed = false;
    quint64 m_closedBy = 0;
};

// A top-level window: closing it asks the owner, which decides. A dialog's keys:
// Esc is its Cancel, Enter presses the focused button or else its default one
// (OK), as a dialog's keyboard interface has it; a control that takes Enter
// itself (a list, a multi-line edit without Ctrl) keeps it.
class OwnedWindow : public QWidget {
public:
    explicit OwnedWindow(platform::HWND owner) : m_owner(owner) {}

    // The window is a dialog: its template has an OK or Cancel button. Esc is a
    // shortcut of the window: it is its Cancel wherever the focus is (an editable
    // combo box or a list takes the key press itself). An Esc that closes an open
    // drop-down list or menu of the dialog closes only that.
    void SetDialogKeys(QPushButton* defaultButton) {
        m_dialogKeys = true;
        m_default = defaultButton;
        const platform::HWND owner = m_owner;
        QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, [owner] {
            PostInputToOwner(owner, platform::WM_COMMAND,
                             platform::MAKEWPARAM(platform::UINT(kIdCancel), platform::BN_CLICKED), 0);
        });
        // An application-wide filter sees Esc before the popup or the shortcut does. The filter is
        // a child of this window, so it is deleted with it, and Qt then drops it from the
        // application.
        qApp->installEventFilter(new PopupEscape(this));
    }

    // The label that shows a highlighted menu item's prompt, in place of its own
    // text until the menu closes.
    void SetStatusLabel(QLabel* label) { m_status = label; }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::StatusTip || !m_status)
            return QWidget::event(event);
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        if (!tip.isEmpty()) {
            // The label's own text is saved only at the first prompt. Moving from one menu item to
            // the next sends another tip, and saving again would store the previous prompt as the
            // idle text.
            if (!m_showingTip)
                m_idleText = m_status->text();
            m_showingTip = true;
            m_status->setText(tip);
        } else if (m_showingTip) {
            m_showingTip = false;
            m_status->setText(m_idleText);
        }
        return true;
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Enter on the numeric keypad carries KeypadModifier, so it and Shift still count as
        // plain; Ctrl+Enter and Alt+Enter do not and go to QWidget.
        const bool plain = (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == 0;
        if (m_dialogKeys && plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            // A focused push button wins over the default one, so Enter on Cancel cancels. With
            // neither, or with a button that is disabled or hidden, the key is still used up and
            // nothing happens.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            QPushButton* button = focused && focused->window() == this ? focused : m_default.data();
            if (button && button->isEnabled() && button->isVisible())
                button->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps Qt from hiding the window. It stays as it is until a command
        // from the owner hides or destroys it.
        event->ignore();
        // The keys are asked from the system here, since a click on the title bar goes to the
        // window manager and the state Qt remembers from its last input may be out of date.
        PostInputToOwner(m_owner, platform::WM_CLOSE, 0,
                         platform::LPARAM(Modifiers(QGuiApplication::queryKeyboardModifiers())));
    }
    // The owner hears of a new size and of minimising and restoring as a resize
    // input; its value is the kind (SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED).
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!isMinimized())
            PostSize(isMaximized() ? platform::SIZE_MAXIMIZED : platform::SIZE_RESTORED);
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // Minimised is tested first because a window can be minimised and maximised at once; it
        // then counts as minimised. Maximising can reach the owner twice, from here and from
        // resizeEvent, with the same kind.
        if (event->type() == QEvent::WindowStateChange)
            PostSize(isMinimized() ? platform::SIZE_MINIMIZED
                     : isMaximized() ? platform::SIZE_MAXIMIZED
                                     : platform::SIZE_RESTORED);
        // The owner hears when the window becomes the active one, however it did.
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            ZnDisplayInput input;
            input.kind = ZnDisplayInput::Kind::kActivate;
            PostDisplayInput(m_owner, std::move(input));
        }
    }

private:
    bool m_dialogKeys = false;
    QPointer<QPushButton> m_default;
    QPointer<QLabel> m_status;
    bool m_showingTip = false;
    QString m_idleText;

    void PostSize(platform::WPARAM kind) {
        ZnDisplayInput input;
        input.kind = ZnDisplayInput::Kind::kResize;
        input.rect = ZnRect{0, 0, width(), height()};
        input.value = int32_t(kind);
        PostDisplayInput(m_owner, std::move(input));
    }

    const platform::HWND m_owner;
};

// A header's sort arrow points up over a list in ascending order (the smallest
// value at the top); Qt's styles draw the arrow of its descending order so.
Qt::SortOrder ArrowOrder(bool ascending) { return ascending ? Qt::DescendingOrder : Qt::AscendingOrder; }

platform::WPARAM CommandOf(int32_t control, platform::UINT code) {
    return platform::MAKEWPARAM(platform::UINT(control), code);
}

// A command chosen from a menu bar, toolbar or accelerator, with the keys held now.
void PostCommand(platform::HWND hwnd, int32_t id) {
    PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, 0), platform::LPARAM(Modifiers()));
}

// A widget as it draws, as 32-bit ARGB rows.
void GrabPixels(QWidget& widget, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels) {
    // The size is read from the image and not from the widget: on a screen with a scale factor of
    // 2, a widget of 100 by 50 grabs as 200 by 100 pixels. The conversion sets the layout to four
    // bytes a pixel, which the row copy below relies on.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    width = image.width();
    height = image.height();
    pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(line, line + width, pixels.begin() + ptrdiff_t(y) * width);
    }
}

// Row numbers of a list's selection in ascending order. selectedRows() follows the order of the
// selection's ranges and counts a row only when all its columns are selected, so the sort is what
// gives the owner a stable order.
template <class List>
std::vector<int32_t> SelectedRows(const List& list) {
    std::vector<int32_t> rows;
    for (const QModelIndex& index : list.selectionModel()->selectedRows())
        rows.push_back(int32_t(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

constexpr int kItemDataRole = Qt::UserRole;
constexpr int kRowIconRole = Qt::UserRole + 1;  // the id of the icon a row shows

std::vector<uint32_t> SelectedItemData(QTreeWidget& list) {
    std::vector<uint32_t> items;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        if (const QTreeWidgetItem* item = list.topLevelItem(row); item->isSelected())
            items.push_back(item->data(0, kItemDataRole).toUInt());
    return items;
}

// Makes the selection exactly the rows whose data is in items: with data 5, 6, 7 in the list and
// items holding 6, row 1 ends up selected and the others not. Rows that share a value are selected
// together. Only rows whose state differs are touched, which spares repaints.
void SelectItemData(QTreeWidget& list, const std::vector<uint32_t>& items) {
    const QSignalBlocker quiet(&list);  // the owner set it: no report back
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list.topLevelItem(row);
        const uint32_t data = item->data(0, kItemDataRole).toUInt();
        const bool selected = std::find(items.begin(), items.end(), data) != items.end();
        if (item->isSelected() != selected)
            item->setSelected(selected);
    }
}

// Fills a menu by recursion: a popup entry becomes a submenu and its items are added to that. The
// popup test comes first, so a popup whose id is 0 is not taken for a separator.
void AddMenuItems(QMenu& menu, const std::vector<ZnMenuItemSpec>& items, platform::HWND hwnd) {
    for (const ZnMenuItemSpec& item : items) {
        if (item.IsPopup()) {
            AddMenuItems(*menu.addMenu(ToQString(item.text)), item.items, hwnd);
            continue;
        }
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(ToQString(item.text));
        action->setEnabled(item.enabled);
        // Copied out of the spec, because the lambda runs when the user chooses the item and the
        // command's menu list is gone by then.
        const int32_t id = item.id;
        QObject::connect(action, &QAction::triggered, [hwnd, id] { PostCommand(hwnd, id); });
    }
}

// A window manager's title bar above a top-level window, at most.
constexpr int kFrameRoomHeight = 32;

// A new top-level window's size, made small enough that it fits on the screen with
// its title bar (its status line at the bottom stays visible).
QSize FitOnScreen(QSize size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return size;
    // Example: an available area of 1280 by 800 limits the window to 1280 by 768. The inner max
    // keeps the height limit at 1 or more on a screen lower than the title bar's room.
    const QRect available = screen->availableGeometry();
    size.setWidth(std::min(size.width(), available.width()));
    size.setHeight(std::min(size.height(), std::max(available.height() - kFrameRoomHeight, 1)));
    return size;
}

// A place for a new top-level window of that size, kept on the screen with room
// above for its title bar, and never exactly over a window already shown (a
// second search window, a player where the channel manager is): one step down and
// right of it, from the screen's corner again where the screen ends.
// The command a left click or double click on a tray icon sends its window (0: none).
constexpr const char* kTrayDoubleClickCommand = "velmoraDoubleClickCommand";

QPoint AwayFromShown(QPoint place, const QSize& size) {
    const QScreen* screen = QGuiApplication::screenAt(place);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    // Moves a place back onto the screen. On a 640 by 480 area at 0, 0 a window of 200 by 100 may
    // go as far as x 439 and y 379, since QRect's right and bottom are 639 and 479. The max keeps
    // the upper bound of the clamp from falling below the lower one, so a window larger than the
    // screen sits at the left or top edge.
    const auto onScreen = [&](QPoint at) {
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() - size.width())));
        at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() - size.height())));
        return at;
    };
    constexpr int kCascadeStep = 32;
    // A place counts as taken when a visible window's corner is less than 16 pixels away,
    // horizontal and vertical distance added up: a window at 110, 104 covers 100, 100 (14), one at
    // 110, 106 does not (16). The window being placed is not shown yet, so it does not block
    // itself.
    const auto covers = [](const QPoint& at) {
        const QList<QWidget*> shown = QApplication::topLevelWidgets();
        return std::any_of(shown.begin(), shown.end(), [&](const QWidget* other) {
            return other->isVisible() && !other->isMinimized() &&
                   (other->pos() - at).manhattanLength() < kCascadeStep / 2;
        });
    };
    place = onScreen(place);
    // Each step moves 32 pixels right and down, for example from 100, 100 to 132, 132, and starts
    // at the screen's corner when the step would leave the screen. After 32 steps the last place
    // is taken even if it is covered, so a crowded screen can't keep the loop going.
    for (int step = 0; step < 32 && covers(place); ++step) {
        const QPoint next = place + QPoint(kCascadeStep, kCascadeStep);
        place = onScreen(next) == next ? next : available.topLeft();
    }
    return place;
}

// Where a new top-level window of that size goes when its owner gave no place:
// centred on the window it belongs to, else on the window the user works in, else
// on the screen.
QPoint PlaceOnScreen(const QSize& size, const QWidget* belongsTo = nullptr) {
    // A hidden owner does not count; the active window is used instead, and with no active window
    // the screen's available area.
    const QWidget* active = belongsTo && belongsTo->isVisible() ? belongsTo : QApplication::activeWindow();
    const QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    const QRect around = active && active->isVisible() ? active->frameGeometry() : available;
    // Example: around a window frame of 800 by 600 at 0, 0 the centre is 399, 299, so a new window
    // of 400 by 200 goes to 199, 199. AwayFromShown may still shift it.
    return AwayFromShown(around.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

std::mutex g_factoriesLock;
// Made at the first call, so a registration during static initialisation finds it ready. It is not
// freed, so lookups while the process ends still have a map. Callers hold g_factoriesLock.
std::map<ZnControlKind, ZnQtControlFactory>& Factories() {
    static auto* factories = new std::map<ZnControlKind, ZnQtControlFactory>;
    return *factories;
}

// Returns a copy, so the lock is released before the factory runs and a factory may itself
// register or look up others.
ZnQtControlFactory FactoryOf(ZnControlKind kind) {
    std::lock_guard lock(g_factoriesLock);
    const auto it = Factories().find(kind);
    return it == Factories().end() ? nullptr : it->second;
}

QIcon TrayIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x6f, 0xb2));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    painter.setBrush(Qt::white);
    const QPointF triangle[3] = {{12, 9}, {12, 23}, {24, 16}};
    painter.drawPolygon(triangle, 3);
    return QIcon(pixmap);
}

// An icon of the resources in both its sizes; a null icon when there is none.
QIcon IconOf(int32_t id) {
    QIcon icon;
    for (const std::optional<ZnIcon>& form : {LoadSmallIcon(id), LoadLargeIcon(id)}) {
        QPixmap pixmap;
        if (form && pixmap.loadFromData(reinterpret_cast<const uchar*>(form->png.data()), uint(form->png.size()), "PNG"))
            icon.addPixmap(pixmap);
    }
    return icon;
}

// A static text as it shows: "&" marks the next letter for the keyboard ("&&" is
// an "&" itself); a label draws neither mark.
QString LabelText(const QString& text) {
    // Example: "Cut && &Paste" shows as "Cut & Paste". At each mark the index steps over the "&"
    // and the next character is kept as it is, so the second half of "&&" is not read as a mark
    // again. An "&" at the very end has no letter to mark and stays.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

void Report(platform::HWND window, ZnDisplayInput::Kind kind, int32_t control, const QString& text, int32_t value,
            uint32_t modifiers = 0) {
    ZnDisplayInput input;
    input.kind = kind;
    input.control = control;
    input.text = FromQString(text);
    input.value = value;
    input.modifiers = modifiers;
    PostDisplayInput(window, std::move(input));
}

// Lines typed into a dialog: Enter is the dialog's (its default button), Ctrl+Enter
// starts a new line.
class DialogLinesEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        // Ignoring the key passes it up to the parent, where OwnedWindow::keyPressEvent presses
        // the default button. Accepting it here would leave the dialog without its Enter.
        if (event->modifiers() & Qt::ControlModifier)
            insertPlainText(QStringLiteral("\n"));
        else
            event->ignore();
    }
};

// The controls beyond labels, buttons, edits and lists; each reports what the user
// changes in it.
QWidget* MakeInputControl(QWidget* parent, platform::HWND hwnd, const ZnControlSpec& spec) {
    using Kind = ZnDisplayInput::Kind;
    const int32_t id = spec.id;
    switch (spec.kind) {
    case ZnControlKind::kCombo: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Without NoInsert Qt would add the typed text to the list on Enter, and the list's items
        // are the owner's to set.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setEditText(ToQString(spec.text));
        // Connected after the first text is set, so that text is not reported. The signal also
        // comes when a choice from the list changes the edit field, so the owner then gets kText
        // as well as kComboChoice.
        QObject::connect(combo, &QComboBox::editTextChanged,
                         [hwnd, id](const QString& text) { Report(hwnd, Kind::kText, id, text, 0); });
        QObject::connect(combo, qOverload<int>(&QComboBox::activated), [hwnd, id, combo](int index) {
            Report(hwnd, Kind::kComboChoice, id, combo->itemText(index), index);
        });
        QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed,
                         [hwnd, id] { Report(hwnd, Kind::kEnter, id, QString(), 0); });
        return combo;
    }
    case ZnControlKind::kDropList: {
        auto* combo = new QComboBox(parent);
        // activated is raised by the user's choice, also of the item already shown, and not by the
        // setCurrentIndex that SetValue uses.
        QObject::connect(combo, qOverload<int>(&QComboBox::activated),
                         [hwnd, id](int index) { Report(hwnd, Kind::kValue, id, QString(), index); });
        return combo;
    }
    case ZnControlKind::kCheck: {
        auto* check = new QCheckBox(ToQString(spec.text), parent);
        // toggled also follows a change made in code, which is why SetValue blocks the box's
        // signals while it applies the owner's state.
        QObject::connect(check, &QCheckBox::toggled,
                         [hwnd, id](bool on) { Report(hwnd, Kind::kValue, id, QString(), on ? 1 : 0); });
        return check;
    }
    case ZnControlKind::kProgress: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        return bar;
    }
    case ZnControlKind::kMultiEdit: {
        auto* edit = new DialogLinesEdit(ToQString(spec.text), parent);
        QObject::connect(edit, &QPlainTextEdit::textChanged,
                         [hwnd, id, edit] { Report(hwnd, Kind::kText, id, edit->toPlainText(), 0); });
        return edit;
    }
    default: return nullptr;
    }
}

// The cells of a list that a program painter draws: those of the columns given a
// painter (ZnCellPainter), and those whose text is an encoded channel cell.
class PainterDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::map<int, ZnCellPainter> painters;

    // Rows tall enough for a painted cell's words above its bar. A painted cell's
    // text is what the painter draws from, not words to show: it asks no width.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Example: with a font height of 16 the row is at least 30 high. One painter raises the
        // height of every cell, not just those of its column; the lists are built with uniform row
        // heights, where Qt takes the height from the first row. cell only receives the decoded
        // result and is not used.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        ZnPaintedCell cell;
        if (!painters.empty() || DecodeChannelCell(index, cell))
            size.setHeight(std::max(size.height(), option.fontMetrics.height() + 14));
        if (painters.count(index.column()) != 0)
            size.setWidth(0);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Three ways to draw: a column with its own painter goes through PaintCell, an encoded
        // text in another column goes to PaintChannelCellOver, and the rest is Qt's normal cell. A
        // column painter wins, so a text in such a column is not decoded as a channel cell.
        const auto it = painters.find(index.column());
        const QRect cell = option.rect;
        if (ZnPaintedCell channelCell; it == painters.end() && DecodeChannelCell(index, channelCell)) {
            PaintChannelCellOver(painter, option, index, channelCell);
            return;
        }
        if (it == painters.end() || cell.width() <= 0 || cell.height() <= 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // A buffer for just this cell, with its own origin at 0, 0. PaintCell fills it and may
        // name words and a place for them; false sends the cell to the default drawing.
        std::vector<uint32_t> pixels(size_t(cell.width()) * size_t(cell.height()));
        const ZnCellState state{(option.state & QStyle::State_Selected) != 0, (option.state & QStyle::State_Active) != 0};
        ZnCellWords words;
        const ZnPixelRect rect{0, 0, cell.width(), cell.height()};
        if (!PaintCell(it->second, pixels, cell.width(), cell.height(), rect, FromQString(index.data().toString()),
                       state, words, &m_barCache)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        for (uint32_t& pixel : pixels)
            pixel |= 0xFF000000u;  // opaque, as the image format wants it
        // The image borrows the vector's memory, which lives until the function returns. Four
        // bytes a pixel leave no padding between rows, so no stride is given.
        const QImage image(reinterpret_cast<const uchar*>(pixels.data()), cell.width(), cell.height(),
                           QImage::Format_RGB32);
        painter->drawImage(cell.topLeft(), image);
        if (words.text.empty())
            return;
        // The area counts from the cell's corner: for a cell at 100, 40 an area from 2, 1 to 60,
        // 15 is drawn at 102, 41 with 58 by 14 pixels.
        const ZnPixelRect& area = words.area;
        painter->save();
        painter->setFont(option.font);
        if (words.color)
            painter->setPen(QColor::fromRgb(QRgb(*words.color)));
        painter->drawText(QRect(cell.left() + area.left, cell.top() + area.top, area.right - area.left,
                                area.bottom - area.top),
                          Qt::AlignCenter | Qt::TextSingleLine, ToQString(words.text));
        painter->restore();
    }

private:
    static bool DecodeChannelCell(const QModelIndex& index, ZnPaintedCell& cell) {
        const QString text = index.data(Qt::DisplayRole).toString();
        // The character U+0001 in front marks an encoded cell. Testing it first spares ordinary
        // texts the full decoding, and the empty test has to precede at(0).
        return !text.isEmpty() && text.at(0) == QChar(1) &&
               DecodePaintedCell(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())),
                                 cell);
    }

    void PaintChannelCellOver(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              const ZnPaintedCell& cell) const {
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        // initStyleOption has just copied the encoded text into the option; with that cleared, the
        // style draws the row's background and selection without it.
        background.text.clear();
        const QWidget* view = option.widget;
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);
        // The list's own focus decides between the highlight and the button colours in CellColors.
        // If the bar can't be composed, the background drawn above is what remains, as the result
        // is not looked at.
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused = view && view->hasFocus();
        PaintChannelCell(*painter, option.rect, cell, CellColors(selected, focused), option.font, m_stripCache);
    }

    mutable CZnBufferBarImageCache m_barCache;  // the bars' strips, kept between cells
    mutable CZnBarStripCache m_stripCache;
};

// Enter in a list: reported as Enter there with the keys held (a dialog acts on
// the selected rows); Esc is the dialog's Cancel.
class ListEnterReporter : public QObject {
public:
    ListEnterReporter(QObject* parent, platform::HWND window, int32_t control)
        : QObject(parent), m_window(window), m_control(control) {}

protected:
    // Runs before the list's own key handling. Returning true keeps Enter from the list and from
    // OwnedWindow, so the default button is not pressed as well and the owner decides what Enter
    // means for the rows. Other keys go on to the list.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                Report(m_window, ZnDisplayInput::Kind::kEnter, m_control, QString(), 0, Modifiers());
                return true;
            }
            if (key == Qt::Key_Escape) {
                PostInputToOwner(m_window, platform::WM_COMMAND, CommandOf(2, platform::BN_CLICKED), 0);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const platform::HWND m_window;
    const int32_t m_control;
};

// A list reports its selection (rows and their item data), double clicks, header
// clicks, Enter and where the user asked for a context menu.
void ReportListInput(QTreeWidget* list, platform::HWND hwnd, int32_t id) {
    using Kind = ZnDisplayInput::Kind;
    list->setItemDelegate(new PainterDelegate(list));
    list->installEventFilter(new ListEnterReporter(list, hwnd, id));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sends the complete selection each time, not the difference; an empty one gives empty rows
    // and items. The connections here belong to the list as sender and end with it, so the
    // captured pointer stays valid.
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, [hwnd, id, list] {
        ZnDisplayInput input;
        input.kind = Kind::kSelection;
        input.control = id;
        input.rows = SelectedRows(*list);
        input.items = SelectedItemData(*list);
        PostDisplayInput(hwnd, std::move(input));
    });
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, [hwnd, id, list](QTreeWidgetItem* item, int) {
        Report(hwnd, Kind::kDoubleClick, id, QString(), list->indexOfTopLevelItem(item), Modifiers());
    });
    list->header()->setSectionsClickable(true);
    QObject::connect(list->header(), &QHeaderView::sectionClicked,
                     [hwnd, id](int column) { Report(hwnd, Kind::kHeaderClick, id, QString(), column); });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, [hwnd, id, list](const QPoint& at) {
        // Qt gives the place in the viewport's coordinates, below the header, so the viewport maps
        // it to the screen. PopupMenu takes the same kind of screen position.
        const QPoint global = list->viewport()->mapToGlobal(at);
        ZnDisplayInput input;
        input.kind = Kind::kContextMenu;
        input.control = id;
        input.rect = ZnRect{global.x(), global.y(), 0, 0};
        PostDisplayInput(hwnd, std::move(input));
    });
}

} // namespace

// The widgets and everything attached to them, keyed by the owner's window handle. Apply turns one
// command into Qt calls, and most targets are found through Control. Nothing here takes a lock, so
// the code has to run on the GUI thread: Drain and SubmitModal get there through context, and the
// backend's direct queries must be called there too.
struct CZnQtDisplayBackend::Gui {
    // Queued drains run in this object's context: those still queued when the
    // backend goes are dropped with it.
    QObject context;
    // The widget pointer can be null: SetTray creates an entry for a handle that has only a tray
    // icon. Control treats such an entry as an unknown window.
    struct Window {
        std::unique_ptr<OwnedWindow> widget;
        std::map<int32_t, QWidget*> controls;  // owned by the widget
        std::unique_ptr<QSystemTrayIcon> tray;
        std::unique_ptr<QMenu> menu;
        platform::HWND host = 0;  // a child dialog's parent window
        int32_t trayIcon = 0;     // the icon id the tray shows
        // The menu-bar and toolbar entries of each command id, for their state.
        std::map<int32_t, std::vector<QPointer<QAction>>> actions;
        std::vector<QShortcut*> shortcuts;  // owned by the widget
        std::unique_ptr<QMenu> popup;  // the last popup menu shown
        // A list shown in icon or list style: a view over the same rows and
        // selection, in the list's place while that style is chosen.
        std::map<int32_t, QListView*> styleViews;  // owned by the widget
        QTabBar* tabs = nullptr;  // owned by the widget; every tab's control id maps to it
        QPointer<QWidget> disabledOwner;  // a modal window's owner, without input until this goes
    };
    std::map<platform::HWND, Window> windows;
    std::map<int32_t, QIcon> icons;  // the row icons, made once each

    // Builds a window with its controls from one command. The place is looked up first, so a child
    // without its parent leaves no entry behind. A second creation for a handle that already has a
    // widget is ignored.
    void Create(const ZnDisplayCommand& command) {
        QWidget* place = nullptr;
        if (command.parent) {
            // A child goes into its parent's place (control 0: the parent's client
            // area), which must be there.
            ZnDisplayCommand probe;
            probe.window = command.parent;
            probe.control = command.control;
            place = Control(probe);
            if (!place)
                return;
        }
        Window& window = windows[command.window];
        if (window.widget)
            return;
        window.widget = std::make_unique<OwnedWindow>(command.window);
        if (place) {
            // Setting a parent turns the top-level OwnedWindow into a child widget of the place.
            // host records the parent's handle, by which Destroy finds the child.
            window.widget->setParent(place);
            window.host = command.parent;
        }
        window.widget->setWindowTitle(ToQString(command.text));
        if (place) {
            window.widget->setGeometry(command.rect.x, command.rect.y, command.rect.width, command.rect.height);
            // A child in its parent's client area waits hidden for its owner's kShow,
            // as a top-level window does (the pages of a sheet show one at a time);
            // one that fills a dialog place shows with its parent.
            if (command.control == 0)
                window.widget->hide();
        } else {
            // A top-level window's place is that of its frame, title bar included;
            // one without a place of its own is centred.
            const QSize size = FitOnScreen(QSize(command.rect.width, command.rect.height));
            window.widget->resize(size);
            // Control reads the window and control of a command and not its kind, so kShow stands
            // here just to fill the first field. The owner may be a dialog inside another window;
            // window() then gives the top-level one.
            QWidget* owner = command.owner ? Control(ZnDisplayCommand{ZnDisplayCommand::Kind::kShow, command.owner})
                                           : nullptr;
            if (owner)
                owner = owner->window();
            window.widget->move(command.rect.x == 0 && command.rect.y == 0
                                    ? PlaceOnScreen(size, owner)
                                    : AwayFromShown(QPoint(command.rect.x, command.rect.y), size));
            // It stays in front of the window it belongs to (the window manager
            // keeps a transient window above its parent).
            if (owner) {
                // winId() forces the native window to exist; before that windowHandle() is null
                // and there is nothing to set the transient parent on.
                window.widget->winId();
                if (QWindow* handle = window.widget->windowHandle())
                    handle->setTransientParent(owner->windowHandle());
            }
        }
        const platform::HWND hwnd = command.window;
        for (const ZnControlSpec& spec : command.controls) {
            QWidget* control = nullptr;
            switch (spec.kind) {
            case ZnControlKind::kLabel:
                control = new CZnQtLabel(LabelText(ToQString(spec.text)), window.widget.get(), spec.rect.height);
                break;
            case ZnControlKind::kButton: {
                auto* button = new QPushButton(ToQString(spec.text), window.widget.get());
                const int32_t id = spec.id;
                QObject::connect(button, &QPushButton::clicked, [hwnd, id] {
                                PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, platform::BN_CLICKED), 0);
                });
                control = button;
                break;
            }
            case ZnControlKind::kEdit: {
                auto* edit = new QLineEdit(ToQString(spec.text), window.widget.get());
                const int32_t id = spec.id;
                // textEdited comes from typing and not from setText, so the owner's own text does
                // not come back as input.
                QObject::connect(edit, &QLineEdit::textEdited, [hwnd, id](const QString& text) {
                    Report(hwnd, ZnDisplayInput::Kind::kText, id, text, 0);
                });
                QObject::connect(edit, &QLineEdit::returnPressed,
                                 [hwnd, id] { Report(hwnd, ZnDisplayInput::Kind::kEnter, id, QString(), 0); });
                control = edit;
                break;
            }
            case ZnControlKind::kValue: control = new CZnQtValue(window.widget.get()); break;
            case ZnControlKind::kTextBox: {
                auto* box = new QPlainTextEdit(ToQString(spec.text), window.widget.get());
                box->setReadOnly(true);
                control = box;
                break;
            }
            case ZnControlKind::kListBox: {
                auto* list = new QListWidget(window.widget.get());
                const int32_t id = spec.id;
                QObject::connect(list, &QListWidget::itemSelectionChanged, [hwnd, id, list] {
                    ZnDisplayInput input;
                    input.kind = ZnDisplayInput::Kind::kSelection;
                    input.control = id;
                    input.rows = SelectedRows(*list);
                    PostDisplayInput(hwnd, std::move(input));
                });
                control = list;
                break;
            }
            case ZnControlKind::kCheckBox: {
                auto* box = new OwnerCheckBox(ToQString(spec.text), window.widget.get());
                const int32_t id = spec.id;
                // clicked is the signal to use here, since a click does not change the state of
                // this box and toggled would stay silent.
                QObject::connect(box, &QCheckBox::clicked,
                                 [hwnd, id] { PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, platform::BN_CLICKED), 0); });
                control = box;
                break;
            }
            case ZnControlKind::kList: {
                auto* list = new QTreeWidget(window.widget.get());
                list->setRootIsDecorated(false);
                list->setUniformRowHeights(true);
                // The column titles come in one text, split at tabs: Name, a tab and Size make two
                // columns.
                list->setHeaderLabels(ToQString(spec.text).split(u'\t'));
                ReportListInput(list, hwnd, spec.id);
                control = list;
                break;
            }
            case ZnControlKind::kMedia:
            case ZnControlKind::kPainted:
            case ZnControlKind::kSlider:
                // These kinds are built by registered factories. If none is registered or it
                // returns null, an empty label takes the place, so that Control still finds the
                // id.
                if (const ZnQtControlFactory factory = FactoryOf(spec.kind))
                    control = factory(window.widget.get(), hwnd, spec);
                if (!control)
                    control = new QLabel(window.widget.get());
                break;
            case ZnControlKind::kDialog: control = new QWidget(window.widget.get()); break;
            case ZnControlKind::kTab: {
                // All tabs share one bar, made with the first tab and entered under every tab's
                // id. A tab's id is kept as its tab data, and TabIndex finds the position again
                // from that.
                const bool first = !window.tabs;
                if (first) {
                    window.tabs = new QTabBar(window.widget.get());
                    window.tabs->setDrawBase(true);
                    window.tabs->setExpanding(false);
                    QTabBar* bar = window.tabs;
                    QObject::connect(bar, &QTabBar::currentChanged, [hwnd, bar](int index) {
                        const int32_t id = bar->tabData(index).toInt();
                        PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, platform::BN_CLICKED), 0);
                    });
                }
                // Qt makes the first added tab the current one and would report it, which would
                // send the owner a command before the tab's id is even stored.
                const QSignalBlocker quiet(window.tabs);
                window.tabs->setTabData(window.tabs->addTab(ToQString(spec.text)), QVariant(int(spec.id)));
                // The bar reaches from the first tab across the window's width.
                const QRect bar = first ? QRect(spec.rect.x, spec.rect.y, command.rect.width - 2 * spec.rect.x,
                                                spec.rect.height)
                                        : window.tabs->geometry();
                // Example: a first tab at x 8 in a window 400 wide gives a bar of 384, with a
                // margin of 8 on both sides. Later tabs leave the bar's geometry as it is.
                window.tabs->setGeometry(bar);
                window.controls[spec.id] = window.tabs;
                continue;
            }
            default: control = MakeInputControl(window.widget.get(), hwnd, spec); break;
            }
            control->setGeometry(spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height);
            window.controls[spec.id] = control;
        }
        if (command.modalOwner)
            DisableOwner(window, command.modalOwner);
        if (!place) {
            const auto button = [&window](int32_t id) {
                const auto it = window.controls.find(id);
                return it == window.controls.end() ? nullptr : qobject_cast<QPushButton*>(it->second);
            };
            // Only a top-level window gets dialog keys. Without an OK button the default is null
            // and Enter presses just a focused button.
            if (button(kIdOk) || button(kIdCancel))
                window.widget->SetDialogKeys(button(kIdOk));
        }
    }

    // The lookup from a command's window and control to a widget. Control 0 is the window itself,
    // and a tab's id gives the whole tab bar, so callers that mean one tab need TabIndex as well.
    // Null means that the window or control isn't there, and callers then do nothing.
    QWidget* Control(const ZnDisplayCommand& command) {
        auto it = windows.find(command.window);
        if (it == windows.end() || !it->second.widget)
            return nullptr;
        if (command.control == 0)
            return it->second.widget.get();
        auto control = it->second.controls.find(command.control);
        return control == it->second.controls.end() ? nullptr : control->second;
    }

    void SetText(const ZnDisplayCommand& command) {
        QWidget* widget = Control(command);
        if (!widget)
            return;
        const QString text = ToQString(command.text);
        const QSignalBlocker quiet(widget);  // the owner's own change is no input
        if (command.control == 0)
            widget->setWindowTitle(text);
        else if (auto* label = dynamic_cast<QLabel*>(widget))
            label->setText(LabelText(text));
        else if (auto* button = dynamic_cast<QAbstractButton*>(widget))
            button->setText(text);
        else if (auto* value = dynamic_cast<CZnQtValue*>(widget))
            value->SetValue(text);
        else if (auto* edit = dynamic_cast<QLineEdit*>(widget))
            edit->setText(text);
        else if (auto* combo = dynamic_cast<QComboBox*>(widget); combo && combo->isEditable()) {
            const QSignalBlocker quiet(combo);  // the owner set it: no report back
            combo->setEditText(text);
        } else if (auto* list = dynamic_cast<QTreeWidget*>(widget))
            list->setHeaderLabels(text.split(u'\t'));
        else if (auto* combo = dynamic_cast<QComboBox*>(widget); combo && combo->isEditable())
            combo->setEditText(text);
        else if (auto* check = dynamic_cast<QCheckBox*>(widget))
            check->setText(text);
        else if (auto* tabs = dynamic_cast<QTabBar*>(widget)) {
            if (const int index = TabIndex(*tabs, command.control); index >= 0)
                tabs->setTabText(index, text);
        } else if (auto* lines = dynamic_cast<QPlainTextEdit*>(widget)) {
            lines->setPlainText(text);
            if (lines->isReadOnly())  // a console shows its latest lines
                lines->verticalScrollBar()->setValue(lines->verticalScrollBar()->maximum());
        }
    }

    void SetItems(const ZnDisplayCommand& command) {
        auto* combo = dynamic_cast<QComboBox*>(Control(command));
        if (!combo)
            return;
        const QSignalBlocker quiet(combo);  // the owner's own change is no input
        // Clearing and refilling replaces the edit field's text too, so what the user typed is
        // saved and put back. A list without an edit field does not get its choice back here;
        // SetValue sets it by position.
        const QString text = combo->currentText();
        combo->clear();
        for (const std::u16string& item : command.items)
            combo->addItem(ToQString(item));
        if (combo->isEditable())
            combo->setEditText(text);
    }

    void SetValue(const ZnDisplayCommand& command) {
        QWidget* widget = Control(command);
        if (!widget)
            return;
        // Keeps the owner's own change from coming back as kValue from a check box or as a command
        // from the tab bar.
        const QSignalBlocker quiet(widget);
        if (auto* check = dynamic_cast<QCheckBox*>(widget))  // an owner's check box may be mixed (2)
            check->setCheckState(command.value == 2 ? Qt::PartiallyChecked
                                 : command.value != 0 ? Qt::Checked
                                                      : Qt::Unchecked);
        else if (auto* bar = dynamic_cast<QProgressBar*>(widget))
            bar->setValue(std::clamp(command.value, 0, 100));
        else if (auto* combo = dynamic_cast<QComboBox*>(widget))
            combo->setCurrentIndex(command.value);
        else if (auto* tabs = dynamic_cast<QTabBar*>(widget); tabs && command.value != 0)
            tabs->setCurrentIndex(std::max(TabIndex(*tabs, command.control), 0));
    }

    static int TabIndex(const QTabBar& tabs, int32_t id) {
        for (int index = 0; index < tabs.count(); ++index)
            if (tabs.tabData(index).toInt() == id)
                return index;
        return -1;
    }

    void SetRows(const ZnDisplayCommand& command) {
        // A list box shows just the first cell of each row. Surplus rows go from the end and
        // existing ones are changed in place, so the selection stays on the same row numbers.
        // takeItem hands the item over, hence the delete.
        if (auto* box = dynamic_cast<QListWidget*>(Control(command))) {
            const int count = int(command.rows.size());
            while (box->count() > count)
                delete box->takeItem(box->count() - 1);
            for (int row = 0; row < count; ++row) {
                const auto& cells = command.rows[size_t(row)];
                const QString text = cells.empty() ? QString() : ToQString(cells.front());
                if (QListWidgetItem* item = box->item(row)) {
                    if (item->text() != text)
                        item->setText(text);
                } else
                    box->addItem(text);
            }
            return;
        }
        auto* list = dynamic_cast<QTreeWidget*>(Control(command));
        if (!list)
            return;
        // Rows are known to the user by their data: the selection follows them.
        const std::vector<uint32_t> selected = SelectedItemData(*list);
        // Example: rows with data 5, 6, 7 and row 1 selected become rows with data 6, 7. The item
        // at row 1 now shows 7, so SelectItemData moves the selection to row 0, where 6 is. The
        // list's signals stay blocked throughout, so the owner hears nothing of these steps.
        const QSignalBlocker quiet(list);
        // Only what changed is set, so only changed cells are drawn again: the
        // owner sends its rows whole, once a second while it is shown. (Nothing is
        // drawn before the loop runs again, so the list is never seen half set.)
        const int count = int(command.rows.size());
        while (list->topLevelItemCount() > count)
            delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
        for (int row = 0; row < count; ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            if (!item) {
                item = new QTreeWidgetItem;
                list->addTopLevelItem(item);
            }
            const auto& cells = command.rows[size_t(row)];
            for (int column = 0; column < int(cells.size()); ++column) {
                const QString text = ToQString(cells[size_t(column)]);
                if (item->text(column) != text)
                    item->setText(column, text);
            }
            // Icons do not compare: the id of the one shown does.
            if (size_t(row) < command.rowIcons.size() &&
                (item->data(0, kRowIconRole).isNull() ||
                 item->data(0, kRowIconRole).toInt() != command.rowIcons[size_t(row)])) {
                // An item that has not had an icon id yet also comes here: its empty role would
                // read as 0 and pass for icon 0. The id is stored with the icon, for the
                // comparison at the next update.
                item->setIcon(0, CachedIcon(command.rowIcons[size_t(row)]));
                item->setData(0, kRowIconRole, QVariant(int(command.rowIcons[size_t(row)])));
            }
            if (size_t(row) < command.itemData.size())
                item->setData(0, kItemDataRole, QVariant(uint(command.itemData[size_t(row)])));
        }
        // Without item data the rows have no identity, so the selection simply stays at its row
        // numbers.
        if (!command.itemData.empty())
            SelectItemData(*list, selected);
        FitColumnsToRows(*list);
    }

    void SetTray(const ZnDisplayCommand& command) {
        // operator[] creates the entry if needed: a tray icon can belong to a handle that has no
        // window here, and Create fills in the widget later if one comes.
        Window& window = windows[command.window];
        if (!window.tray) {
            window.tray = std::make_unique<QSystemTrayIcon>();
            window.menu = std::make_unique<QMenu>();
            window.tray->setContextMenu(window.menu.get());
            const platform::HWND hwnd = command.window;
            QSystemTrayIcon* tray = window.tray.get();
            QObject::connect(tray, &QSystemTrayIcon::activated, [hwnd, tray](QSystemTrayIcon::ActivationReason why) {
                // Read at the moment of the click from the property set below, so a later kSetTray
                // can change the command without a new connection.
                const int32_t id = tray->property(kTrayDoubleClickCommand).toInt();
                // A D-Bus tray host sends Trigger on a click and never DoubleClick;
                // an X tray host sends both for a double click.
                if ((why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) && id != 0)
                    PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, 0), 0);
            });
        }
        window.tray->setProperty(kTrayDoubleClickCommand, command.value);
        // The icon is loaded again only when its id changes. The null test covers the first call,
        // when trayIcon is still 0 and could equal the id asked for.
        if (window.tray->icon().isNull() || window.trayIcon != command.control) {
            window.trayIcon = command.control;
            const QIcon icon = IconOf(command.control);
            window.tray->setIcon(icon.isNull() ? TrayIcon() : icon);
        }
        window.tray->setToolTip(ToQString(command.text));
        window.menu->clear();
        const platform::HWND hwnd = command.window;
        for (const ZnMenuItemSpec& item : command.menu) {
            if (item.id == 0) {
                window.menu->addSeparator();
                continue;
            }
            QAction* action = window.menu->addAction(ToQString(item.text));
            action->setEnabled(item.enabled);
            if (item.icon)
                action->setIcon(IconOf(item.icon));
            const int32_t id = item.id;
            QObject::connect(action, &QAction::triggered,
                             [hwnd, id] { PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, 0), 0); });
        }
        window.tray->show();
    }

    // An action that sends its command to the window's owner, kept for the command's
    // state. Its check mark is the owner's to set: choosing it does not toggle it.
    static void AddCommandAction(Window& window, platform::HWND hwnd, QAction* action, int32_t id) {
        // Example: choosing an unchecked action makes Qt check it and emit triggered(true); the
        // handler sets it back to unchecked, and the mark changes only when the owner sends
        // kSetCommandState. The blocker keeps the step back from being signalled.
        QObject::connect(action, &QAction::triggered, [hwnd, id, action](bool checked) {
            if (action->isCheckable()) {
                const QSignalBlocker quiet(action);
                action->setChecked(!checked);
            }
            PostCommand(hwnd, id);
        });
        window.actions[id].push_back(action);
    }

    void AddMenuBarItems(Window& window, platform::HWND hwnd, QMenu& menu, const std::vector<ZnMenuItemSpec>& items) {
        for (const ZnMenuItemSpec& item : items) {
            if (item.IsPopup()) {
                AddMenuBarItems(window, hwnd, *menu.addMenu(ToQString(item.text)), item.items);
            } else if (item.id == 0) {
                menu.addSeparator();
            } else {
                QAction* action = menu.addAction(ToQString(item.text));
                action->setStatusTip(ToQString(item.prompt));
                AddCommandAction(window, hwnd, action, item.id);
            }
        }
    }

    // Replaces the window's control of that id by a new one.
    void PutControl(Window& window, int32_t id, QWidget* control) {
        auto old = window.controls.find(id);
        if (old != window.controls.end())
            delete old->second;  // its actions go with it; their entries turn null
        window.controls[id] = control;
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        control->show();
    }

    void SetMenuBar(const ZnDisplayCommand& command) {
        const auto it = windows.find(command.window);
        if (it == windows.end() || !it->second.widget)
            return;
        Window& window = it->second;
        auto* bar = new QMenuBar(window.widget.get());
        // value is the control id of the label for the prompts. An id that is no label gives null,
        // and prompts are then not shown in the window; 0 leaves the earlier label in place.
        if (command.value != 0)
            window.widget->SetStatusLabel(dynamic_cast<QLabel*>(Control(ZnDisplayCommand{
                ZnDisplayCommand::Kind::kShow, command.window, command.value})));
        for (const ZnMenuItemSpec& item : command.menu) {
            if (item.IsPopup()) {
                AddMenuBarItems(window, command.window, *bar->addMenu(ToQString(item.text)), item.items);
            } else if (item.id != 0) {
                AddCommandAction(window, command.window, bar->addAction(ToQString(item.text)), item.id);
            }
        }
        PutControl(window, command.control, bar);
    }

    void SetToolbar(const ZnDisplayCommand& command) {
        const auto it = windows.find(command.window);
        if (it == windows.end() || !it->second.widget)
            return;
        Window& window = it->second;
        auto* bar = new QToolBar(window.widget.get());
        for (const ZnMenuItemSpec& item : command.menu) {
            if (item.id == 0) {
                bar->addSeparator();
                continue;
            }
            AddCommandAction(window, command.window, bar->addAction(ToQString(item.text)), item.id);
        }
        PutControl(window, command.control, bar);
    }

    void SetAccelerators(const ZnDisplayCommand& command) {
        const auto it = windows.find(command.window);
        if (it == windows.end() || !it->second.widget)
            return;
        Window& window = it->second;
        // The new set replaces the old one whole; an empty list leaves the window without
        // shortcuts. Each QShortcut is a child of the widget, and deleting it removes it there
        // too.
        for (QShortcut* shortcut : window.shortcuts)
            delete shortcut;
        window.shortcuts.clear();
        for (const ZnMenuItemSpec& key : command.menu) {
            auto* shortcut = new QShortcut(QKeySequence(ToQString(key.text)), window.widget.get());
            const int32_t id = key.id;
            const platform::HWND hwnd = command.window;
            QObject::connect(shortcut, &QShortcut::activated, [hwnd, id] { PostCommand(hwnd, id); });
            window.shortcuts.push_back(shortcut);
        }
    }

    // The menu and toolbar actions of `command` in `window`, or null.
    std::vector<QPointer<QAction>>* CommandActions(platform::HWND window, int32_t command) {
        // The pointer leads into the window's map entry and is valid until that window is
        // destroyed. Entries in the vector turn null when a menu bar or toolbar is replaced, so
        // callers test each one.
        const auto it = windows.find(window);
        if (it == windows.end())
            return nullptr;
        const auto actions = it->second.actions.find(command);
        return actions == it->second.actions.end() ? nullptr : &actions->second;
    }

    void SetCommandState(const ZnDisplayCommand& command) {
        const auto* actions = CommandActions(command.window, command.control);
        if (!actions)
            return;
        for (const QPointer<QAction>& action : *actions) {
            if (!action)
                continue;
            action->setEnabled(command.enabled);
            // An action becomes checkable the first time its command is checked and stays so. This
            // comes before setChecked, as the mark shows only on a checkable action.
            if (command.checked)
                action->setCheckable(true);
            action->setChecked(command.checked);
        }
    }

    void SetSelection(const ZnDisplayCommand& command) {
        if (auto* list = dynamic_cast<QTreeWidget*>(Control(command)))
            SelectItemData(*list, command.itemData);
    }

    void PopupMenu(const ZnDisplayCommand& command) {
        auto it = windows.find(command.window);
        if (it == windows.end() || !it->second.widget)
            return;
        // popup() returns at once while the menu is still open, so the menu is held in the
        // window's entry and not in a local. The next popup menu replaces and deletes it.
        it->second.popup = std::make_unique<QMenu>();
        AddMenuItems(*it->second.popup, command.menu, command.window);
        it->second.popup->popup(QPoint(command.rect.x, command.rect.y));
    }

    QIcon CachedIcon(int32_t id) {
        if (id == 0)
            return QIcon();
        // A null icon is stored as well, so an id without a picture is looked for only once.
        auto [it, added] = icons.try_emplace(id);
        if (added)
            it->second = IconOf(id);
        return it->second;
    }

    QListView* StyleView(const ZnDisplayCommand& command) {
        const auto it = windows.find(command.window);
        if (it == windows.end())
            return nullptr;
        const auto view = it->second.styleViews.find(command.control);
        return view == it->second.styleViews.end() ? nullptr : view->second;
    }

    // Icon, small icon and list styles show the same rows (their names and icons)
    // in a view that shares the list's rows and selection; report is the list.
    void SetListStyle(const ZnDisplayCommand& command) {
        auto* list = dynamic_cast<QTreeWidget*>(Control(command));
        if (!list)
            return;
        Window& window = windows[command.window];
        const auto style = ZnListStyle(command.value);
        QListView*& view = window.styleViews[command.control];
        if (style == ZnListStyle::kReport) {
            if (view)
                view->hide();
            list->setVisible(true);
            return;
        }
        if (!view) {
            view = new QListView(list->parentWidget());
            // The model and the selection model are the list's own, so new rows and selections set
            // on the list reach this view without extra work, and row numbers mean the same in
            // both.
            view->setModel(list->model());
            view->setSelectionModel(list->selectionModel());
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
            view->setResizeMode(QListView::Adjust);
            view->setUniformItemSizes(true);
            const platform::HWND hwnd = command.window;
            const int32_t id = command.control;
            // Double clicks, keys and context menus arrive at the view itself, not at the hidden
            // list, so they are wired again under the list's control id.
            QObject::connect(view, &QListView::doubleClicked, [hwnd, id](const QModelIndex& index) {
                Report(hwnd, ZnDisplayInput::Kind::kDoubleClick, id, QString(), index.row(), Modifiers());
            });
            view->installEventFilter(new ListEnterReporter(view, hwnd, id));
            view->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(view, &QWidget::customContextMenuRequested, [hwnd, id, view](const QPoint& at) {
                const QPoint global = view->viewport()->mapToGlobal(at);
                ZnDisplayInput input;
                input.kind = ZnDisplayInput::Kind::kContextMenu;
                input.control = id;
                input.rect = ZnRect{global.x(), global.y(), 0, 0};
                PostDisplayInput(hwnd, std::move(input));
            });
        }
        const bool icons = style == ZnListStyle::kIcon;
        // Three layouts: kIcon uses 32-pixel icons in a grid of 96 by 72 filled row by row; kList
        // uses 16-pixel icons filled column by column; the remaining style has 16-pixel icons
        // filled row by row. The empty QSize() switches the grid off again when the style changes
        // back from icons.
        view->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
        view->setFlow(style == ZnListStyle::kList ? QListView::TopToBottom : QListView::LeftToRight);
        view->setWrapping(true);
        view->setIconSize(icons ? QSize(32, 32) : QSize(16, 16));
        view->setGridSize(icons ? QSize(96, 72) : QSize());
        view->setGeometry(list->geometry());
        list->setVisible(false);
        view->show();
    }

    // A balloon at a tray icon: the window's own, or the first one shown.
    void TrayMessage(const ZnDisplayCommand& command) {
        const QString title = command.items.empty() ? QString() : ToQString(command.items.front());
        // With window 0 the entries are tried in handle order and the first visible tray icon
        // shows the message; if there is none, the message is dropped.
        for (auto& [hwnd, window] : windows)
            if (window.tray && window.tray->isVisible() && (command.window == 0 || hwnd == command.window)) {
                window.tray->showMessage(title, ToQString(command.text), QSystemTrayIcon::Information);
                return;
            }
    }

    // Carries out one command on the GUI thread. Apart from kCreateWindow and kSetTray, which make
    // entries, a command whose window or control isn't found is ignored, so an update that arrives
    // after its window is destroyed has no effect.
    void Apply(const ZnDisplayCommand& command) {
        using Kind = ZnDisplayCommand::Kind;
        switch (command.kind) {
        case Kind::kCreateWindow: Create(command); break;
        case Kind::kShow:
        case Kind::kHide:
            // The probe leaves the control out, so these two act on the window itself; single
            // controls are shown and hidden by kShowControl and kHideControl.
            if (QWidget* widget = Control(ZnDisplayCommand{Kind::kShow, command.window})) {
                // Taken before setVisible changes the answer. A window that is already visible is
                // not raised again, and neither is a child dialog, which isWindow() excludes.
                const bool appearing = command.kind == Kind::kShow && !widget->isVisible();
                widget->setVisible(command.kind == Kind::kShow);
                // A window that appears comes in front of those the user had open.
                if (appearing && widget->isWindow()) {
                    widget->raise();
                    widget->activateWindow();
                }
            }
            break;
        case Kind::kSetListStyle: SetListStyle(command); break;
        case Kind::kTrayMessage: TrayMessage(command); break;
        case Kind::kControlCommand:
            if (auto* target = dynamic_cast<IZnQtControlCommands*>(Control(command)))
                target->ApplyControlCommand(command.args);
            break;
        case Kind::kSetText: SetText(command); break;
        case Kind::kSetRows: SetRows(command); break;
        case Kind::kSetTray: SetTray(command); break;
        case Kind::kEnableControl:
            if (QWidget* widget = Control(command); widget && command.control != 0)
                widget->setEnabled(command.enabled);
            break;
        case Kind::kSetFocus:
            // A window not shown yet gives it the keyboard as it shows.
            if (QWidget* widget = Control(command); widget && command.control != 0)
                widget->setFocus(Qt::OtherFocusReason);
            break;
        case Kind::kSetMinimumSize:
            if (QWidget* widget = Control(ZnDisplayCommand{Kind::kShow, command.window}))
                widget->setMinimumSize(command.rect.width, command.rect.height);
            break;
        case Kind::kSetFieldError:
            if (QWidget* field = Control(command))
                ShowQtFieldNote(field, ToQString(command.text));
            break;
        case Kind::kSetTooltip:
            if (QWidget* widget = Control(command))
                widget->setToolTip(ToQString(command.text));
            break;
        case Kind::kSetColumnWidths:
            if (auto* list = dynamic_cast<QTreeWidget*>(Control(command)))
                SetOwnerColumnWidths(*list, command.widths, command.value != 0);
            break;
        case Kind::kMove:
            if (QWidget* widget = Control(command)) {
                widget->setGeometry(command.rect.x, command.rect.y, command.rect.width, command.rect.height);
                // A list in icon or list style is hidden behind its view, so the view has to
                // follow it.
                if (QListView* styled = StyleView(command))
                    styled->setGeometry(widget->geometry());
            }
            break;
        case Kind::kSetSortMark:
            if (auto* list = dynamic_cast<QTreeWidget*>(Control(command))) {
                list->header()->setSortIndicatorShown(command.column >= 0);
                if (command.column >= 0)
                    list->header()->setSortIndicator(command.column, ArrowOrder(command.ascending));
            }
            break;
        case Kind::kDestroy: Destroy(command.window); break;
        case Kind::kSetMenuBar: SetMenuBar(command); break;
        case Kind::kSetToolbar: SetToolbar(command); break;
        case Kind::kSetAccelerators: SetAccelerators(command); break;
        case Kind::kSetCommandState: SetCommandState(command); break;
        case Kind::kMinimize:
        case Kind::kRestore:
            if (QWidget* widget = Control(ZnDisplayCommand{Kind::kShow, command.window})) {
                if (command.kind == Kind::kMinimize)
                    widget->showMinimized();
                else
                    widget->showNormal();
            }
            break;
        case Kind::kSetIcon:
            if (QWidget* widget = Control(command)) {
                const QIcon icon = command.icon ? IconOf(command.icon) : QIcon();
                if (command.control == 0)
                    widget->setWindowIcon(icon);
                else if (auto* button = dynamic_cast<QPushButton*>(widget))
                    button->setIcon(icon);
            }
            break;
        case Kind::kBringToFront:
            if (QWidget* widget = Control(ZnDisplayCommand{Kind::kShow, command.window})) {
                // show() alone would leave a minimised window minimised, so that one needs
                // showNormal().
                if (widget->isMinimized())
                    widget->showNormal();
                else
                    widget->show();
                widget->raise();
                widget->activateWindow();
            }
            break;
        case Kind::kSetItems: SetItems(command); break;
        case Kind::kSetColumnPainter:
            if (auto* list = dynamic_cast<QTreeWidget*>(Control(command))) {
                if (auto* delegate = dynamic_cast<PainterDelegate*>(list->itemDelegate())) {
                    // The view does not watch the painters map, so the viewport is asked to
                    // repaint by hand.
                    delegate->painters[command.column] = ZnCellPainter(command.value);
                    list->viewport()->update();
                }
            }
            break;
        case Kind::kSetValue: SetValue(command); break;
        case Kind::kShowControl:
        case Kind::kHideControl:
            if (command.control != 0)
                if (QWidget* widget = Control(command))
                    widget->setVisible(command.kind == Kind::kShowControl);
            break;
        case Kind::kSetSelection: SetSelection(command); break;
        case Kind::kPopupMenu: PopupMenu(command); break;
        }
    }

    // The top-level window of a modal window's owner takes no input while the
    // modal window exists.
    void DisableOwner(Window& modal, platform::HWND owner) {
        ZnDisplayCommand probe;
        probe.window = owner;
        QWidget* widget = Control(probe);
        // Nothing is disabled when the owner is gone or is the modal window's own top-level
        // window; in that second case the modal window would turn off its own input.
        if (!widget || widget->window() == modal.widget.get())
            return;
        // Held as a QPointer, since the owner may be destroyed before the modal window; it is then
        // null in Destroy.
        modal.disabledOwner = widget->window();
        modal.disabledOwner->setEnabled(false);
    }

    // A window goes with the child dialogs in it (their widgets are its children);
    // the owner it kept from input takes input again once no other modal window
    // keeps it.
    void Destroy(platform::HWND hwnd) {
        // The handles are collected first, because the recursive calls erase from the map that
        // this loop walks.
        std::vector<platform::HWND> children;
        for (const auto& [child, window] : windows)
            if (window.host == hwnd)
                children.push_back(child);
        // Children go before their parent: a child's widget is held by its own entry and is also a
        // Qt child of the parent's widget. Deleted first, it leaves the parent's list of children;
        // the other way round it would be deleted twice.
        for (const platform::HWND child : children)
            Destroy(child);
        const auto it = windows.find(hwnd);
        if (it == windows.end())
            return;
        // Copied out before the entry is erased. Erasing first also keeps the window from counting
        // itself in the search below: with two modal windows over one owner, the owner stays
        // disabled after the first goes and is enabled after the second.
        const QPointer<QWidget> owner = it->second.disabledOwner;
        windows.erase(it);
        if (owner && std::none_of(windows.begin(), windows.end(),
                                  [&owner](const auto& entry) { return entry.second.disabledOwner == owner; }))
            owner->setEnabled(true);
    }
};

CZnQtDisplayBackend::CZnQtDisplayBackend() : m_gui(std::make_unique<Gui>()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        SetDesktopRect(ZnRect{desktop.x(), desktop.y(), desktop.width(), desktop.height()});
    }
}

void CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind kind, ZnQtControlFactory factory) {
    // A null factory removes the entry. Windows look the factory up while they are created, so a
    // change affects only those created afterwards.
    std::lock_guard lock(g_factoriesLock);
    if (factory)
        Factories()[kind] = factory;
    else
        Factories().erase(kind);
}

QWidget* CZnQtDisplayBackend::ControlWidget(platform::HWND window, int32_t control) const {
    // The lookup is Gui::Control's, with the same null results. The widget stays owned by its
    // window, so the pointer must not be kept once the window is destroyed or the control is
    // replaced.
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    return m_gui->Control(probe);
}

CZnQtDisplayBackend::~CZnQtDisplayBackend() { EndDisplay(); }

void CZnQtDisplayBackend::Submit(ZnDisplayCommand command) {
    // Rows that a newer list content replaces before the GUI thread saw them are
    // freed here, on the sender's thread, after the lock.
    std::vector<std::vector<std::u16string>> superseded;
    // Declared after superseded and therefore destroyed before it, which is what releases the lock
    // first. The lock guards the queue, the pending positions and m_drainPosted together.
    std::lock_guard lock(m_mutex);
    using Kind = ZnDisplayCommand::Kind;
    if (command.kind == Kind::kSetRows) {
        // The map gives the queue position of a list's waiting rows. try_emplace records
        // m_queue.size(), the position push_back is about to fill: with three commands waiting,
        // the new one is recorded as 3 and lands at 3. The positions hold as long as the queue
        // only grows, and Drain clears both under the same lock.
        const auto [pending, added] = m_pendingRows.try_emplace({command.window, command.control}, m_queue.size());
        if (!added) {
            superseded.swap(m_queue[pending->second].rows);
            m_queue[pending->second].rows = std::move(command.rows);
            return;
        }
    } else if (command.kind == Kind::kCreateWindow || command.kind == Kind::kDestroy) {
        m_pendingRows.clear();  // rows never cross a window's creation or end
    }
    m_queue.push_back(std::move(command));
    // One queued drain is enough for all commands that arrive before it runs, so a burst of
    // updates posts a single event.
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(&m_gui->context, [this] { Drain(); }, Qt::QueuedConnection);
}

void CZnQtDisplayBackend::Drain() {
    std::vector<ZnDisplayCommand> batch;
    {
        // Held only while the batch is taken, so senders don't wait for widget work. Resetting
        // m_drainPosted under the same lock means that a command submitted while the batch is
        // being applied posts a new drain.
        std::lock_guard lock(m_mutex);
        batch.swap(m_queue);
        m_pendingRows.clear();
        m_drainPosted = false;
    }
    // A list's contents that a later command of the batch replaces are skipped.
    std::set<std::pair<platform::HWND, int32_t>> replaced;
    std::vector<bool> skip(batch.size(), false);
    for (size_t i = batch.size(); i-- > 0;) {
        const ZnDisplayCommand& command = batch[i];
        if (command.kind == ZnDisplayCommand::Kind::kSetRows &&
            !replaced.insert({command.window, command.control}).second)
            skip[i] = true;
        else if (command.kind == ZnDisplayCommand::Kind::kCreateWindow ||
                 command.kind == ZnDisplayCommand::Kind::kDestroy)
            replaced.clear();  // rows never cross a window's creation or end
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!skip[i])
            m_gui->Apply(batch[i]);
        ++m_applied;
    }
}

void CZnQtDisplayBackend::SubmitModal(const ZnModalRequest& request, std::function<void(ZnModalResult)> done) {
    // Returns at once; the dialog opens later on the GUI thread, and done is called there when it
    // has closed. The request is copied and done is moved into the queued call, as the caller's
    // own may be gone by then. Clipboard requests go the same way, because Qt's clipboard belongs
    // to the GUI thread.
    QMetaObject::invokeMethod(
        &m_gui->context,
        [this, request, done = std::move(done)] {
            ZnModalResult result = DefaultModalResult(request);
            const auto owner = m_gui->windows.find(request.owner);
            QWidget* parent = owner == m_gui->windows.end() ? nullptr : owner->second.widget.get();
            using Kind = ZnModalRequest::Kind;
            switch (request.kind) {
            case Kind::kMessageBox: {
                using Icon = ZnModalRequest::Icon;
                const QMessageBox::Icon icon = request.icon == Icon::kInformation ? QMessageBox::Information
                                               : request.icon == Icon::kWarning   ? QMessageBox::Warning
                                               : request.icon == Icon::kError     ? QMessageBox::Critical
                                               : request.icon == Icon::kQuestion  ? QMessageBox::Question
                                                                                  : QMessageBox::NoIcon;
                QMessageBox box(icon, ToQString(request.caption), ToQString(request.text),
                                request.withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
                box.setDefaultButton(QMessageBox::Ok);
                // exec() runs its own event loop, so queued drains and other input are still
                // handled while the box is open.
                box.exec();
                // 1 stands for OK; another button, or none, gives 2.
                result.button = box.clickedButton() == box.button(QMessageBox::Ok) ? 1 : 2;
                break;
            }
            case Kind::kOpenFile:
            case Kind::kSaveFile: {
                const QStringList filters = ToQString(request.filter).split(QStringLiteral(";;"));
                // filterIndex counts from 1: with the filters Text and All, index 2 selects All.
                // value() gives an empty string for a position outside the list, so an index of 0
                // leaves the choice to the file dialog.
                QString chosenFilter = filters.value(request.filterIndex - 1);
                const QString file =
                    request.kind == Kind::kOpenFile
                        ? QFileDialog::getOpenFileName(parent, ToQString(request.caption), ToQString(request.text),
                                                       ToQString(request.filter), &chosenFilter)
                        : QFileDialog::getSaveFileName(parent, ToQString(request.caption), ToQString(request.text),
                                                       ToQString(request.filter), &chosenFilter);
                // indexOf returns -1 when the dialog reports a filter that is not in the list,
                // which makes 0 here; the requested index is then kept.
                result.filterIndex = int32_t(filters.indexOf(chosenFilter)) + 1;
                if (result.filterIndex < 1)
                    result.filterIndex = request.filterIndex;
                result.ok = !file.isEmpty();
                result.button = result.ok ? 1 : 2;
                result.text = FromQString(file);
                break;
            }
            case Kind::kSetClipboard:
                QGuiApplication::clipboard()->setText(ToQString(request.text));
                result.ok = true;
                result.button = 1;
                break;
            case Kind::kGetClipboard: {
                const QString text = QGuiApplication::clipboard()->text();
                result.ok = !text.isEmpty();
                result.text = FromQString(text);
                break;
            }
            }
            done(std::move(result));
        },
        Qt::QueuedConnection);
}

bool CZnQtDisplayBackend::GrabTrayMenu(platform::HWND window, int32_t& width, int32_t& height,
                                       std::vector<uint32_t>& pixels, std::vector<std::u16string>& items) {
    // False without a tray menu, with the outputs untouched. Separators appear in items as empty
    // strings, so positions match the menu's.
    const auto it = m_gui->windows.find(window);
    if (it == m_gui->windows.end() || !it->second.menu)
        return false;
    QMenu& menu = *it->second.menu;
    items.clear();
    for (const QAction* action : menu.actions())
        items.push_back(action->isSeparator() ? std::u16string() : FromQString(action->text()));
    // The menu may not have been shown yet, so it gets its size here before it is drawn.
    menu.adjustSize();
    GrabPixels(menu, width, height, pixels);
    return true;
}

bool CZnQtDisplayBackend::AnswerOpenMessageBox(std::u16string& text) {
    // Has to run on the GUI thread while the box's exec() loop is running, for example from a
    // queued call, as exec() blocks the code that opened it. Another kind of modal window, or
    // none, gives false.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    text = FromQString(box->text());
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->accept();
    return true;
}

bool CZnQtDisplayBackend::GrabWindow(platform::HWND window, int32_t& width, int32_t& height,
                                     std::vector<uint32_t>& pixels) {
    auto it = m_gui->windows.find(window);
    if (it == m_gui->windows.end() || !it->second.widget)
        return false;
    GrabPixels(*it->second.widget, width, height, pixels);
    return true;
}

bool CZnQtDisplayBackend::ControlRect(platform::HWND window, int32_t control, ZnRect& rect) const {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    const QWidget* widget = m_gui->Control(probe);
    if (!widget)
        return false;
    const QRect geometry = widget->geometry();
    rect = ZnRect{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
    return true;
}

bool CZnQtDisplayBackend::SortMark(platform::HWND window, int32_t control, int32_t& column, bool& ascending) const {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    const auto* list = dynamic_cast<QTreeWidget*>(m_gui->Control(probe));
    if (!list)
        return false;
    const QHeaderView* header = list->header();
    // A column of -1 tells that no arrow is shown. The direction is translated back through
    // ArrowOrder, the same mapping that kSetSortMark uses, so it comes back as the owner set it.
    column = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    ascending = header->sortIndicatorOrder() == ArrowOrder(true);
    return true;
}

// Reads back what SetText or the user left, by the widget's class. Lists answer with their number
// of rows and a progress bar with its value, both as decimal text. A label gives its text without
// the "&" marks, since LabelText removed them when it was set, while a button still has them.
std::u16string CZnQtDisplayBackend::ControlText(platform::HWND window, int32_t control) const {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    QWidget* widget = m_gui->Control(probe);
    if (!widget)
        return {};
    if (control == 0)
        return FromQString(widget->windowTitle());
    if (auto* label = dynamic_cast<QLabel*>(widget))
        return FromQString(label->text());
    if (auto* button = dynamic_cast<QPushButton*>(widget))
        return FromQString(button->text());
    if (auto* edit = dynamic_cast<QLineEdit*>(widget))
        return FromQString(edit->text());
    if (auto* list = dynamic_cast<QTreeWidget*>(widget))
        return FromQString(QString::number(list->topLevelItemCount()));
    if (auto* combo = dynamic_cast<QComboBox*>(widget))
        return FromQString(combo->currentText());
    if (auto* check = dynamic_cast<QCheckBox*>(widget))
        return FromQString(check->text());
    if (auto* bar = dynamic_cast<QProgressBar*>(widget))
        return FromQString(QString::number(bar->value()));
    if (auto* lines = dynamic_cast<QPlainTextEdit*>(widget))
        return FromQString(lines->toPlainText());
    if (auto* box = dynamic_cast<QListWidget*>(widget))
        return FromQString(QString::number(box->count()));
    if (auto* tabs = dynamic_cast<QTabBar*>(widget))
        return FromQString(tabs->tabText(tabs->currentIndex()));
    return FromQString(widget->accessibleName());  // a painted control's text
}

bool CZnQtDisplayBackend::TypeText(platform::HWND window, int32_t control, const std::u16string& text) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    QWidget* widget = m_gui->Control(probe);
    const QString typed = ToQString(text);
    // setText raises only textChanged, which Create does not connect for a line edit, so
    // textEdited is emitted by hand. The combo box and the multi-line field report through their
    // own change signals.
    if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        edit->setText(typed);
        emit edit->textEdited(typed);  // what a key press reports
        return true;
    }
    if (auto* combo = dynamic_cast<QComboBox*>(widget); combo && combo->isEditable()) {
        combo->setEditText(typed);
        return true;
    }
    if (auto* lines = dynamic_cast<QPlainTextEdit*>(widget)) {
        lines->setPlainText(typed);
        return true;
    }
    return false;
}

bool CZnQtDisplayBackend::ResizeWindow(platform::HWND window, int32_t width, int32_t height) {
    ZnDisplayCommand probe;
    probe.window = window;
    QWidget* widget = m_gui->Control(probe);
    if (!widget)
        return false;
    widget->resize(width, height);
    return true;
}

bool CZnQtDisplayBackend::Activate(platform::HWND window, int32_t control) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    QWidget* widget = m_gui->Control(probe);
    if (auto* tabs = dynamic_cast<QTabBar*>(widget)) {
        const int index = Gui::TabIndex(*tabs, control);
        if (index < 0)
            return false;
        // Signals are not blocked here, so the owner gets the tab's command as after a click. A
        // tab that is already current raises no signal, and the result is true all the same.
        tabs->setCurrentIndex(index);
        return true;
    }
    auto* button = dynamic_cast<QPushButton*>(widget);
    if (!button)
        return false;
    // click() does nothing on a disabled button, and true is still returned.
    button->click();
    return true;
}

bool CZnQtDisplayBackend::GrabIcon(platform::HWND window, int32_t control, int32_t size,
                                   std::vector<uint32_t>& pixels) const {
    QIcon icon;
    const auto it = m_gui->windows.find(window);
    // Control -1 asks for the tray icon, 0 for the window's icon, and another id for a push
    // button's; a control of another kind leaves the icon null and gives false.
    if (control == -1) {
        if (it == m_gui->windows.end() || !it->second.tray)
            return false;
        icon = it->second.tray->icon();
    } else {
        ZnDisplayCommand probe;
        probe.window = window;
        probe.control = control;
        QWidget* widget = m_gui->Control(probe);
        if (!widget)
            return false;
        if (control == 0)
            icon = widget->windowIcon();
        else if (auto* button = dynamic_cast<QPushButton*>(widget))
            icon = button->icon();
    }
    if (icon.isNull())
        return false;
    // pixmap() can return another size than asked, smaller when the icon has no larger form and
    // larger on a scaled screen. scaled() makes it exactly size by size, which the row copy needs.
    const QImage image = icon.pixmap(size, size).toImage().scaled(size, size).convertToFormat(QImage::Format_ARGB32);
    pixels.resize(size_t(size) * size_t(size));
    for (int y = 0; y < size; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(line, line + size, pixels.begin() + ptrdiff_t(y) * size);
    }
    return true;
}

bool CZnQtDisplayBackend::IsTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool CZnQtDisplayBackend::MenuBarTitles(platform::HWND window, int32_t control,
                                        std::vector<std::u16string>& titles) const {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    const auto* bar = dynamic_cast<QMenuBar*>(m_gui->Control(probe));
    if (!bar)
        return false;
    titles.clear();
    for (const QAction* action : bar->actions())
        titles.push_back(FromQString(action->text()));
    return true;
}

bool CZnQtDisplayBackend::TriggerCommand(platform::HWND window, int32_t command) {
    const auto* actions = m_gui->CommandActions(window, command);
    if (!actions)
        return false;
    // Only the first enabled action is triggered. A command with both a menu item and a toolbar
    // button would otherwise be posted twice.
    for (const QPointer<QAction>& action : *actions)
        if (action && action->isEnabled()) {
            action->trigger();
            return true;
        }
    return false;
}

bool CZnQtDisplayBackend::IsCommandChecked(platform::HWND window, int32_t command) const {
    const auto* actions = m_gui->CommandActions(window, command);
    if (!actions)
        return false;
    return std::any_of(actions->begin(), actions->end(), [](const QPointer<QAction>& action) {
        return action && action->isCheckable() && action->isChecked();
    });
}

bool CZnQtDisplayBackend::SelectRowsAsUser(platform::HWND window, int32_t control, const std::vector<int32_t>& rows) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    auto* view = dynamic_cast<QAbstractItemView*>(m_gui->Control(probe));
    if (!view || !view->model())
        return false;
    QItemSelection selection;
    // Row numbers outside the model give an invalid index and are skipped; an empty list of rows
    // clears the selection.
    for (const int32_t row : rows) {
        const QModelIndex index = view->model()->index(row, 0);
        if (index.isValid())
            selection.select(index, index);
    }
    // The Rows flag extends the selection to all columns, which SelectedRows needs to count a row.
    // The list's signals are not blocked, so the owner gets a kSelection as from a click.
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

bool CZnQtDisplayBackend::ClickListHeader(platform::HWND window, int32_t control, int32_t column) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    auto* list = dynamic_cast<QTreeWidget*>(m_gui->Control(probe));
    if (!list || column < 0 || column >= list->columnCount())
        return false;
    // Emitting the header's signal reaches the handler from ReportListInput without a mouse event.
    // The sort arrow does not move by this; kSetSortMark sets it.
    emit list->header()->sectionClicked(column);
    return true;
}

std::vector<platform::HWND> CZnQtDisplayBackend::WindowHandles() const {
    std::vector<platform::HWND> handles;
    // Entries that hold only a tray icon are left out. The handles come in ascending order, the
    // order of the map.
    for (const auto& [hwnd, window] : m_gui->windows)
        if (window.widget)
            handles.push_back(hwnd);
    return handles;
}

bool CZnQtDisplayBackend::DoubleClickRow(platform::HWND window, int32_t control, int32_t row) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    auto* list = dynamic_cast<QTreeWidget*>(m_gui->Control(probe));
    // topLevelItem returns null for a row outside the list, so a bad row and a missing list end in
    // the same false.
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (!item)
        return false;
    emit list->itemDoubleClicked(item, 0);
    return true;
}
