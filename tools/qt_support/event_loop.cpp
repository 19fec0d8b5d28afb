/*
 * Helpers for the test tools: waiting on a condition while Qt events keep running, and reading
 * memory figures of the current process.
 */
#include "qt_support/event_loop.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <fstream>
#include <string>

namespace velmora {

bool run_loop_until(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // On timeout `done()` is checked once more, so a condition met during the last wait still
        // counts.
        if (clock.elapsed() > seconds * 1000.0) return done();
        QEventLoop loop;
        // The nested loop quits after 20 ms, so `done` is polled about every 20 ms while events
        // are still delivered.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

long proc_status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        // `stol` skips leading spaces and stops at " kB", so "VmRSS:   51234 kB" gives 51234.
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

}  // namespace velmora
