#include "app/log_pane.hpp"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/constants.hpp"
#include "app/style_sheet.hpp"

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
    pane->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: #D9E5F5; border: none; "
                       "padding: 8px 10px; selection-background-color: %2; "
                       "selection-color: #FFFFFF; font-family: \"%3\", monospace; font-size: 9pt; }")
            .arg(QString::fromUtf8(COLOR_NAVY), QString::fromUtf8(COLOR_BLUE), QString::fromUtf8(FONT_MONO)));
    const QFontMetrics metrics(font);
    pane->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * 118 + 20 + 8, metrics.lineSpacing() * 6 + 16 + 8);
    return pane;
}

void scroll_log_to_end(QPlainTextEdit* pane) {
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void append_log_entry(QPlainTextEdit* pane, const QString& text, const QString& timestamp) {
    QTextDocument* document = pane->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("[%1] %2\n").arg(timestamp, text));
    // Every line break ends a block; the empty block after the last one is no line.
    const int lines = document->blockCount() - 1;
    if (lines >= LOG_MAX_LINES) {
        QTextCursor cut(document);
        cut.movePosition(QTextCursor::Start);
        cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, LOG_CUT_LINES);
        cut.removeSelectedText();
    }
    scroll_log_to_end(pane);
}

}  // namespace velmora
