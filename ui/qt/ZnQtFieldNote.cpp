/*
 * Puts red notes under input fields and makes room for them by moving the controls below and
 * growing the window. ShowQtFieldNote finds or creates the CZnQtFieldNotes object of the field's
 * window, which records the places of the window's controls before its first note, keeps one label
 * per field and lays the window out again after each change. An edit of the field or a click on
 * its note leads to Remove, which closes that gap. Each layout starts from the recorded places,
 * not from the current ones, so Capture must run before a note is added.
 */
#include "ui/qt/ZnQtFieldNote.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int kGap = 1;           // between a field and its note, and the note and what follows
constexpr int kMinNoteWidth = 160;

class CZnQtFieldNote : public QLabel {
public:
    CZnQtFieldNote(QWidget* window, QWidget* field) : QLabel(window), m_field(field) {
        setObjectName(QString::fromLatin1(kQtFieldNoteName));
        setWordWrap(true);
        setMargin(4);
        setAutoFillBackground(true);
        setFrameShape(QFrame::Box);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xf4));
        colours.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
        setPalette(colours);
    }
    QWidget* Field() const { return m_field; }
    int Width() const { return m_field ? std::max(m_field->width(), kMinNoteWidth) : kMinNoteWidth; }
    // A wrapped text's height depends on its width, so it is asked for at the width the note will
    // get. Where the label gives no such height, its size hint serves.
    int Height() const {
        const int height = heightForWidth(Width());
        return height > 0 ? height : sizeHint().height();
    }

protected:
    void mousePressEvent(QMouseEvent*) override;

private:
    // Turns null if the field is destroyed first, which Width and mousePressEvent check.
    QPointer<QWidget> m_field;
};

// The notes of one window. Each note opens a gap under its field: what lies
// below the field moves down by the note's height and the window grows by as
// much, so a note hides no control; when the last note goes, every control is
// back where it was.
class CZnQtFieldNotes : public QObject {
public:
    explicit CZnQtFieldNotes(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("fieldNotes"));
    }

    static CZnQtFieldNotes& Of(QWidget* window) {
        // The object is looked up by name among the window's direct children, so it needs no
        // registry and dies with the window.
        auto* notes = dynamic_cast<CZnQtFieldNotes*>(
            window->findChild<QObject*>(QStringLiteral("fieldNotes"), Qt::FindDirectChildrenOnly));
        return notes ? *notes : *new CZnQtFieldNotes(window);
    }

    void Show(QWidget* field, const QString& text) {
        // Must come before the lookup below: operator[] adds an entry at once, and Capture does
        // nothing while the map has entries.
        Capture();
        CZnQtFieldNote*& note = m_notes[field];
        if (!note) {
            note = new CZnQtFieldNote(m_window, field);
            const auto gone = [this, field] { Remove(field); };
            if (auto* edit = qobject_cast<QLineEdit*>(field))
                m_edited[field] = connect(edit, &QLineEdit::textEdited, this, gone);
            else if (auto* combo = qobject_cast<QComboBox*>(field))
                m_edited[field] = connect(combo, &QComboBox::editTextChanged, this, gone);
            else if (auto* lines = qobject_cast<QPlainTextEdit*>(field))
                m_edited[field] = connect(lines, &QPlainTextEdit::textChanged, this, gone);
        }
        note->setText(text);
        note->show();
        note->raise();
        LayOut();
    }

    void Remove(QWidget* field) {
        const auto it = m_notes.find(field);
        if (it == m_notes.end())
            return;
        disconnect(m_edited[field]);
        m_edited.erase(field);
        it->second->hide();
        // Deleted later because Remove may be running inside this note's own mousePressEvent.
        it->second->deleteLater();
        m_notes.erase(it);
        LayOut();
    }

    void Clear() {
        // Remove erases from m_notes, so the keys are copied before any is removed.
        std::vector<QWidget*> fields;
        for (const auto& [field, note] : m_notes)
            fields.push_back(field);
        for (QWidget* field : fields)
            Remove(field);
    }

private:
    // Where every control and the window were before the first note.
    void Capture() {
        if (!m_notes.empty())
            return;
        m_places.clear();
        for (QWidget* child : m_window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!dynamic_cast<CZnQtFieldNote*>(child))
                m_places.emplace_back(child, child->geometry());
        m_windowSize = m_window->size();
    }

    void LayOut() {
        // The gaps, from the top: each field's bottom and its note's height.
        struct Gap {
            CZnQtFieldNote* note;
            QRect field;
            int height;
        };
        std::vector<Gap> gaps;
        for (const auto& [field, note] : m_notes) {
            const auto place = std::find_if(m_places.begin(), m_places.end(),
                                            [field = field](const auto& held) { return held.first == field; });
            if (place != m_places.end())
                gaps.push_back({note, place->second, note->Height() + 2 * kGap});
        }
        std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.field.bottom() < b.field.bottom(); });
        // Sums the gaps of fields that end above `top`. With a field at y 30, 20 high (bottom 49)
        // and a note 20 high, the gap is 22: a control at top 50 moves to 72, one beside the field
        // at top 30 stays.
        const auto shiftAt = [&](int top) {
            int shift = 0;
            for (const Gap& gap : gaps)
                if (gap.field.bottom() < top)
                    shift += gap.height;
            return shift;
        };
        for (const auto& [child, place] : m_places)
            if (child)
                child->move(place.x(), place.y() + shiftAt(place.top()));
        int total = 0;
        for (const Gap& gap : gaps) {
            const QRect field = gap.field.translated(0, shiftAt(gap.field.top()));
            const int width = gap.note->Width();
            // A note wider than the space right of its field slides left: in a window 300 wide, a
            // 160 wide note for a field at x 200 starts at 140.
            const int x = std::min(field.x(), std::max(0, m_windowSize.width() - width));
            gap.note->setGeometry(x, field.bottom() + 1 + kGap, width, gap.height - 2 * kGap);
            total += gap.height;
        }
        m_window->resize(m_windowSize.width(), m_windowSize.height() + total);
    }

    QWidget* m_window;
    std::vector<std::pair<QPointer<QWidget>, QRect>> m_places;
    QSize m_windowSize;
    std::map<QWidget*, CZnQtFieldNote*> m_notes;
    std::map<QWidget*, QMetaObject::Connection> m_edited;
};

void CZnQtFieldNote::mousePressEvent(QMouseEvent*) {
    if (m_field)
        CZnQtFieldNotes::Of(parentWidget()).Remove(m_field);
}

} // namespace

void ShowQtFieldNote(QWidget* field, const QString& text) {
    if (!field)
        return;
    CZnQtFieldNotes& notes = CZnQtFieldNotes::Of(field->window());
    if (text.isEmpty()) {
        notes.Clear();
        return;
    }
    notes.Show(field, text);
    field->setFocus(Qt::OtherFocusReason);
}
