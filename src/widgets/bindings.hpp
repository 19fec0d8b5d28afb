#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace velmora {

class BoundFlag;
class BoundText;
class TextSpinBox;

// Two-way links between a bound value and the widget that shows it. The links live as long
// as the widget: destroying the widget drops them.
void bind_label(QLabel* label, BoundText& var);
void bind_entry(QLineEdit* entry, BoundText& var);
// A read-only combo box: the value is the text of the chosen item.
void bind_combo(QComboBox* combo, BoundText& var);
void bind_spin(TextSpinBox* spin, BoundText& var);
void bind_check(QCheckBox* check, BoundFlag& var);

// Shows `var` in `combo` (the matching item, or none when the list does not hold it).
void show_combo_value(QComboBox* combo, const BoundText& var);

}  // namespace velmora
