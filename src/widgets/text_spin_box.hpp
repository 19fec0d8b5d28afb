#pragma once

#include <QAbstractSpinBox>
#include <QString>

namespace velmora {

// A spin box whose value is its text: anything may be typed (it is validated only when a
// job starts), and the arrows step the typed number within the range.
class TextSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    TextSpinBox(long long minimum, long long maximum, long long step, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    long long minimum() const { return minimum_; }
    long long maximum() const { return maximum_; }
    long long step() const { return step_; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    void textChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    long long minimum_;
    long long maximum_;
    long long step_;
};

}  // namespace velmora
