/*
 * Implements the Dialogs calls as QMessageBox boxes over parent_, each blocking until the user
 * closes the box.
 */
#include "app/qt_dialogs.hpp"

#include <QMessageBox>

namespace velmora {

void QtDialogs::error(const QString& title, const QString& text) { QMessageBox::critical(parent_, title, text); }

void QtDialogs::info(const QString& title, const QString& text) { QMessageBox::information(parent_, title, text); }

void QtDialogs::warning(const QString& title, const QString& text) { QMessageBox::warning(parent_, title, text); }

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    // Any answer other than Yes, including the default No, gives false.
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace velmora
