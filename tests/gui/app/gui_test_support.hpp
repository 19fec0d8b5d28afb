/*
 * Test doubles and a fixture that run the relay application's real window with no serial hardware
 * and no blocking dialogs. RecordingDialogs stores each dialog call as a string and answers
 * questions with a preset value; FakeFacility by default lists COM3 and opens FakePort objects
 * that read nothing, keep every written frame under a lock and remember being closed. AppFixture
 * builds and shows a window over these doubles with instant sleeps, and wait_until spins the Qt
 * event loop so pump timers, posted events and deferred deletes run while a test waits for a
 * condition.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs.hpp"
#include "app/modbus_relay_app.hpp"
#include "rtu/serial_port.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"

namespace velmora::test {

// Dialogs that never block: each call is recorded as "kind|title|text".
class RecordingDialogs : public Dialogs {
public:
    void error(const QString& title, const QString& text) override { record("error", title, text); }
    void info(const QString& title, const QString& text) override { record("info", title, text); }
    void warning(const QString& title, const QString& text) override { record("warning", title, text); }
    bool ask_yes_no(const QString& title, const QString& text) override {
        record("question", title, text);
        // Returns the preset answer, so a test sets answer to false to make the app take its No
        // path.
        return answer;
    }
    std::vector<std::string> calls;
    bool answer = true;

private:
    void record(const char* kind, const QString& title, const QString& text) {
        // Gives strings such as "error|Pausa|La pausa debe ser un numero entero.", which tests
        // compare whole.
        calls.push_back(std::string(kind) + "|" + title.toStdString() + "|" + text.toStdString());
    }
};

// A port that only remembers whether it was closed; the window never does I/O on it.
class FakePort : public SerialPort {
public:
    explicit FakePort(std::string name, int baud) : name_(std::move(name)), baud_(baud) {}
    std::size_t in_waiting() override { return 0; }
    std::vector<std::uint8_t> read(std::size_t) override { return {}; }
    void write(std::span<const std::uint8_t> bytes) override {
        // A job thread may write while the test reads written on the GUI thread, so both sides
        // take written_lock.
        std::lock_guard<std::mutex> lock(written_lock);
        written.emplace_back(bytes.begin(), bytes.end());
    }
    void drain() override {}
    void reset_input_buffer() override {}
    void reset_output_buffer() override {}
    int baudrate() const override { return baud_; }
    void set_baudrate(int baud) override { baud_ = baud; }
    bool is_open() const override { return !closed; }
    std::string name() const override { return name_; }
    void close() override { closed = true; }
    // closed is atomic so it can be set and read from different threads without the lock.
    std::atomic<bool> closed{false};
    std::mutex written_lock;
    std::vector<std::vector<std::uint8_t>> written;  // every frame the tool sent, in order

private:
    std::string name_;
    int baud_;
};

class FakeFacility : public SerialFacility {
public:
    bool available() const override { return usable; }
    std::vector<std::string> list_ports() override { return ports; }
    std::unique_ptr<SerialPort> open(const std::string& device, int baud) override {
        auto port = std::make_unique<FakePort>(device, baud);
        // last_opened is a plain pointer to the newest port; it is usable only while something
        // still owns that port.
        last_opened = port.get();
        return port;
    }
    bool usable = true;
    std::vector<std::string> ports = {"COM3"};
    FakePort* last_opened = nullptr;
};

// Runs the event loop until `done` holds or `seconds` have passed; returns `done()`.
inline bool wait_until(const std::function<bool()>& done, double seconds = 5.0) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // seconds is compared in milliseconds: the default 5.0 gives up after 5000 ms.
        if (timer.elapsed() > seconds * 1000) return false;
        // Each pass processes events for at most 10 ms, letting timers, posted events and deferred
        // deletes run before done is checked again.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// One shown window with its application object, on fake serial support.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override { make_app(); }
    void make_app() {
        root = new QWidget;
        // Job and serial pauses return at once, so tests never wait out real delays.
        hooks.serial_sleep = [](double) {};
        hooks.job_sleep = [](double) {};
        app = std::make_unique<ModbusRelayApp>(root, facility, dialogs, hooks);
        root->show();
    }
    void TearDown() override {
        // The app goes first, while the window it was built on still exists.
        app.reset();
        // root is a QPointer, so if the window already deleted itself, as after a close, data() is
        // null and the delete does nothing.
        delete root.data();
    }
    RtuTab& rtu() { return app->rtu(); }
    TcpTab& tcp() { return app->tcp(); }
    template <class W>
    W* find(const char* name) {
        // findChild searches all descendants by object name; a missing widget fails the test and
        // prints the name it looked for.
        W* widget = root->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    FakeFacility facility;
    RecordingDialogs dialogs;
    AppHooks hooks;  // sleeps are always made instant; the rest a test may set before make_app
    QPointer<QWidget> root;
    std::unique_ptr<ModbusRelayApp> app;
};

}  // namespace velmora::test
