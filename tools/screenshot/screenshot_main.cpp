// Saves PNG pictures of the window under a (virtual) display, for people who want to look
// at it without running the tool: the RTU tab, the TCP tab, the RTU tab with 31 rows, and the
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
        scan_app.notebook->setCurrentIndex(2);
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
