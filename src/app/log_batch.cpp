/*
 * Buffers log entries between flushes and writes them to the pane in one edit, removing the oldest
 * lines so the pane stays under LOG_MAX_LINES. append splits each entry into lines at every
 * block-breaking character and tracks how many pane lines to cut; flush removes those lines from
 * the top, then appends the buffered lines. The count of pane lines is taken on the first append
 * after a flush.
 */
#include "app/log_batch.hpp"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/constants.hpp"
#include "app/log_pane.hpp"

namespace velmora {

namespace {

// The characters that QTextCursor::insertText turns into a block break: each one counts as a
// line break of the pane.
bool breaks_block(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
           c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

}  // namespace

LogBatch::LogBatch(QPlainTextEdit* pane) : pane_(pane) {}

void LogBatch::append(const QString& text, const QString& timestamp) {
    if (!pending_) {
        pending_ = true;
        // Each flushed line ends in '\n', which leaves an empty last block, so the line count is
        // one less than blockCount.
        pane_lines_ = pane_->document()->blockCount() - 1;
        pane_cut_ = 0;
        lines_.clear();
    }
    const QString entry = QStringLiteral("[%1] %2").arg(timestamp, text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < entry.size(); ++i) {
        if (!breaks_block(entry[i])) continue;
        lines_.push_back(entry.mid(start, i - start));
        start = i + 1;
    }
    lines_.push_back(entry.mid(start));
    const int total = pane_lines_ - pane_cut_ + static_cast<int>(lines_.size());
    if (total >= LOG_MAX_LINES) {
        // Lines are cut from the pane first and only the rest from the buffer, so the oldest text
        // always goes first.
        int cut = LOG_CUT_LINES;
        const int from_pane = std::min(cut, pane_lines_ - pane_cut_);
        pane_cut_ += from_pane;
        cut -= from_pane;
        lines_.erase(lines_.begin(), lines_.begin() + cut);
    }
}

void LogBatch::flush() {
    if (!pending_) return;
    pending_ = false;
    QTextDocument* document = pane_->document();
    if (pane_cut_ > 0) {
        QTextCursor cut(document);
        cut.movePosition(QTextCursor::Start);
        // Selects pane_cut_ whole blocks from the start, line breaks included, so removing them
        // leaves no empty line behind.
        cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, pane_cut_);
        cut.removeSelectedText();
    }
    QString text;
    for (const QString& line : lines_) {
        text += line;
        text += QLatin1Char('\n');
    }
    lines_.clear();
    if (!text.isEmpty()) {
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    scroll_log_to_end(pane_);
}

}  // namespace velmora
