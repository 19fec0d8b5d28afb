/*
 * Links BoundText and BoundFlag values to Qt widgets. Each bind function first copies the current
 * value into the widget, then connects the value's `changed` signal to the widget and, except for
 * labels, the widget's edit signal back to the value. Every connection uses the widget as its
 * receiver or context, which ties its lifetime to the widget.
 */
#include "widgets/bindings.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "widgets/bound_flag.hpp"
#include "widgets/bound_text.hpp"
#include "widgets/text_spin_box.hpp"

namespace velmora {

void bind_label(QLabel* label, BoundText& var) {
    label->setText(var.value());
    QObject::connect(&var, &BoundText::changed, label, &QLabel::setText);
}

void bind_entry(QLineEdit* entry, BoundText& var) {
    entry->setText(var.value());
    QObject::connect(&var, &BoundText::changed, entry, [entry](const QString& value) {
        // Skips the write when the change came from this entry, since `setText` would reset its
        // cursor and undo history.
        if (entry->text() != value) entry->setText(value);
    });
    QObject::connect(entry, &QLineEdit::textChanged, &var, qOverload<const QString&>(&BoundText::set));
}

void show_combo_value(QComboBox* combo, const BoundText& var) {
    // The blocker keeps this programmatic change from firing `currentIndexChanged` back into the
    // value.
    const QSignalBlocker block(combo);
    // A value missing from the list makes `findText` return -1, which leaves no item chosen.
    combo->setCurrentIndex(combo->findText(var.value()));
}

void bind_combo(QComboBox* combo, BoundText& var) {
    combo->setEditable(false);
    show_combo_value(combo, var);
    QObject::connect(&var, &BoundText::changed, combo, [combo, &var](const QString&) { show_combo_value(combo, var); });
    QObject::connect(combo, &QComboBox::currentIndexChanged, &var, [combo, &var](int index) {
        // A cleared selection (index -1) leaves the value as it was.
        if (index >= 0) var.set(combo->itemText(index));
    });
}

void bind_spin(TextSpinBox* spin, BoundText& var) {
    spin->setText(var.value());
    QObject::connect(&var, &BoundText::changed, spin, &TextSpinBox::setText);
    QObject::connect(spin, &TextSpinBox::textChanged, &var, qOverload<const QString&>(&BoundText::set));
}

void bind_check(QCheckBox* check, BoundFlag& var) {
    check->setChecked(var.value());
    QObject::connect(&var, &BoundFlag::changed, check, &QCheckBox::setChecked);
    // `toggled` fires only when the checked state actually changes.
    QObject::connect(check, &QCheckBox::toggled, &var, &BoundFlag::set);
}

}  // namespace velmora
