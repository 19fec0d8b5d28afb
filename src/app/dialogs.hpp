#pragma once

#include <QString>

namespace velmora {

// The modal dialogs of the window. The Qt one blocks on a message box; tests record.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
};

}  // namespace velmora
