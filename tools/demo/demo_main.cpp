// The window on virtual cards, for trying the tool without hardware: an RS-485 bus of three
// cards on a pseudo-terminal and a Modbus TCP card on loopback, both inside this process.
#include <QApplication>
#include <QWidget>

#include "app/modbus_relay_app.hpp"
#include "app/qt_dialogs.hpp"
#include "demo/demo_cards.hpp"
#include "demo/demo_serial_facility.hpp"
#include "rtu/posix_serial.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Declared first so that the cards outlive the window and its jobs.
    velmora::DemoCards cards;
    velmora::PosixSerialFacility real_ports;
    velmora::DemoSerialFacility facility(real_ports, cards.bus.slave_path());
    auto* root = new QWidget;
    velmora::QtDialogs dialogs(root);
    velmora::ModbusRelayApp app(root, facility, dialogs);
    cards.fill_window(app);
    root->setWindowTitle(root->windowTitle() + QStringLiteral(" (demo: tarjetas virtuales)"));
    root->show();
    return application.exec();
}
