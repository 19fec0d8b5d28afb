// Saves PNG pictures of the window under a (virtual) display, for people who want to look
// at it without running the tool: the RTU tab, the TCP tab, and the RTU tab with 31 rows; with
// the virtual cards, also the Resultados page after a short run of both sequences on them.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

#include "app/modbus_relay_app.hpp"
#include "app/qt_dialogs.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/rtu_tab.hpp"

#ifdef VELMORA_SCREENSHOT_DEMO_RUN
#include <QPushButton>

#include "demo/demo_cards.hpp"
#include "demo/demo_serial_facility.hpp"
#include "qt_support/event_loop.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/tcp_tab.hpp"
#endif

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget* window, const QDir& dir, const char* name) {
    settle(300);
    const QString path = dir.filePath(QString::fromUtf8(name));
    const bool ok = window->grab().save(path, "png");
    std::printf("%s %s\n", ok ? "saved" : "FAILED", path.toLocal8Bit().constData());
    return ok;
}

#ifdef VELMORA_SCREENSHOT_DEMO_RUN
// Both sequences at pause 0 for a few seconds on the demo's cards, with card 2 answering 12 ms
// late, a few lost replies of card 3 and a TCP card that drops every 25th request; then a
// stop and the Resultados page.
bool save_results_after_demo_run(const QDir& dir) {
    velmora::DemoCards cards;
    velmora::RtuCardFaults late;
    late.reply_delay_s = 0.012;
    cards.bus.set_card_faults(2, late);
    cards.tcp.set_drop_every(25);
    int requests = 0;
    cards.bus.set_on_request([&] {
        if (++requests % 40 == 0) cards.bus.drop_next_replies(1);
    });
    velmora::PosixSerialFacility real_ports;
    velmora::DemoSerialFacility facility(real_ports, cards.bus.slave_path());
    auto* root = new QWidget;
    velmora::QtDialogs dialogs(root);
    bool ok = false;
    {
        velmora::ModbusRelayApp app(root, facility, dialogs);
        cards.fill_window(app);
        app.rtu().pause_var.set("0");
        app.tcp().tcp_pause_var.set("0");
        root->resize(1280, 860);
        root->show();
        app.rtu().play_button->click();
        app.tcp().tcp_play_button->click();
        velmora::run_loop_until([] { return false; }, 6.0);
        app.rtu().stop_button->click();
        app.tcp().tcp_stop_button->click();
        velmora::run_loop_until([&] { return !app.sequence_running && !app.tcp_sequence_running; }, 15.0);
        app.notebook->setCurrentIndex(2);
        app.diagnostics().diagnostics_notebook->setCurrentIndex(0);
        ok = save(root, dir, "resultados.png");
        // The window goes before the cards; no job is left running.
        velmora::run_loop_until([&] { return !app.any_job_running(); }, 5.0);
    }
    delete root;
    return ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    auto* root = new QWidget;
    velmora::PosixSerialFacility facility;
    velmora::QtDialogs dialogs(root);
    velmora::ModbusRelayApp app(root, facility, dialogs);
    root->show();
    bool ok = save(root, dir, "rtu-tab.png");
    app.notebook->setCurrentIndex(1);
    ok = save(root, dir, "tcp-tab.png") && ok;
    app.notebook->setCurrentIndex(0);
    for (int i = 1; i < velmora::CARD_COUNT; ++i) app.rtu().add_rtu_card(false);
    ok = save(root, dir, "rtu-tab-31-cards.png") && ok;
    delete root;
#ifdef VELMORA_SCREENSHOT_DEMO_RUN
    ok = save_results_after_demo_run(dir) && ok;
#endif
    return ok ? 0 : 1;
}
