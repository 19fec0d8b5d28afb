/*
 * Declares a Dialogs implementation whose parent window can be set at construction or changed
 * later with set_parent.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/dialogs.hpp"

namespace velmora {

// Dialogs as QMessageBox, modal over the given window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }

    void error(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;

private:
    // QPointer becomes null when the window is destroyed, so later boxes get a null parent.
    QPointer<QWidget> parent_;
};

}  // namespace velmora
