#pragma once

#include <QString>

class QPlainTextEdit;

namespace velmora {

// Builds a read-only log pane: navy ground, light text, "Consolas" 9, no scroll bar, no undo
// history (a pane that runs for hours keeps only what it shows).
QPlainTextEdit* make_log_pane(const QString& object_name);

// Appends "[HH:MM:SS] text" and a line break; at 500 lines or more the first 100 lines go.
// The end of the pane is scrolled into view.
void append_log_entry(QPlainTextEdit* pane, const QString& text, const QString& timestamp);

// Scrolls the pane so that its newest entry is in view.
void scroll_log_to_end(QPlainTextEdit* pane);

}  // namespace velmora
