// Saves PNG pictures of the window under a (virtual) display, for people who want to look
// at it without running the tool: the RTU tab, the TCP tab, the RTU tab with 31 rows, the
// Resultados page after a short run of both sequences on the demo's virtual cards, and the
// "Buscar tarjetas" page after a search of the demo's virtual bus.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

#include "app/modbus_relay_app.hpp"
#include "app/qt_dialogs.hpp"
#include "demo/demo_cards.hpp"
#include "demo/demo_serial_facility.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/rtu_tab.hpp"

#include <QPushButton>

#include "qt_support/event_loop.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/tcp_tab.hpp"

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

// Shows the Diagnostico tab at its page captioned `caption`.
void show_diagnostics_page(velmora::ModbusRelayApp& app, const QString& caption) {
    app.notebook->setCurrentIndex(2);
    QTabWidget* inner = app.diagnostics().diagnostics_notebook;
    for (int i = 0; i < inner->count(); ++i)
        if (inner->tabText(i) == caption) inner->setCurrentIndex(i);
}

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
        show_diagnostics_page(app, "Resultados");
        ok = save(root, dir, "resultados.png");
        // The window goes before the cards; no job is left running.
        velmora::run_loop_until([&] { return !app.any_job_running(); }, 5.0);
    }
    delete root;
    return ok;
}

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
    ok = save_results_after_demo_run(dir) && ok;

    // A window of its own on the demo's bus (cards 1, 2 and 3 at 9600, wire time), so that
    // the pictures above keep the machine's own port list.
    {
        velmora::DemoCards cards;
        velmora::DemoSerialFacility demo_facility(facility, cards.bus.slave_path());
        auto* scan_root = new QWidget;
        velmora::QtDialogs scan_dialogs(scan_root);
        velmora::ModbusRelayApp scan_app(scan_root, demo_facility, scan_dialogs);
        cards.fill_window(scan_app);
        scan_root->show();
        show_diagnostics_page(scan_app, "Buscar tarjetas");
        scan_app.start_scan();
        QElapsedTimer waited;
        waited.start();
        while ((scan_app.scan_running || !scan_app.events.size() != 0) && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ok = !scan_app.scan_running && save(scan_root, dir, "diagnostico-buscar-tarjetas.png") && ok;
        delete scan_root;
    }
    return ok ? 0 : 1;
}
