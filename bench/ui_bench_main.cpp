// The UI thread while both relay sequences run at pause 0: how long each run of the event pump
// takes to apply its events, how long any single dispatch of the event loop takes (pump runs,
// repaints, timers), and one pump run over a burst of 10,000 queued events.
// Usage: velmora-ui-bench [SECONDS] [--json PATH]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/dialogs.hpp"
#include "app/modbus_relay_app.hpp"
#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"
#include "common/timing.hpp"
#include "demo/demo_serial_facility.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"
#include "ui/traffic_page.hpp"

namespace {

// Times every dispatch that the event loop itself starts (nested sends are part of it).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Only the outermost dispatch is timed, and only while recording is set. depth_ is raised
    // before the test, so a notify nested inside a handler takes the first branch and its time
    // counts within the outer dispatch. Both paths lower depth_ again.
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || !recording) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const double started = velmora::monotonic_s();
        const bool handled = QApplication::notify(receiver, event);
        dispatches.push_back(velmora::monotonic_s() - started);
        --depth_;
        return handled;
    }
    // Samples are appended only while this is true. main clears dispatches before each scenario
    // and reads them after clearing the flag.
    std::atomic<bool> recording{false};
    std::vector<double> dispatches;

private:
    // How many notify calls are open on this thread at once; 0 outside any dispatch.
    int depth_ = 0;
};

// Sends every dialog to stderr so that no box waits for a click during the unattended run.
// ask_yes_no always answers no.
class SilentDialogs : public velmora::Dialogs {
public:
    void error(const QString& t, const QString& x) override {
        std::fprintf(stderr, "dialog %s: %s\n", qPrintable(t), qPrintable(x));
    }
    void info(const QString& t, const QString& x) override { error(t, x); }
    void warning(const QString& t, const QString& x) override { error(t, x); }
    bool ask_yes_no(const QString& t, const QString& x) override {
        error(t, x);
        return false;
    }
};

// Runs nested event loops of 20 ms each until the time is up or done() holds. done is checked only
// between slices, so the end can lag by about one slice; 1.0 s with no done gives about 50 slices.
void run_loop_for(
    double seconds, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000.0 && !done()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Nearest rank with rounding, index = p·(n−1)+0.5 truncated. With 200 values and p 0.99 that is
// 197.51, so index 197. The vector is taken by value so sorting leaves the caller's order alone,
// and an empty one gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Cycles through twelve event kinds by i % 12. In the burst of 10,000, kinds 0 to 3 come 834 times
// each and the rest 833.
velmora::Event mixed_event(int i) {
    namespace ev = velmora::ev;
    switch (i % 12) {
        case 0:
            return ev::Relay{i % 3, i % 3 + 1, i % 8, i % 24 + 1, 24};
        case 1:
            return ev::Mask{i % 3, 1 << (i % 8)};
        case 2:
            return ev::Successful{i};
        case 3:
            return ev::Errors{i / 12};
        case 4:
            return ev::Log{"Tarjeta 1, K3/bit 2, ID 1, intento 1/3: Timeout sin respuesta FC15 valida."};
        case 5:
            return ev::Cycles{i / 12};
        case 6:
            return ev::TcpRelay{i % 8, i % 8 + 1, 8};
        case 7:
            return ev::TcpMask{1 << (i % 8)};
        case 8:
            return ev::TcpSuccessful{i};
        case 9:
            return ev::TcpErrors{i / 12};
        case 10:
            return ev::TcpLog{"K4/bit 3, intento 1/3: conexion cerrada por el equipo"};
        default:
            return ev::Status{"Secuencia en ejecucion"};
    }
}

}  // namespace

// Any argument other than "--json PATH" is read as the duration. atof gives 0 for text that is not
// a number, and a trailing "--json" without a path lands here too, so both end with the usage line
// and code 2.
int main(int argc, char** argv) {
    double seconds = 20.0;
    const char* json_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            seconds = std::atof(argv[i]);
            if (seconds <= 0) {
                std::fprintf(stderr, "usage: %s [SECONDS] [--json PATH]\n", argv[0]);
                return 2;
            }
        }
    }
    // Only when the caller chose no platform is offscreen forced, so the run needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    // Keeps the application alive even when its windows close between the nested loops.
    QApplication::setQuitOnLastWindowClosed(false);

    // The fastest real bus and the TCP card on loopback: the most events per second the
    // window can get from the two sequences.
    constexpr int RATE = 115200;
    velmora::RtuBusSim bus({1, 2, 3}, RATE);
    bus.set_wire_time(true);
    velmora::TcpCardSim card(1, 0);
    velmora::PosixSerialFacility real_ports;
    velmora::DemoSerialFacility facility(real_ports, bus.slave_path());
    SilentDialogs dialogs;
    std::vector<double> pump_runs;
    velmora::AppHooks hooks;
    // Each pump run reports its duration here; main clears the vector per scenario.
    hooks.pump_run_timed = [&pump_runs](double s) { pump_runs.push_back(s); };
    auto* root = new QWidget;
    auto app = std::make_unique<velmora::ModbusRelayApp>(root, facility, dialogs, hooks);
    velmora::RtuTab& rtu = app->rtu();
    velmora::TcpTab& tcp = app->tcp();
    rtu.port_var.set(bus.slave_path());
    rtu.baud_var.set(QString::number(RATE));
    while (rtu.visible_card_count < 3) rtu.add_rtu_card();
    for (int row = 0; row < 3; ++row) rtu.card_id_vars[row].set(QString::number(row + 1));
    rtu.pause_var.set("0");
    tcp.tcp_host_var.set(card.host());
    tcp.tcp_port_var.set(QString::number(card.port()));
    tcp.tcp_pause_var.set("0");
    root->show();
    // One second for the window to settle before any measurement.
    run_loop_for(1.0);

    struct Scenario {
        const char* tcp_pause;
        bool traffic_shown = false;  // the "Trafico" page in front, following the newest row
        bool capture = true;         // "Capturar" ticked
        double pump_max = 0, pump_p99 = 0, pump_median = 0, dispatch_max = 0, dispatch_p99 = 0;
        std::size_t runs = 0, backlog_max = 0;
        long long rtu_writes = 0, tcp_pairs = 0;
    };
    // The JSON below reads these four scenarios by position: 0 baseline, 1 TCP pause 1 ms, 2
    // traffic page shown, 3 traffic page shown with capture off. Their order must not change.
    std::vector<Scenario> scenarios = {{"0"}, {"1"}, {"0", true}, {"0", true, false}};
    for (Scenario& sc : scenarios) {
        tcp.tcp_pause_var.set(sc.tcp_pause);
        app->traffic_log.set_enabled(sc.capture);
        if (sc.traffic_shown) {
            // Notebook index 2 together with the diagnostics notebook brings the traffic page to
            // the front. Nothing switches it back, so later scenarios start with it still shown.
            app->notebook->setCurrentIndex(2);
            app->diagnostics().diagnostics_notebook->setCurrentWidget(app->traffic_page);
        }
        // Measured from the press of the two play buttons until both sequences have finished.
        // The stop comes from another thread: when the jobs post faster than the window applies,
        // one pump run never ends while they go on, and the UI thread could not stop them. The
        // RTU job spends its first 2 s waiting for the adapter after opening it.
        constexpr double WARMUP_S = 2.5;
        std::atomic<bool> watching{true};
        std::atomic<std::size_t> backlog{0};
        // Sampling of the queue length starts only after the warm-up. It runs every 5 ms for the
        // requested seconds, then sets both stop events and goes on sampling until main clears
        // watching.
        std::thread watchdog([&] {
            const double start = velmora::monotonic_s();
            std::this_thread::sleep_for(std::chrono::duration<double>(WARMUP_S));
            while (velmora::monotonic_s() < start + WARMUP_S + seconds) {
                backlog = std::max<std::size_t>(backlog, app->events.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            app->stop_event.set();
            app->tcp_stop_event.set();
            while (watching) {
                backlog = std::max<std::size_t>(backlog, app->events.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        pump_runs.clear();
        application.dispatches.clear();
        application.recording = true;
        rtu.play_button->click();
        tcp.tcp_play_button->click();
        // The 600 s cap ends the wait even if a sequence never reports that it has finished.
        run_loop_for(600.0, [&] { return !app->sequence_running && !app->tcp_sequence_running; });
        // Must be cleared before join: the watchdog's second loop only ends when watching turns
        // false.
        watching = false;
        watchdog.join();
        application.recording = false;
        // The request counters are read from the tabs' own fields after both sequences stopped.
        sc.rtu_writes = rtu.requests_var.value().toLongLong();
        sc.tcp_pairs = tcp.tcp_requests_var.value().toLongLong();
        sc.backlog_max = backlog;
        // The number of pump runs in this scenario, taken from the hook's samples.
        sc.runs = pump_runs.size();
        sc.pump_max = pump_runs.empty() ? 0 : *std::max_element(pump_runs.begin(), pump_runs.end());
        sc.pump_p99 = percentile(pump_runs, 0.99);
        sc.pump_median = percentile(pump_runs, 0.5);
        const auto& d = application.dispatches;
        sc.dispatch_max = d.empty() ? 0 : *std::max_element(d.begin(), d.end());
        sc.dispatch_p99 = percentile(d, 0.99);
        std::printf(
            "UI thread, RTU %d baud (wire time) at pause 0 and TCP loopback at pause %s ms%s, %.0f s: %lld RTU "
            "writes, %lld TCP pairs\n",
            RATE, sc.tcp_pause,
            sc.traffic_shown ? (sc.capture ? ", Trafico page shown and following" : ", Trafico page shown, capture off")
                             : "",
            seconds, sc.rtu_writes, sc.tcp_pairs);
        // A pump run longer than one 16 ms frame is flagged as MISSED.
        std::printf(
            "  event pump runs: %zu, median %.3f ms, p99 %.3f ms, max %.3f ms (frame 16 ms%s); queue backlog "
            "max %zu events\n",
            sc.runs, sc.pump_median * 1e3, sc.pump_p99 * 1e3, sc.pump_max * 1e3, sc.pump_max <= 0.016 ? "" : ", MISSED",
            sc.backlog_max);
        std::printf("  any event-loop dispatch: %zu, p99 %.3f ms, max %.3f ms\n", application.dispatches.size(),
                    sc.dispatch_p99 * 1e3, sc.dispatch_max * 1e3);
        // Half a second between scenarios so events still queued are applied before the next one
        // starts.
        run_loop_for(0.5);
    }

    // A burst: 10,000 events queued at once, applied by one pump run.
    for (int i = 0; i < 10000; ++i) app->events.post(mixed_event(i));
    const double burst_started = velmora::monotonic_s();
    app->_process_events();
    const double burst_s = velmora::monotonic_s() - burst_started;
    // Throughput is 10000 / burst_s; a 25 ms run gives 400,000 events/s.
    std::printf("  one pump run over a burst of 10000 queued mixed events: %.1f ms (%.0f events/s)\n", burst_s * 1e3,
                10000 / burst_s);
    if (json_path) {
        const Scenario& a = scenarios[0];
        const Scenario& b = scenarios[1];
        const Scenario& t = scenarios[2];
        const Scenario& off = scenarios[3];
        // Writes one JSON object; the keys take their values from the fixed scenario positions
        // above.
        std::ofstream(json_path) << "{\"ui_pump_max_ms\": " << a.pump_max * 1e3
                                 << ", \"ui_pump_p99_ms\": " << a.pump_p99 * 1e3
                                 << ", \"ui_pump_median_ms\": " << a.pump_median * 1e3
                                 << ", \"ui_dispatch_max_ms\": " << a.dispatch_max * 1e3
                                 << ", \"ui_backlog_max_events\": " << a.backlog_max
                                 << ", \"ui_tcp_pause_1_pump_max_ms\": " << b.pump_max * 1e3
                                 << ", \"ui_tcp_pause_1_pump_p99_ms\": " << b.pump_p99 * 1e3
                                 << ", \"ui_tcp_pause_1_backlog_max_events\": " << b.backlog_max
                                 << ", \"ui_pump_traffic_max_ms\": " << t.pump_max * 1e3
                                 << ", \"ui_pump_traffic_p99_ms\": " << t.pump_p99 * 1e3
                                 << ", \"ui_dispatch_traffic_max_ms\": " << t.dispatch_max * 1e3
                                 << ", \"ui_pump_traffic_capture_off_max_ms\": " << off.pump_max * 1e3
                                 << ", \"ui_pump_traffic_capture_off_p99_ms\": " << off.pump_p99 * 1e3
                                 << ", \"ui_burst_10000_ms\": " << burst_s * 1e3 << "}\n";
    }
    // The app is released before root is deleted, since it was built on root.
    app.reset();
    delete root;
    return 0;
}
