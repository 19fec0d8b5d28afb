#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "common/event.hpp"
#include "ui/tab_constants.hpp"
#include "widgets/bound_flag.hpp"
#include "widgets/bound_text.hpp"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace velmora {

class TextSpinBox;

// The "Modbus TCP" page: its bound values, widgets, the enabling rules of the TCP side and
// the painting of its relay buttons. Relay buttons report through `relay_button_clicked`.
class TcpTab : public QObject {
    Q_OBJECT
public:
    explicit TcpTab(QObject* parent = nullptr);

    BoundText tcp_host_var{QString::fromUtf8(TCP_DEFAULT_HOST)};
    BoundText tcp_port_var{QString::number(TCP_DEFAULT_PORT)};
    BoundText tcp_unit_id_var{QString::number(TCP_DEFAULT_UNIT_ID)};
    BoundText tcp_timeout_var{QStringLiteral("1500")};
    BoundText tcp_pause_var{QStringLiteral("500")};
    BoundFlag tcp_repeat_var{true};
    BoundFlag tcp_turn_off_var{true};
    BoundText tcp_mask_var{QStringLiteral("Mascara: 0x00")};
    int tcp_mask = 0;
    BoundText tcp_current_var{QStringLiteral("Detenido")};
    BoundText tcp_requests_var{QStringLiteral("0")};
    BoundText tcp_cycles_var{QStringLiteral("0")};
    BoundText tcp_errors_var{QStringLiteral("0")};
    BoundText tcp_health_var{QStringLiteral("Sin comprobar")};
    BoundText tcp_status_var;

    std::vector<QPushButton*> tcp_manual_buttons;
    QLineEdit* tcp_host_entry = nullptr;
    TextSpinBox* tcp_port_spin = nullptr;
    TextSpinBox* tcp_unit_id_spin = nullptr;
    TextSpinBox* tcp_timeout_spin = nullptr;
    TextSpinBox* tcp_pause_spin = nullptr;
    QCheckBox* tcp_repeat_check = nullptr;
    QCheckBox* tcp_off_check = nullptr;
    QPushButton* tcp_read_button = nullptr;
    QPushButton* tcp_all_off_button = nullptr;
    QPushButton* tcp_play_button = nullptr;
    QPushButton* tcp_stop_button = nullptr;
    QProgressBar* tcp_progress = nullptr;
    QPlainTextEdit* tcp_log = nullptr;

    void _build_tcp_ui(QWidget* parent);
    void _set_tcp_sequence_controls(bool running);
    void _set_tcp_manual_controls(bool enabled);
    void _refresh_tcp_buttons();

    // The reactions to the TCP side's events; the application object routes them here and
    // keeps the finished events. Log lines go through `set_log_appender`.
    void apply_event(const ev::TcpRelay& e);
    void apply_event(const ev::TcpMask& e);
    void apply_event(const ev::TcpSuccessful& e);
    void apply_event(const ev::TcpCycles& e);
    void apply_event(const ev::TcpErrors& e);
    void apply_event(const ev::TcpHealth& e);
    void apply_event(const ev::TcpStatus& e);
    void apply_event(const ev::TcpLog& e);
    void apply_event(const ev::TcpFatal& e);
    void apply_event(const ev::TcpManualSuccess& e);
    void apply_event(const ev::TcpManualError& e);
    // Where the reactions' log entries go (the application object's `_append_tcp_log`, which
    // batches them during a pump run); until set, straight into the pane.
    void set_log_appender(std::function<void(const QString&)> append);

signals:
    void relay_button_clicked(int bit);

private:
    void append_log(const QString& text);
    // The failure texts of a sequence and of a manual command show alike.
    void show_failure(const std::string& text);

    std::function<void(const QString&)> append_log_;
};

}  // namespace velmora
