// Saves a PNG of the "Trafico" page while both relay sequences run on the demo's virtual cards,
// with the RS-485 adapter's echo, a little line noise and another card's frame on the bus, so
// the picture shows what the page makes of them.
// Usage: velmora-traffic-screenshot [output-dir]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

#include "app/modbus_relay_app.hpp"
#include "app/qt_dialogs.hpp"
#include "demo/demo_cards.hpp"
#include "demo/demo_serial_facility.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"
#include "ui/traffic_page.hpp"

namespace {

void run_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    velmora::DemoCards cards;
    cards.bus.set_echo(true);
    cards.bus.set_stray_bytes(2);
    cards.bus.set_foreign_frame(true);
    velmora::PosixSerialFacility real_ports;
    velmora::DemoSerialFacility facility(real_ports, cards.bus.slave_path());
    auto* root = new QWidget;
    velmora::QtDialogs dialogs(root);
    int rc = 1;
    {
        velmora::ModbusRelayApp app(root, facility, dialogs);
        cards.fill_window(app);
        root->resize(1280, 860);
        root->show();
        app.rtu().pause_var.set(QStringLiteral("150"));
        app.tcp().tcp_pause_var.set(QStringLiteral("400"));
        app.start_sequence();
        app.start_tcp_sequence();
        app.notebook->setCurrentIndex(2);
        QTabWidget* inner = app.diagnostics().diagnostics_notebook;
        inner->setCurrentWidget(app.traffic_page);
        // The port's 2 s settle, then a few seconds of both sequences.
        run_for(5000);
        const QString path = dir.filePath(QStringLiteral("trafico-tab.png"));
        const bool ok = root->grab().save(path, "png");
        std::printf("%s %s\n", ok ? "saved" : "FAILED", path.toLocal8Bit().constData());
        app.stop_sequence();
        app.stop_tcp_sequence();
        QElapsedTimer timer;
        timer.start();
        while (app.any_job_running() && timer.elapsed() < 5000) run_for(50);
        rc = ok ? 0 : 1;
    }
    delete root;
    return rc;
}
