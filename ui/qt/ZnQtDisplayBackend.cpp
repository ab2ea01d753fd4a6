// The only file that builds widgets: Qt stays out of every header.
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QWidget>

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

// A top-level window: closing it asks the owner, which decides.
class OwnedWindow : public QWidget {
public:
    explicit OwnedWindow(platform::HWND owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        const platform::LPARAM keys = (held.testFlag(Qt::ShiftModifier) ? kCloseKeyShift : 0) |
                                      (held.testFlag(Qt::ControlModifier) ? kCloseKeyControl : 0);
        PostInputToOwner(m_owner, platform::WM_CLOSE, 0, keys);
    }

private:
    const platform::HWND m_owner;
};

platform::WPARAM CommandOf(int32_t control, platform::UINT code) {
    return platform::MAKEWPARAM(platform::UINT(control), code);
}

// A widget as it draws, as 32-bit ARGB rows.
void GrabPixels(QWidget& widget, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    width = image.width();
    height = image.height();
    pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(line, line + width, pixels.begin() + ptrdiff_t(y) * width);
    }
}

std::mutex g_factoriesLock;
std::map<ZnControlKind, ZnQtControlFactory>& Factories() {
    static auto* factories = new std::map<ZnControlKind, ZnQtControlFactory>;
    return *factories;
}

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

} // namespace

struct CZnQtDisplayBackend::Gui {
    // Queued drains run in this object's context: those still queued when the
    // backend goes are dropped with it.
    QObject context;
    struct Window {
        std::unique_ptr<OwnedWindow> widget;
        std::map<int32_t, QWidget*> controls;  // owned by the widget
        std::unique_ptr<QSystemTrayIcon> tray;
        std::unique_ptr<QMenu> menu;
    };
    std::map<platform::HWND, Window> windows;

    void Create(const ZnDisplayCommand& command) {
        Window& window = windows[command.window];
        if (window.widget)
            return;
        window.widget = std::make_unique<OwnedWindow>(command.window);
        window.widget->setWindowTitle(ToQString(command.text));
        window.widget->setGeometry(command.rect.x, command.rect.y, command.rect.width, command.rect.height);
        const platform::HWND hwnd = command.window;
        for (const ZnControlSpec& spec : command.controls) {
            QWidget* control = nullptr;
            switch (spec.kind) {
            case ZnControlKind::kLabel: control = new QLabel(ToQString(spec.text), window.widget.get()); break;
            case ZnControlKind::kButton: {
                auto* button = new QPushButton(ToQString(spec.text), window.widget.get());
                const int32_t id = spec.id;
                QObject::connect(button, &QPushButton::clicked,
                                 [hwnd, id] { PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, platform::BN_CLICKED), 0); });
                control = button;
                break;
            }
            case ZnControlKind::kEdit: control = new QLineEdit(ToQString(spec.text), window.widget.get()); break;
            case ZnControlKind::kList: {
                auto* list = new QTreeWidget(window.widget.get());
                list->setRootIsDecorated(false);
                list->setUniformRowHeights(true);
                list->setHeaderLabels(ToQString(spec.text).split(u'\t'));
                control = list;
                break;
            }
            case ZnControlKind::kMedia:
            case ZnControlKind::kPainted:
                if (const ZnQtControlFactory factory = FactoryOf(spec.kind))
                    control = factory(window.widget.get(), hwnd, spec);
                if (!control)
                    control = new QLabel(window.widget.get());
                break;
            }
            control->setGeometry(spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height);
            window.controls[spec.id] = control;
        }
    }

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
        if (command.control == 0)
            widget->setWindowTitle(text);
        else if (auto* label = dynamic_cast<QLabel*>(widget))
            label->setText(text);
        else if (auto* button = dynamic_cast<QPushButton*>(widget))
            button->setText(text);
        else if (auto* edit = dynamic_cast<QLineEdit*>(widget))
            edit->setText(text);
        else if (auto* list = dynamic_cast<QTreeWidget*>(widget))
            list->setHeaderLabels(text.split(u'\t'));
    }

    void SetRows(const ZnDisplayCommand& command) {
        auto* list = dynamic_cast<QTreeWidget*>(Control(command));
        if (!list)
            return;
        list->setUpdatesEnabled(false);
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
            for (int column = 0; column < int(cells.size()); ++column)
                item->setText(column, ToQString(cells[size_t(column)]));
        }
        list->setUpdatesEnabled(true);
    }

    void SetTray(const ZnDisplayCommand& command) {
        Window& window = windows[command.window];
        if (!window.tray) {
            window.tray = std::make_unique<QSystemTrayIcon>(TrayIcon());
            window.menu = std::make_unique<QMenu>();
            window.tray->setContextMenu(window.menu.get());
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
            const int32_t id = item.id;
            QObject::connect(action, &QAction::triggered,
                             [hwnd, id] { PostInputToOwner(hwnd, platform::WM_COMMAND, CommandOf(id, 0), 0); });
        }
        window.tray->show();
    }

    void Apply(const ZnDisplayCommand& command) {
        using Kind = ZnDisplayCommand::Kind;
        switch (command.kind) {
        case Kind::kCreateWindow: Create(command); break;
        case Kind::kShow:
        case Kind::kHide:
            if (QWidget* widget = Control(command))
                widget->setVisible(command.kind == Kind::kShow);
            break;
        case Kind::kControlCommand:
            if (auto* target = dynamic_cast<IZnQtControlCommands*>(Control(command)))
                target->ApplyControlCommand(command.args);
            break;
        case Kind::kActivate:
            if (QWidget* widget = Control(ZnDisplayCommand{Kind::kActivate, command.window})) {
                widget->raise();
                widget->activateWindow();
            }
            break;
        case Kind::kSetText: SetText(command); break;
        case Kind::kSetRows: SetRows(command); break;
        case Kind::kSetTray: SetTray(command); break;
        case Kind::kSetTooltip:
            if (QWidget* widget = Control(command))
                widget->setToolTip(ToQString(command.text));
            break;
        case Kind::kSetColumnWidths:
            if (auto* list = dynamic_cast<QTreeWidget*>(Control(command)))
                for (int column = 0; column < int(command.widths.size()); ++column)
                    list->setColumnWidth(column, command.widths[size_t(column)]);
            break;
        case Kind::kMove:
            if (QWidget* widget = Control(command))
                widget->setGeometry(command.rect.x, command.rect.y, command.rect.width, command.rect.height);
            break;
        case Kind::kSetSortMark:
            if (auto* list = dynamic_cast<QTreeWidget*>(Control(command))) {
                list->header()->setSortIndicatorShown(command.column >= 0);
                if (command.column >= 0)
                    list->header()->setSortIndicator(command.column,
                                                     command.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            }
            break;
        case Kind::kDestroy: windows.erase(command.window); break;
        }
    }
};

CZnQtDisplayBackend::CZnQtDisplayBackend() : m_gui(std::make_unique<Gui>()) {}

void CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind kind, ZnQtControlFactory factory) {
    std::lock_guard lock(g_factoriesLock);
    if (factory)
        Factories()[kind] = factory;
    else
        Factories().erase(kind);
}

QWidget* CZnQtDisplayBackend::ControlWidget(platform::HWND window, int32_t control) const {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    return m_gui->Control(probe);
}

CZnQtDisplayBackend::~CZnQtDisplayBackend() = default;

void CZnQtDisplayBackend::Submit(ZnDisplayCommand command) {
    // Rows that a newer list content replaces before the GUI thread saw them are
    // freed here, on the sender's thread, after the lock.
    std::vector<std::vector<std::u16string>> superseded;
    std::lock_guard lock(m_mutex);
    using Kind = ZnDisplayCommand::Kind;
    if (command.kind == Kind::kSetRows) {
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
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(&m_gui->context, [this] { Drain(); }, Qt::QueuedConnection);
}

void CZnQtDisplayBackend::Drain() {
    std::vector<ZnDisplayCommand> batch;
    {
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
                QMessageBox box(icon, ToQString(request.caption), ToQString(request.text), QMessageBox::Ok, parent);
                box.exec();
                break;
            }
            case Kind::kOpenFile:
            case Kind::kSaveFile: {
                const QString file =
                    request.kind == Kind::kOpenFile
                        ? QFileDialog::getOpenFileName(parent, ToQString(request.caption), ToQString(request.text),
                                                       ToQString(request.filter))
                        : QFileDialog::getSaveFileName(parent, ToQString(request.caption), ToQString(request.text),
                                                       ToQString(request.filter));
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
    const auto it = m_gui->windows.find(window);
    if (it == m_gui->windows.end() || !it->second.menu)
        return false;
    QMenu& menu = *it->second.menu;
    items.clear();
    for (const QAction* action : menu.actions())
        items.push_back(action->isSeparator() ? std::u16string() : FromQString(action->text()));
    menu.adjustSize();
    GrabPixels(menu, width, height, pixels);
    return true;
}

bool CZnQtDisplayBackend::AnswerOpenMessageBox(std::u16string& text) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    text = FromQString(box->text());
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
    column = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    return true;
}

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
    return {};
}

bool CZnQtDisplayBackend::Activate(platform::HWND window, int32_t control) {
    ZnDisplayCommand probe;
    probe.window = window;
    probe.control = control;
    auto* button = dynamic_cast<QPushButton*>(m_gui->Control(probe));
    if (!button)
        return false;
    button->click();
    return true;
}

bool CZnQtDisplayBackend::IsTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
