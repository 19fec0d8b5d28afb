/*
 * Stores one boolean and emits changed only when set receives a value different from the stored
 * one.
 */
#include "widgets/bound_flag.hpp"

namespace velmora {

BoundFlag::BoundFlag(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void BoundFlag::set(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
}

}  // namespace velmora
