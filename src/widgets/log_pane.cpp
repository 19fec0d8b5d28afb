#include "widgets/log_pane.hpp"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "widgets/palette.hpp"

namespace velmora {

QPlainTextEdit* make_log_pane(const QString& object_name) {
    auto* pane = new QPlainTextEdit;
    pane->setObjectName(object_name);
    pane->setReadOnly(true);
    // Nobody undoes a log line. With undo on, every append and every cut is kept as an undo
    // command, and the document keeps all text ever inserted in its buffer for them: at full
    // speed a pane grows by several kB a second for as long as a test runs, whatever the cut
    // leaves in view. Without undo the document drops cut text and compacts its buffer.
    pane->setUndoRedoEnabled(false);
    pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setFrameShape(QFrame::NoFrame);
    QFont font(QString::fromUtf8(FONT_MONO), 9);
    font.setStyleHint(QFont::Monospace);
    pane->setFont(font);
    pane->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %4; border: none; "
                                       "padding: 8px 10px; selection-background-color: %2; "
                                       "selection-color: %5; font-family: \"%3\", monospace; font-size: 9pt; }")
                            .arg(QString::fromUtf8(COLOR_NAVY), QString::fromUtf8(COLOR_BLUE),
                                 QString::fromUtf8(FONT_MONO), QString::fromUtf8(COLOR_LOG_TEXT),
                                 QString::fromUtf8(COLOR_WHITE)));
    const QFontMetrics metrics(font);
    pane->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * 118 + 20 + 8, metrics.lineSpacing() * 6 + 16 + 8);
    return pane;
}

void scroll_log_to_end(QPlainTextEdit* pane) {
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void append_log_entry(QPlainTextEdit* pane, const QString& text, const QString& timestamp) {
    LogBatch one(pane);
    one.append(text, timestamp);
    one.flush();
}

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
