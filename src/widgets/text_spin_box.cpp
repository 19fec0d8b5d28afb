/*
 * Turns QAbstractSpinBox into a free text field whose arrows step whatever integer was typed.
 * validate accepts every input and fixup leaves it unchanged, so the line edit never rewrites the
 * user's text. stepBy parses the trimmed text, clamps it into the range, then writes back the
 * stepped and clamped number. The line edit's textChanged is forwarded as this class's own signal.
 */
#include "widgets/text_spin_box.hpp"

#include <QLineEdit>
#include <algorithm>

namespace velmora {

TextSpinBox::TextSpinBox(long long minimum, long long maximum, long long step, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &TextSpinBox::textChanged);
}

QString TextSpinBox::text() const { return lineEdit()->text(); }

void TextSpinBox::setText(const QString& text) {
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void TextSpinBox::stepBy(int steps) {
    bool ok = false;
    const long long current = lineEdit()->text().trimmed().toLongLong(&ok);
    // Text that is no number steps from the bottom of the range.
    const long long base = ok ? std::clamp(current, minimum_, maximum_) : minimum_;
    // With range 1 to 100 and step 10, text "95" stepped up once gives 105, clamped to 100; text
    // "abc" stepped up starts from 1 and gives 11.
    const long long next = std::clamp(base + static_cast<long long>(steps) * step_, minimum_, maximum_);
    setText(QString::number(next));
}

QValidator::State TextSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void TextSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
    if (!isEnabled() || isReadOnly()) return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

}  // namespace velmora
