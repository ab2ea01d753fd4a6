#pragma once
// What is wrong with an input field, said beside it: a note just under the field,
// above the window's other controls, until the user edits that field (or clicks
// the note). One note per window: a new one replaces the last.
class QString;
class QWidget;

// Shows `text` under `field` and gives the field the keyboard; an empty text
// takes the window's note away.
void ShowQtFieldNote(QWidget* field, const QString& text);
// The object name of the note's label in its window (tests look it up by it).
inline constexpr const char* kQtFieldNoteName = "fieldNote";
