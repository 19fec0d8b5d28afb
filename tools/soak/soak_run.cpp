#include "soak/soak_run.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <functional>
#include <memory>
#include <sstream>

#include "app/dialogs.hpp"
#include "app/modbus_relay_app.hpp"
#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"
#include "demo/demo_serial_facility.hpp"
#include "qt_support/event_loop.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"
#include "widgets/log_pane.hpp"

namespace velmora {

namespace {

constexpr int CARD_IDS[] = {1, 2, 3};
constexpr int CARD_TOTAL = 3;
constexpr int TCP_UNIT = 1;

// No dialog may appear during a soak; each one is kept as a failure.
class SoakDialogs : public Dialogs {
public:
    void error(const QString& title, const QString& text) override { seen("error", title, text); }
    void info(const QString& title, const QString& text) override { seen("info", title, text); }
    void warning(const QString& title, const QString& text) override { seen("warning", title, text); }
    bool ask_yes_no(const QString& title, const QString& text) override {
        seen("question", title, text);
        return false;
    }
    std::vector<std::string> shown;

private:
    void seen(const char* kind, const QString& title, const QString& text) {
        shown.push_back(std::string(kind) + ": " + title.toStdString() + ": " + text.toStdString());
    }
};

// Entries in a log pane: every entry ends with a line break, which leaves an empty last block.
int log_entries(const QPlainTextEdit* pane) {
    const int blocks = pane->blockCount();
    return pane->document()->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

long long shown_number(const QString& text) {
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok ? value : -1;
}

std::uint64_t sum_dropped(const RtuBusSim& bus) {
    std::uint64_t total = 0;
    for (const RtuCardState& card : bus.cards()) total += card.replies_dropped;
    return total;
}

}  // namespace

// Runs the event loop (not a busy loop) until `done` holds or `seconds` pass.
double rss_growth_mb_per_min(const std::vector<RssSample>& samples) {
    if (samples.size() < 2) return 0.0;
    double mean_t = 0.0, mean_kib = 0.0;
    for (const RssSample& s : samples) {
        mean_t += s.at_s;
        mean_kib += static_cast<double>(s.kib);
    }
    mean_t /= static_cast<double>(samples.size());
    mean_kib /= static_cast<double>(samples.size());
    double covariance = 0.0, spread = 0.0;
    for (const RssSample& s : samples) {
        covariance += (s.at_s - mean_t) * (static_cast<double>(s.kib) - mean_kib);
        spread += (s.at_s - mean_t) * (s.at_s - mean_t);
    }
    if (spread <= 0.0) return 0.0;
    return covariance / spread * 60.0 / 1024.0;
}

long long heap_in_use_bytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

SoakReport SoakRun::run() {
    SoakReport report;
    report.seconds = options_.seconds;
    auto fail = [&report](std::string text) { report.failures.push_back(std::move(text)); };

    RtuBusSim bus({CARD_IDS[0], CARD_IDS[1], CARD_IDS[2]}, options_.rtu_baud);
    bus.set_wire_time(true);
    TcpCardSim tcp(TCP_UNIT, 0);
    tcp.set_drop_every(options_.tcp_drop_every);

    PosixSerialFacility real_ports;
    DemoSerialFacility facility(real_ports, bus.slave_path());
    SoakDialogs dialogs;
    auto* root = new QWidget;
    auto app = std::make_unique<ModbusRelayApp>(root, facility, dialogs);
    RtuTab& rtu = app->rtu();
    TcpTab& t = app->tcp();

    rtu.port_var.set(bus.slave_path());
    rtu.baud_var.set(QString::number(options_.rtu_baud));
    while (rtu.visible_card_count < CARD_TOTAL) rtu.add_rtu_card();
    for (int row = 0; row < CARD_TOTAL; ++row) rtu.card_id_vars[row].set(QString::number(CARD_IDS[row]));
    rtu.pause_var.set("0");
    rtu.repeat_var.set(true);
    rtu.turn_off_var.set(true);
    t.tcp_host_var.set(tcp.host());
    t.tcp_port_var.set(QString::number(tcp.port()));
    t.tcp_unit_id_var.set(QString::number(TCP_UNIT));
    t.tcp_pause_var.set("0");
    t.tcp_repeat_var.set(true);
    t.tcp_turn_off_var.set(true);
    root->show();

    // The panes start full, as after a long run. Each fills to its cap once (the RTU pane takes
    // some three minutes at full speed on these cards) and that bounded growth is not what the
    // trend after the warm-up is there to judge; what is left is the steady state of a test that
    // runs overnight: appends and cuts, nothing else.
    for (int entry = 1; entry < LOG_MAX_LINES; ++entry) {
        app->_append_log(QStringLiteral("Ciclo global %1 completado.").arg(entry));
        app->_append_tcp_log(QStringLiteral("K%1/bit %2, confirmado en intento 2.").arg(entry % 8 + 1).arg(entry % 8));
    }

    rtu.play_button->click();
    t.tcp_play_button->click();
    if (!app->sequence_running || !app->tcp_sequence_running) fail("a sequence did not start");

    // Faults on cue, from the UI thread: a new dropped reply only once the last one has been
    // used, so that at the stop no drop is left pending for a switch-off.
    QElapsedTimer clock;
    clock.start();
    const double warmup_s = std::clamp(options_.seconds * 0.2, 5.0, 60.0);
    report.warmup_s = warmup_s;
    report.rss_growth_limit_mb_per_min = options_.rss_growth_limit_mb_per_min;
    double next_drop_s = options_.rtu_drop_period_s;
    double next_sample_s = warmup_s;
    bool warm = false;
    bool faults_on = true;
    bool late = false;
    QTimer controller;
    QObject::connect(&controller, &QTimer::timeout, [&] {
        const double now = clock.elapsed() / 1000.0;
        report.max_log_lines = std::max(report.max_log_lines, log_entries(rtu.log));
        report.max_tcp_log_lines = std::max(report.max_tcp_log_lines, log_entries(t.tcp_log));
        if (!faults_on) return;
        if (now >= next_sample_s) {
            const long kib = proc_status_kib("VmRSS");
            if (!warm) report.rss_after_warmup_kib = kib;
            warm = true;
            report.rss_samples.push_back({now, kib, heap_in_use_bytes()});
            next_sample_s += options_.rss_sample_period_s;
        }
        if (now >= next_drop_s && sum_dropped(bus) == report.rtu_drops_injected) {
            bus.drop_next_replies(1);
            ++report.rtu_drops_injected;
            next_drop_s = now + options_.rtu_drop_period_s;
        }
        const bool late_now = options_.late_period_s > 0 &&
                              std::fmod(now, options_.late_period_s) >= options_.late_period_s - options_.late_length_s;
        if (late_now != late) {
            late = late_now;
            bus.set_reply_delay(late ? options_.late_delay_s : 0.0);
        }
    });
    controller.start(100);

    run_loop_until([&] { return !app->sequence_running || !app->tcp_sequence_running; }, options_.seconds);
    if (!app->sequence_running) fail("the RTU sequence ended by itself: " + rtu.status_var.text());
    if (!app->tcp_sequence_running) fail("the TCP sequence ended by itself: " + t.tcp_status_var.text());

    // The last sample at full speed, right before the faults end and the stop.
    if (warm) report.rss_samples.push_back({clock.elapsed() / 1000.0, proc_status_kib("VmRSS"), heap_in_use_bytes()});
    faults_on = false;
    bus.set_reply_delay(0.0);
    if (!run_loop_until([&] { return sum_dropped(bus) == report.rtu_drops_injected; }, 5.0))
        fail("an injected RTU drop was never used");

    rtu.stop_button->click();
    t.tcp_stop_button->click();
    if (!run_loop_until([&] { return !app->sequence_running && !app->tcp_sequence_running; }, 15.0))
        fail("the sequences did not finish within 15 s of the stop");
    controller.stop();
    report.max_log_lines = std::max(report.max_log_lines, log_entries(rtu.log));
    report.max_tcp_log_lines = std::max(report.max_tcp_log_lines, log_entries(t.tcp_log));
    if (!warm) report.rss_after_warmup_kib = proc_status_kib("VmRSS");
    report.rss_at_end_kib = proc_status_kib("VmRSS");
    report.hwm_at_end_kib = proc_status_kib("VmHWM");

    report.rtu_successful = shown_number(rtu.requests_var.value());
    report.rtu_errors = shown_number(rtu.errors_var.value());
    report.rtu_cycles = shown_number(rtu.cycles_var.value());
    report.tcp_successful = shown_number(t.tcp_requests_var.value());
    report.tcp_errors = shown_number(t.tcp_errors_var.value());
    report.tcp_cycles = shown_number(t.tcp_cycles_var.value());
    {
        std::lock_guard lock(app->shared->serial_lock);
        report.rtu_resends = app->shared->reply_guard.resends();
    }
    for (const QString& line : rtu.log->toPlainText().split('\n'))
        if (line.contains(", intento ") && line.contains("Respuesta FC15 no confirmada"))
            ++report.rtu_unconfirmed_at_stop;
    for (const RtuCardState& card : bus.cards()) {
        report.rtu_card_writes += card.writes;
        report.rtu_replies_dropped += card.replies_dropped;
        report.rtu_coils_at_end.push_back(card.coils);
    }
    const TcpCardState tcp_state = tcp.state();
    report.tcp_card_writes = tcp_state.writes;
    report.tcp_connections = tcp_state.connections;
    report.tcp_coils_at_end = tcp_state.coils;

    // Every request the tool sent reached a card and was applied (no fault here loses a
    // request), so each applied write is one attempt the window counted, as a confirmed write
    // or as a failed attempt, plus the final switch-off: one uncounted try per card, plus the
    // repeats of writes whose prompt ack came right after a lost reply (it could have been
    // that reply, late).
    const auto rtu_attempts =
        static_cast<std::uint64_t>(report.rtu_successful + report.rtu_errors + CARD_TOTAL) + report.rtu_resends;
    if (report.rtu_card_writes != rtu_attempts)
        fail("RTU: cards applied " + std::to_string(report.rtu_card_writes) + " writes, the window shows " +
             std::to_string(report.rtu_successful) + " confirmed + " + std::to_string(report.rtu_errors) +
             " failed + " + std::to_string(CARD_TOTAL) + " final switch-offs + " + std::to_string(report.rtu_resends) +
             " repeats");
    // Late replies stay inside the deadline, so the only failed attempts are the lost replies
    // and the switch-offs that the final stop left waiting for a trustworthy ack.
    if (static_cast<std::uint64_t>(report.rtu_errors) != report.rtu_replies_dropped + report.rtu_unconfirmed_at_stop)
        fail("RTU: " + std::to_string(report.rtu_errors) + " failed attempts shown, " +
             std::to_string(report.rtu_replies_dropped) + " replies dropped by the cards, " +
             std::to_string(report.rtu_unconfirmed_at_stop) + " left unconfirmed by the stop");
    if (report.rtu_replies_dropped != report.rtu_drops_injected)
        fail("RTU: " + std::to_string(report.rtu_drops_injected) + " drops injected, " +
             std::to_string(report.rtu_replies_dropped) + " used");
    // A TCP attempt is a write and a read-back; a dropped connection fails it after its write
    // was applied, whichever of the two was cut. The final switch-off is counted like any write.
    if (report.tcp_card_writes != static_cast<std::uint64_t>(report.tcp_successful + report.tcp_errors))
        fail("TCP: card applied " + std::to_string(report.tcp_card_writes) + " writes, the window shows " +
             std::to_string(report.tcp_successful) + " confirmed + " + std::to_string(report.tcp_errors) + " failed");
    // Every connection but the last one ends in a drop by the card, and every drop is one
    // failed attempt followed by a new connection.
    if (report.tcp_connections != static_cast<std::uint64_t>(report.tcp_errors) + 1)
        fail("TCP: " + std::to_string(report.tcp_errors) + " failed attempts shown, " +
             std::to_string(report.tcp_connections) + " connections (each but the last dropped)");
    if (report.rtu_cycles < 1 || report.tcp_cycles < 1) fail("a sequence completed no cycle");
    for (std::size_t i = 0; i < report.rtu_coils_at_end.size(); ++i)
        if (report.rtu_coils_at_end[i] != 0)
            fail("RTU card " + std::to_string(CARD_IDS[i]) + " left with coils " +
                 std::to_string(report.rtu_coils_at_end[i]));
    if (report.tcp_coils_at_end != 0) fail("TCP card left with coils " + std::to_string(report.tcp_coils_at_end));
    if (report.max_log_lines > 499 || report.max_tcp_log_lines > 499)
        fail("a log pane held " + std::to_string(std::max(report.max_log_lines, report.max_tcp_log_lines)) +
             " entries");
    for (const std::string& dialog : dialogs.shown) fail("dialog shown: " + dialog);
    // Memory: the trend after the warm-up, not one difference of two readings, so that a step
    // of the allocator does not hide a slow steady growth nor pass for one.
    const double judged_s =
        report.rss_samples.size() >= 2 ? report.rss_samples.back().at_s - report.rss_samples.front().at_s : 0.0;
    report.rss_growth_judged = judged_s >= options_.rss_min_judged_s;
    if (report.rss_growth_judged && report.rss_growth_mb_per_min() > options_.rss_growth_limit_mb_per_min) {
        std::ostringstream text;
        text << "resident size grew " << report.rss_growth_mb_per_min() << " MB per minute after the warm-up (limit "
             << options_.rss_growth_limit_mb_per_min << ")";
        fail(text.str());
    }

    app.reset();
    delete root;
    return report;
}

std::string SoakReport::summary() const {
    std::ostringstream out;
    out << "soak " << seconds << " s\n"
        << "  RTU window: " << rtu_successful << " confirmed, " << rtu_errors << " failed, " << rtu_cycles
        << " cycles; cards: " << rtu_card_writes << " writes applied, " << rtu_replies_dropped << " replies dropped ("
        << rtu_drops_injected << " injected), " << rtu_resends << " repeats, " << rtu_unconfirmed_at_stop
        << " unconfirmed at the stop\n"
        << "  TCP window: " << tcp_successful << " confirmed, " << tcp_errors << " failed, " << tcp_cycles
        << " cycles; card: " << tcp_card_writes << " writes applied, " << tcp_connections << " connections\n"
        << "  coils at end: RTU";
    for (int coils : rtu_coils_at_end) out << ' ' << coils;
    out << ", TCP " << tcp_coils_at_end << "\n"
        << "  log panes held at most " << max_log_lines << " / " << max_tcp_log_lines << " entries\n"
        << "  RSS " << rss_after_warmup_kib / 1024.0 << " MB after warm-up, " << rss_at_end_kib / 1024.0
        << " MB at end (growth " << rss_growth_mb() << " MB), peak " << hwm_at_end_kib / 1024.0 << " MB\n"
        << "  RSS trend after the " << warmup_s << " s warm-up: ";
    if (rss_growth_judged) {
        out << rss_growth_mb_per_min() << " MB per minute over " << rss_samples.size() << " samples (limit "
            << rss_growth_limit_mb_per_min << ")\n";
    } else {
        out << "not judged, the run after the warm-up is too short\n";
    }
    if (!rss_samples.empty()) {
        // About a dozen of the samples, evenly spread, first and last included.
        out << "  RSS samples (s: MB, live heap MB):";
        const std::size_t step = std::max<std::size_t>(1, (rss_samples.size() + 10) / 11);
        for (std::size_t i = 0; i < rss_samples.size(); i += step) {
            out << ' ' << std::lround(rss_samples[i].at_s) << ": " << rss_samples[i].kib / 1024.0;
            if (rss_samples[i].heap_in_use >= 0) out << " (heap " << rss_samples[i].heap_in_use / 1048576.0 << ")";
            if (i + step >= rss_samples.size() && i + 1 != rss_samples.size()) i = rss_samples.size() - 1 - step;
        }
        out << "\n";
    }
    for (const std::string& failure : failures) out << "  FAILED: " << failure << "\n";
    out << (ok() ? "  all identities hold\n" : "  SOAK FAILED\n");
    return out.str();
}

std::string SoakReport::json() const {
    std::ostringstream out;
    out << "{\"soak_seconds\": " << seconds << ", \"soak_ok\": " << (ok() ? "true" : "false")
        << ", \"soak_rss_growth_mb\": " << rss_growth_mb() << ", \"soak_rss_growth_mb_per_min\": "
        << (rss_growth_judged ? std::to_string(rss_growth_mb_per_min()) : std::string("null"))
        << ", \"soak_peak_rss_mb\": " << hwm_at_end_kib / 1024.0 << ", \"soak_rtu_confirmed\": " << rtu_successful
        << ", \"soak_rtu_failed\": " << rtu_errors << ", \"soak_tcp_confirmed\": " << tcp_successful
        << ", \"soak_tcp_failed\": " << tcp_errors << "}";
    return out.str();
}

}  // namespace velmora
