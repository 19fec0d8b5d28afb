#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "common/event.hpp"
#include "ui/tab_constants.hpp"
#include "widgets/bound_flag.hpp"
#include "widgets/bound_text.hpp"

class QCheckBox;
class QComboBox;
class QEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QWheelEvent;
class QWidget;

namespace velmora {

class SerialFacility;
class TextSpinBox;

// The "Modbus RTU" page: its bound values, widgets and lists, the card table, the port
// listing and the enabling rules of the RTU side. The buttons that start jobs are wired by
// the application object; the relay and "Todo OFF" buttons of the rows report through the
// two signals.
class RtuTab : public QObject {
    Q_OBJECT
public:
    explicit RtuTab(SerialFacility& facility, QObject* parent = nullptr);

    BoundText port_var{QString()};
    BoundText baud_var{QStringLiteral("9600")};
    BoundText target_baud_var{QStringLiteral("19200")};
    BoundText baud_change_status_var{QStringLiteral("Baud de las tarjetas sin verificar")};
    BoundText pause_var{QStringLiteral("500")};
    BoundFlag repeat_var{true};
    BoundFlag turn_off_var{true};
    std::array<BoundFlag, CARD_COUNT> card_enabled_vars;
    std::array<BoundText, CARD_COUNT> card_id_vars;
    std::array<BoundText, CARD_COUNT> card_mask_vars;
    std::array<int, CARD_COUNT> card_masks{};
    BoundText current_var{QStringLiteral("Detenido")};
    BoundText requests_var{QStringLiteral("0")};
    BoundText cycles_var{QStringLiteral("0")};
    BoundText errors_var{QStringLiteral("0")};
    BoundText status_var{QStringLiteral("Seleccione el puerto del adaptador RS485")};
    int visible_card_count = 0;
    BoundText cards_count_var;

    std::vector<QCheckBox*> card_enable_checks;
    std::vector<TextSpinBox*> card_id_spins;
    std::vector<std::vector<QPushButton*>> manual_buttons;
    std::vector<QPushButton*> all_off_buttons;
    std::vector<std::vector<QWidget*>> card_row_widgets;

    QComboBox* port_combo = nullptr;
    QPushButton* refresh_button = nullptr;
    QComboBox* baud_combo = nullptr;
    QComboBox* target_baud_combo = nullptr;
    QPushButton* change_baud_button = nullptr;
    TextSpinBox* pause_spin = nullptr;
    QCheckBox* repeat_check = nullptr;
    QCheckBox* off_check = nullptr;
    QPushButton* add_card_button = nullptr;
    QScrollArea* manual_canvas = nullptr;
    QScrollBar* manual_scrollbar = nullptr;
    QWidget* manual_rows_frame = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* stop_button = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log = nullptr;

    void _build_rtu_ui(QWidget* parent);
    void add_rtu_card(bool initial = false);
    void _finish_adding_rtu_card();
    void _update_manual_scrollregion();
    void _bind_manual_scroll(QWidget* widget);
    // Returns true: the event is consumed.
    bool _on_manual_mousewheel(QWheelEvent* event);
    void refresh_ports();
    void _on_baud_selected();
    void _set_sequence_controls(bool running);
    void _set_manual_controls(bool enabled);
    void _set_baud_change_controls(bool running);
    void _refresh_all_manual_buttons();
    void _refresh_card_buttons(int card_index);

    // The reactions to the RTU side's events; the application object routes them here and
    // keeps the finished events. Log lines go through `set_log_appender`.
    void apply_event(const ev::Relay& e);
    void apply_event(const ev::Mask& e);
    void apply_event(const ev::Successful& e);
    void apply_event(const ev::Cycles& e);
    void apply_event(const ev::Errors& e);
    void apply_event(const ev::Status& e);
    void apply_event(const ev::Log& e);
    void apply_event(const ev::Fatal& e);
    void apply_event(const ev::ManualSuccess& e);
    void apply_event(const ev::ManualError& e);
    void apply_event(const ev::BaudChangeProgress& e);
    void apply_event(const ev::BaudActive& e);
    void apply_event(const ev::BaudChangeSuccess& e);
    void apply_event(const ev::BaudChangeError& e);
    // Where the reactions' log entries go (the application object's `_append_log`, which
    // batches them during a pump run); until set, straight into the pane.
    void set_log_appender(std::function<void(const QString&)> append);

    // Vertical distance of one scroll unit of the card viewport, in pixels.
    static constexpr int MANUAL_SCROLL_UNIT_PX = 19;

signals:
    void relay_button_clicked(int card_index, int bit);
    void all_off_button_clicked(int card_index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_connection_panel();
    QWidget* build_cards_panel();
    void set_combo_enabled(QComboBox* combo, bool enabled);

    void append_log(const QString& text);

    SerialFacility& facility_;
    std::function<void(const QString&)> append_log_;
};

}  // namespace velmora
