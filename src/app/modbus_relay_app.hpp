#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_queue.hpp"
#include "common/job_thread.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"
#include "common/traffic_log.hpp"
#include "jobs/settings.hpp"
#include "jobs/tcp_jobs.hpp"
#include "jobs/validation.hpp"
#include "rtu/shared_serial_port.hpp"

class QScrollArea;
class QTabWidget;
class QWidget;

namespace velmora {

class CapturingSerialFacility;
class Dialogs;
class LogBatch;
class DiagnosticsTab;
class RtuTab;
class ScanPage;
class SerialFacility;
class ServiceResults;
class TcpTab;
class TrafficPage;

// What tests may replace: the waits of the shared serial port and of the RTU jobs, and the
// way a TCP job makes its client.
struct AppHooks {
    SleepFn serial_sleep = sleep_s;
    SleepFn job_sleep = sleep_s;
    TcpClientFactory tcp_client_factory = _new_tcp_client;
    // Told how long each run of the event pump took to apply its events, in seconds (for the
    // benchmarks that watch the UI thread); empty in the product.
    std::function<void(double)> pump_run_timed;
};

// The application object: owns the window's content, every bound value (through the two
// tabs), the event queue, the stop signals, the shared serial port and the job threads.
// The window is destroyed by the event pump once a close request has been made and no job
// thread runs any more.
class ModbusRelayApp : public QObject {
    Q_OBJECT
public:
    ModbusRelayApp(QWidget* root, SerialFacility& facility, Dialogs& dialogs, AppHooks hooks = {});
    ~ModbusRelayApp() override;

    RtuTab& rtu() { return *rtu_; }
    TcpTab& tcp() { return *tcp_; }
    DiagnosticsTab& diagnostics() { return *diagnostics_; }
    ServiceResults& results() { return *results_; }
    ScanPage& scan() { return *scan_; }

    QPointer<QWidget> root;
    std::optional<QImage> logo_image;
    std::optional<QImage> app_icon_image;
    QTabWidget* notebook = nullptr;
    // Owned by the window, which may go before the application object (its pump then finds it
    // gone and leaves it alone).
    QPointer<TrafficPage> traffic_page;

    // Shared with the job threads.
    EventQueue events;
    ManualResetEvent stop_event;
    ManualResetEvent tcp_stop_event;
    ManualResetEvent scan_stop_event;  // "Detener busqueda" and the close request
    // Every frame on both transports, for the "Trafico" page; the jobs append to it.
    TrafficLog traffic_log;
    std::unique_ptr<SharedSerialPort> shared;  // serial_lock, serial_port

    std::shared_ptr<JobThread> sequence_thread;
    std::shared_ptr<JobThread> manual_thread;
    std::shared_ptr<JobThread> baud_change_thread;
    std::shared_ptr<JobThread> tcp_sequence_thread;
    std::shared_ptr<JobThread> tcp_manual_thread;
    std::shared_ptr<JobThread> scan_thread;    // the card search most recently started
    std::shared_ptr<JobThread> rescue_thread;  // the move of stranded cards most recently started

    bool closing = false;
    bool sequence_running = false;
    bool baud_change_running = false;
    bool tcp_sequence_running = false;
    bool scan_running = false;
    bool rescue_running = false;

    // Shell.
    void _configure_style();
    void _load_brand_assets();
    void _build_ui();
    QWidget* _create_scrollable_tab(QWidget* parent);
    void _fit_window_to_screen();
    void _on_close();
    void refresh_ports();
    // Shows the "Dependencia necesaria" warning 100 ms from now when serial support is missing.
    void schedule_dependency_warning();

    // Event pump and log panes.
    void _process_events();
    void _append_log(const QString& text);
    void _append_tcp_log(const QString& text);

    // Validation: the value, or none after the error dialog.
    std::optional<std::string> _selected_port();
    std::optional<int> _selected_baud_rate();
    std::optional<int> _selected_target_baud_rate();
    std::optional<int> _card_id(int card_index);
    std::optional<std::vector<CardConfig>> _baud_change_cards();
    std::optional<SequenceSettings> _sequence_settings();
    std::optional<TcpConnectionSettings> _tcp_connection_settings();
    std::optional<TcpSequenceSettings> _tcp_sequence_settings();

    // Starters, on the UI thread.
    void start_sequence();
    void stop_sequence();
    void toggle_manual_relay(int card_index, int bit);
    void manual_all_off(int card_index);
    void _start_manual_command(int card_index, int target_mask);
    void start_baud_change();
    void start_tcp_sequence();
    void stop_tcp_sequence();
    void read_tcp_status();
    void toggle_tcp_manual_relay(int bit);
    void tcp_manual_all_off();
    void _start_tcp_manual_command(const std::string& action, std::optional<int> bit);
    // The "Buscar tarjetas" page: the search, its stop, the rows it adds, the move of the
    // cards found at another rate.
    void start_scan();
    void stop_scan();
    void add_found_to_bus();
    void start_rescue();

    bool any_job_running() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply_event(const Event& event);
    // The RTU jobs exclude one another: the first of `jobs` still running is named in a
    // "Comunicacion ocupada" dialog, and the starter gives up (true).
    struct BusyJob {
        const std::shared_ptr<JobThread>& thread;
        const char* message;
    };
    bool refuse_while_running(std::initializer_list<BusyJob> jobs);
    void apply_finished(const ev::SequenceFinished& e);
    void apply_finished(const ev::ManualFinished& e);
    void apply_finished(const ev::BaudChangeFinished& e);
    void apply_finished(const ev::TcpSequenceFinished& e);
    void apply_finished(const ev::TcpManualFinished& e);
    void apply_finished(const ev::ScanFinished& e);
    void apply_finished(const ev::RescueFinished& e);
    void apply_rescue(const ev::RescueResult& result);
    void apply_rescue(const ev::RescueError& error);
    void rescue_dialog_later(bool warning, const QString& message);
    bool closing_check();
    void disable_for_closing();
    void connect_buttons();
    // The settings, or nothing once the field's dialog has been shown.
    template <class T>
    std::optional<T> checked(Validated<T> result) {
        if (const auto* dialog = std::get_if<DialogText>(&result)) {
            show_invalid(*dialog);
            return std::nullopt;
        }
        return std::get<T>(std::move(result));
    }
    void show_invalid(const DialogText& dialog);

    SerialFacility& facility_;
    // The ports the jobs open go through the traffic capture.
    std::unique_ptr<CapturingSerialFacility> capturing_facility_;
    Dialogs& dialogs_;
    AppHooks hooks_;
    std::unique_ptr<RtuTab> rtu_;
    std::unique_ptr<TcpTab> tcp_;
    std::unique_ptr<DiagnosticsTab> diagnostics_;
    std::unique_ptr<ServiceResults> results_;  // per-card results, the Resultados page, the report
    std::unique_ptr<ScanPage> scan_;
    std::vector<QScrollArea*> tab_scrolls_;
    QTimer pump_timer_;
    bool window_may_close_ = false;
    bool in_pump_run_ = false;
    std::unique_ptr<LogBatch> log_batch_;  // entries of the running pump run, per pane
    std::unique_ptr<LogBatch> tcp_log_batch_;
};

}  // namespace velmora
