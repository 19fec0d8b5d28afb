// Saves PNG pictures of the window under a (virtual) display, for people who want to look
// at it without running the tool: the RTU tab, the TCP tab, and the RTU tab with 31 rows.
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
    return ok ? 0 : 1;
}
