#pragma once

#include <QString>
#include <deque>

class QPlainTextEdit;

namespace velmora {

// A pane keeps fewer than LOG_MAX_LINES lines: when an entry brings it to that many, its
// oldest LOG_CUT_LINES lines go.
inline constexpr int LOG_MAX_LINES = 500;
inline constexpr int LOG_CUT_LINES = 100;

// Builds a read-only log pane: navy ground, light text, "Consolas" 9, no scroll bar, no undo
// history (a pane that runs for hours keeps only what it shows).
QPlainTextEdit* make_log_pane(const QString& object_name);

// Appends "[HH:MM:SS] text" and a line break; at 500 lines or more the first 100 lines go.
// The end of the pane is scrolled into view. A batch of one entry (LogBatch below).
void append_log_entry(QPlainTextEdit* pane, const QString& text, const QString& timestamp);

// Scrolls the pane so that its newest entry is in view.
void scroll_log_to_end(QPlainTextEdit* pane);

// The entries that one run of the event pump adds to one log pane, written to the pane in one
// edit when the run ends. Inserting each entry into the text document on its own costs about
// 25 us (block layout of the pane), and a TCP sequence at pause 0 logs thousands of cycles a
// second. The pane ends exactly as if every entry had been appended on its own: the 500/100
// cut is replayed on the lines as they are added, so an entry cut mid-way loses the same lines.
class LogBatch {
public:
    explicit LogBatch(QPlainTextEdit* pane);

    void append(const QString& text, const QString& timestamp);
    // Writes the entries into the pane (cutting its oldest lines as needed) and scrolls the
    // newest one into view; nothing happens when no entry was added since the last flush.
    void flush();

private:
    QPlainTextEdit* pane_;
    bool pending_ = false;
    int pane_lines_ = 0;         // lines in the pane when this batch began
    int pane_cut_ = 0;           // of those, how many are cut
    std::deque<QString> lines_;  // the batch's lines still kept, without their line breaks
};

}  // namespace velmora
