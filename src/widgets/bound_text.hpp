#pragma once

#include <QObject>
#include <QString>
#include <string>

namespace velmora {

// An observable text: setting it shows the new text at once in every bound widget, and a
// user's edit in a bound widget changes it.
class BoundText : public QObject {
    Q_OBJECT
public:
    explicit BoundText(QString initial = {}, QObject* parent = nullptr);

    const QString& value() const { return value_; }
    std::string text() const { return value_.toStdString(); }
    void set(const QString& value);
    void set(const std::string& value) { set(QString::fromStdString(value)); }
    void set(const char* value) { set(QString::fromUtf8(value)); }

signals:
    void changed(const QString& value);

private:
    QString value_;
};

}  // namespace velmora
