/*
 * Starts the program: builds the root window and the application object on the system serial
 * facility and Qt dialogs, queues the dependency warning, then runs the event loop.
 */
#include <QApplication>
#include <QWidget>

#include "app/modbus_relay_app.hpp"
#include "app/qt_dialogs.hpp"
#include "rtu/system_serial.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    auto* root = new QWidget;
    const auto facility = velmora::make_system_serial_facility();
    velmora::QtDialogs dialogs(root);
    velmora::ModbusRelayApp app(root, *facility, dialogs);
    app.schedule_dependency_warning();
    root->show();
    return application.exec();
}
