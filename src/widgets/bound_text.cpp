/*
 * Stores one text and emits changed only when set receives different text; setting the stored
 * value again emits nothing.
 */
#include "widgets/bound_text.hpp"

namespace velmora {

BoundText::BoundText(QString initial, QObject* parent) : QObject(parent), value_(std::move(initial)) {}

void BoundText::set(const QString& value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
}

}  // namespace velmora
