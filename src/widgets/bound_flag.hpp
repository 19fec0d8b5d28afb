#pragma once

#include <QObject>

namespace velmora {

// An observable true/false value shown by a check box.
class BoundFlag : public QObject {
    Q_OBJECT
public:
    explicit BoundFlag(bool initial = false, QObject* parent = nullptr);

    bool value() const { return value_; }
    void set(bool value);

signals:
    void changed(bool value);

private:
    bool value_;
};

}  // namespace velmora
