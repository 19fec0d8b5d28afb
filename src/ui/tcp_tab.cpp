/*
 * Builds the Modbus TCP tab and shows the TCP side's events on it. _build_tcp_ui creates the
 * widgets and stores them in the members the other methods use, so it must run first. The relay
 * buttons only emit relay_button_clicked with their bit, and the application object does the
 * talking. tcp_mask holds the output byte last reported; _refresh_tcp_buttons repaints the mask
 * text and the buttons from it after each mask or manual-success event. Log lines go to the
 * appender when one is set, otherwise straight into the pane with the time.
 */
#include "ui/tcp_tab.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>

#include "ui/tab_blocks.hpp"
#include "widgets/bindings.hpp"
#include "widgets/log_pane.hpp"
#include "widgets/text_spin_box.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// A spin box limited to low..high in steps of `step` and bound to `var`; its width fits `chars`
// characters plus 30 px.
TextSpinBox* spin(BoundText& var, const QString& object_name, const QString& caption, long long low, long long high,
                  long long step, int chars) {
    auto* widget = new TextSpinBox(low, high, step);
    widget->setObjectName(object_name);
    widget->setAccessibleName(caption);
    widget->setFixedWidth(char_width(widget, chars) + 30);
    bind_spin(widget, var);
    return widget;
}

QCheckBox* check(BoundFlag& var, const QString& text, const QString& object_name) {
    auto* widget = new QCheckBox(text);
    widget->setObjectName(object_name);
    widget->setAccessibleName(text);
    bind_check(widget, var);
    return widget;
}

}  // namespace

// The first status text names the default host and port.
TcpTab::TcpTab(QObject* parent) : QObject(parent) {
    tcp_status_var.set(
        QStringLiteral("Listo para probar %1:%2").arg(QString::fromUtf8(TCP_DEFAULT_HOST)).arg(TCP_DEFAULT_PORT));
}

void TcpTab::_build_tcp_ui(QWidget* parent) {
    auto* main = themed_frame(nullptr, 10);
    main->setObjectName("tcp_main_frame");
    grid_of(parent)->addWidget(main, 0, 0);
    QGridLayout* grid = grid_of(main);

    auto* connection = panel("Conexion Modbus TCP", "tcp_connection_panel");
    auto* cgrid = static_cast<QGridLayout*>(connection->layout());
    const QString host_caption = "Direccion IP / host:";
    place(cgrid, label(host_caption), 0, 0, 1, 1, Qt::AlignLeft);
    tcp_host_entry = new QLineEdit;
    tcp_host_entry->setObjectName("tcp_host_entry");
    tcp_host_entry->setAccessibleName(host_caption);
    tcp_host_entry->setFixedWidth(char_width(tcp_host_entry, 18) + 12);
    bind_entry(tcp_host_entry, tcp_host_var);
    place(cgrid, tcp_host_entry, 0, 1, 1, 1, {}, space_x(6, 12));
    place(cgrid, label("Puerto:"), 0, 2, 1, 1, Qt::AlignLeft);
    // Port 1..65535, unit ID 1..247, and a time-out of 100..10000 ms in steps of 100.
    tcp_port_spin = spin(tcp_port_var, "tcp_port_spin", "Puerto:", 1, 65535, 1, 7);
    place(cgrid, tcp_port_spin, 0, 3, 1, 1, {}, space_x(6, 12));
    place(cgrid, label("Unit ID:"), 0, 4, 1, 1, Qt::AlignLeft);
    tcp_unit_id_spin = spin(tcp_unit_id_var, "tcp_unit_id_spin", "Unit ID:", 1, 247, 1, 5);
    place(cgrid, tcp_unit_id_spin, 0, 5, 1, 1, {}, space_x(6, 12));
    place(cgrid, label("Timeout (ms):"), 0, 6, 1, 1, Qt::AlignLeft);
    tcp_timeout_spin = spin(tcp_timeout_var, "tcp_timeout_spin", "Timeout (ms):", 100, 10000, 100, 7);
    place(cgrid, tcp_timeout_spin, 0, 7, 1, 1, {}, space_x(6, 0));
    cgrid->setColumnStretch(8, 1);
    place(grid, connection, 0, 0);

    auto* automatic = panel("Prueba automatica", "tcp_automatic_panel");
    auto* agrid = static_cast<QGridLayout*>(automatic->layout());
    const QString pause_caption = "Pausa por relevador (ms):";
    place(agrid, label(pause_caption), 0, 0, 1, 1, Qt::AlignLeft);
    // The pause per relay may be 0..60000 ms, in steps of 1.
    tcp_pause_spin = spin(tcp_pause_var, "tcp_pause_spin", pause_caption, 0, 60000, 1, 8);
    place(agrid, tcp_pause_spin, 0, 1, 1, 1, {}, space_x(6, 14));
    tcp_repeat_check = check(tcp_repeat_var, "Repetir continuamente", "tcp_repeat_check");
    place(agrid, tcp_repeat_check, 0, 2, 1, 1, {}, space_x(0, 12));
    tcp_off_check = check(tcp_turn_off_var, "Apagar al detener", "tcp_off_check");
    place(agrid, tcp_off_check, 0, 3);
    agrid->setColumnStretch(4, 1);
    place(grid, automatic, 1, 0, 1, 1, {}, space(0, 8, 0, 0));

    auto* manual = panel("Control manual y lectura", "tcp_manual_panel");
    auto* mgrid = static_cast<QGridLayout*>(manual->layout());
    for (int bit = 0; bit < RELAY_COUNT; ++bit) {
        place(mgrid, label(QStringLiteral("K%1").arg(bit + 1)), 0, bit, 1, 1, Qt::AlignCenter, space_x(4, 4));
        auto* relay = new QPushButton("OFF");
        relay->setObjectName(QStringLiteral("tcp_manual_buttons[%1]").arg(bit));
        // The caption label above carries "K1".."K8"; the button names its tab so that it is
        // told apart from that label and from the RTU rows' "Tarjeta N K1".
        relay->setAccessibleName(QStringLiteral("TCP K%1").arg(bit + 1));
        relay->setCursor(Qt::PointingHandCursor);
        relay->setFlat(true);
        relay->setMinimumWidth(char_width(relay, 7) + 10);
        // A click only reports the bit; the button's look changes when a later mask event or
        // manual success sets tcp_mask.
        connect(relay, &QPushButton::clicked, this, [this, bit] { emit relay_button_clicked(bit); });
        place(mgrid, relay, 1, bit, 1, 1, {}, space(4, 2, 4, 5));
        tcp_manual_buttons.push_back(relay);
    }
    tcp_read_button = themed_button("Probar conexion / leer", "Primary", "tcp_read_button");
    place(mgrid, tcp_read_button, 2, 0, 1, 3, {}, space(4, 4, 4, 0));
    tcp_all_off_button = themed_button("Todo OFF", "Danger", "tcp_all_off_button");
    place(mgrid, tcp_all_off_button, 2, 3, 1, 2, {}, space(4, 4, 4, 0));
    // The mask text label spans columns 5 and 6, 17 characters wide.
    place(mgrid, value_label(tcp_mask_var, "tcp_mask_var", 17), 2, 5, 1, 2, Qt::AlignCenter, space(4, 4, 4, 0));
    place(mgrid, label("Salidas:"), 3, 0, 1, 1, Qt::AlignRight, space(4, 7, 2, 0));
    place(mgrid, value_label(tcp_health_var, "tcp_health_var", 38), 3, 1, 1, 5, Qt::AlignLeft, space(0, 7, 0, 0));
    mgrid->setColumnStretch(8, 1);
    place(grid, manual, 2, 0, 1, 1, {}, space(0, 8, 0, 0));

    const PlayStopRow buttons = play_stop_row("tcp_play_button", "tcp_stop_button");
    tcp_play_button = buttons.play;
    tcp_stop_button = buttons.stop;
    place(grid, buttons.frame, 3, 0, 1, 1, Qt::AlignHCenter, space(0, 8, 0, 8));

    const RunStatusPanel state = run_status_panel(
        "tcp_status_panel", "tcp_", {tcp_current_var, tcp_requests_var, tcp_cycles_var, tcp_errors_var}, 34);
    tcp_progress = state.progress;
    place(grid, state.box, 4, 0);

    place(grid, status_line(tcp_status_var, "tcp_status_var"), 5, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 3));

    tcp_log = make_log_pane("tcp_log");
    place(grid, tcp_log, 6, 0, 1, 1, Qt::AlignHCenter);

    place(grid,
          label("Mapa Velmora: coils 00001-00008 (direcciones PDU 0-7). Cada escritura se confirma con una lectura "
                "real de las 8 coils."),
          7, 0, 1, 1, Qt::AlignLeft, space(0, 6, 0, 0));

    // Must follow the relay loop, so the new buttons are painted from the current tcp_mask.
    _refresh_tcp_buttons();
}

// While running, the connection and automatic inputs and the play button are disabled, stop is
// enabled, and the manual controls are switched the opposite way to stop.
void TcpTab::_set_tcp_sequence_controls(bool running) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{tcp_host_entry, tcp_port_spin, tcp_unit_id_spin, tcp_timeout_spin,
                                         tcp_pause_spin, tcp_repeat_check, tcp_off_check, tcp_play_button}) {
        widget->setEnabled(!running);
    }
    tcp_stop_button->setEnabled(running);
    _set_tcp_manual_controls(!running);
}

void TcpTab::_set_tcp_manual_controls(bool enabled) {
    for (QPushButton* button : tcp_manual_buttons) button->setEnabled(enabled);
    tcp_read_button->setEnabled(enabled);
    tcp_all_off_button->setEnabled(enabled);
}

// Bit i of tcp_mask paints button i: mask 0x05 shows K1 and K3 on. The loop is bounded by both
// RELAY_COUNT and the button count, so before the buttons exist only the mask text changes.
void TcpTab::_refresh_tcp_buttons() {
    tcp_mask_var.set(mask_text(tcp_mask));
    for (int bit = 0; bit < RELAY_COUNT && bit < static_cast<int>(tcp_manual_buttons.size()); ++bit) {
        paint_relay_button(tcp_manual_buttons[bit], (tcp_mask >> bit) & 1, 9, 5, 6);
    }
}

// ---- Reactions to the TCP side's events -----------------------------------------------------

void TcpTab::set_log_appender(std::function<void(const QString&)> append) { append_log_ = std::move(append); }

// Without an appender the line goes straight into the pane, stamped with the current time as
// HH:mm:ss.
void TcpTab::append_log(const QString& text) {
    if (append_log_) {
        append_log_(text);
    } else {
        append_log_entry(tcp_log, text, QTime::currentTime().toString("HH:mm:ss"));
    }
}

// The bar's maximum is reset from each event's total. Relays are numbered from 1 and bits from 0,
// so bit 2 shows as "K3 (bit 2)".
void TcpTab::apply_event(const ev::TcpRelay& e) {
    tcp_current_var.set(QStringLiteral("K%1 (bit %2)").arg(e.bit + 1).arg(e.bit));
    tcp_progress->setMaximum(e.total);
    tcp_progress->setValue(e.step);
}

void TcpTab::apply_event(const ev::TcpMask& e) {
    // Only the low 8 bits are kept, one per relay button.
    tcp_mask = static_cast<int>(e.value & 0xFF);
    _refresh_tcp_buttons();
}

void TcpTab::apply_event(const ev::TcpSuccessful& e) { tcp_requests_var.set(QString::number(e.value)); }

// Each completed cycle also writes a log line.
void TcpTab::apply_event(const ev::TcpCycles& e) {
    tcp_cycles_var.set(QString::number(e.value));
    append_log(QStringLiteral("Ciclo %1 completado.").arg(e.value));
}

void TcpTab::apply_event(const ev::TcpErrors& e) { tcp_errors_var.set(QString::number(e.value)); }

void TcpTab::apply_event(const ev::TcpHealth& e) { tcp_health_var.set(QString::fromStdString(e.text)); }

void TcpTab::apply_event(const ev::TcpStatus& e) { tcp_status_var.set(QString::fromStdString(e.text)); }

void TcpTab::apply_event(const ev::TcpLog& e) { append_log(QString::fromStdString(e.text)); }

// Shared by fatal and manual-error events: the health text shows a failure, and the message goes
// both to the status line and to the log.
void TcpTab::show_failure(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    tcp_health_var.set("Falla o sin comunicacion");
    tcp_status_var.set(shown);
    append_log(shown);
}

void TcpTab::apply_event(const ev::TcpFatal& e) { show_failure(e.text); }

void TcpTab::apply_event(const ev::TcpManualError& e) { show_failure(e.text); }

// The confirmed mask, limited to 8 bits, repaints the buttons, and the status line and the log
// both report it in hex.
void TcpTab::apply_event(const ev::TcpManualSuccess& e) {
    const QString description = QString::fromStdString(e.description);
    tcp_mask = e.mask & 0xFF;
    _refresh_tcp_buttons();
    tcp_health_var.set(QString::fromStdString(e.health_text));
    tcp_status_var.set(QStringLiteral("%1; mascara 0x%2 confirmada").arg(description, hex_byte_text(e.mask)));
    append_log(QStringLiteral("%1; lectura confirmada 0x%2.").arg(description, hex_byte_text(e.mask)));
}

}  // namespace velmora
