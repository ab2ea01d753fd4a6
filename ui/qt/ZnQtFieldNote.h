#pragma once
// What is wrong with an input field, said beside it: a note just under the field,
// in a gap that opens there (what lies below moves down and the window grows), so
// that it hides no control, until the user edits that field (or clicks the note).
// Each field of a window may have its note at once.
class QString;
class QWidget;

// Shows `text` under `field` (replacing that field's note) and gives the field the
// keyboard; an empty text takes every note of the window away.
void ShowQtFieldNote(QWidget* field, const QString& text);
// The object name of the notes' labels in their window (tests look them up by it).
inline constexpr const char* kQtFieldNoteName = "fieldNote";
