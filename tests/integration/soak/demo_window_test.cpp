/*
 * Runs the demo window of ModbusRelayApp end to end: DemoCards supplies a virtual RTU bus and a
 * TCP card, and DemoSerialFacility lists the bus's slave path alongside the real POSIX ports. The
 * fixture builds the facility before the app that is given it, fills the window, and on teardown
 * resets the app before deleting the root widget it was built on. NoDialogs turns any dialog into
 * a test failure, so a run that would prompt the user fails instead of waiting. The tests check
 * the filled-in settings, then press both play buttons, spin the event loop until the counters
 * grow, compare them with the cards' own counts, and stop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.hpp"
#include "app/modbus_relay_app.hpp"
#include "demo/demo_cards.hpp"
#include "demo/demo_serial_facility.hpp"
#include "qt_support/event_loop.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"

namespace velmora {
namespace {

// Each method reports the title and text as a failure, so any dialog the window opens fails the
// test.
class NoDialogs : public Dialogs {
public:
    void error(const QString& title, const QString& text) override { shown(title, text); }
    void info(const QString& title, const QString& text) override { shown(title, text); }
    void warning(const QString& title, const QString& text) override { shown(title, text); }
    bool ask_yes_no(const QString& title, const QString& text) override {
        shown(title, text);
        // A question is always answered no, so a prompt can never confirm an action on its own.
        return false;
    }

private:
    static void shown(const QString& title, const QString& text) {
        ADD_FAILURE() << "dialog " << title.toStdString() << ": " << text.toStdString();
    }
};

// Reads a bound counter's value as an integer, for the loop conditions below.
int shown(const BoundText& value) { return value.value().toInt(); }

// The demo's own setup: the virtual bus listed first, three card rows, the TCP card's address.
class DemoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The bus's slave path is given so that the facility can list it ahead of the real ports,
        // as the first test checks.
        facility = std::make_unique<DemoSerialFacility>(real_ports, cards.bus.slave_path());
        root = new QWidget;
        app = std::make_unique<ModbusRelayApp>(root, *facility, dialogs);
        cards.fill_window(*app);
        root->show();
    }
    void TearDown() override {
        // The app goes first, while the root widget it was built on still exists.
        app.reset();
        delete root;
    }

    // Members are destroyed in reverse order, so cards and real_ports outlast facility and app,
    // which were built from them.
    DemoCards cards;
    PosixSerialFacility real_ports;
    std::unique_ptr<DemoSerialFacility> facility;
    NoDialogs dialogs;
    QWidget* root = nullptr;
    std::unique_ptr<ModbusRelayApp> app;
};

TEST_F(DemoWindow, ListsTheVirtualBusFirstAndFillsCardsAndTcpAddress) {
    const std::vector<std::string> ports = facility->list_ports();
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.front(), cards.bus.slave_path());
    RtuTab& rtu = app->rtu();
    EXPECT_EQ(rtu.port_var.text(), cards.bus.slave_path());
    EXPECT_EQ(rtu.port_combo->currentText().toStdString(), cards.bus.slave_path());
    EXPECT_EQ(rtu.baud_var.text(), "9600");
    EXPECT_EQ(rtu.visible_card_count, 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(rtu.card_id_vars[row].text(), std::to_string(row + 1));
        EXPECT_TRUE(rtu.card_enabled_vars[row].value());
    }
    EXPECT_EQ(app->tcp().tcp_host_var.text(), "127.0.0.1");
    // The TCP card listens on a port chosen when it starts, so the expected value comes from the
    // card.
    EXPECT_EQ(app->tcp().tcp_port_var.text(), std::to_string(cards.tcp.port()));
}

TEST_F(DemoWindow, BothPlayButtonsRunTheirSequenceOnTheVirtualCardsAndStopLeavesRelaysOff) {
    RtuTab& rtu = app->rtu();
    TcpTab& tcp = app->tcp();
    rtu.play_button->click();
    tcp.tcp_play_button->click();
    // Clicking starts both sequences at once; the flags are set before any event loop runs.
    ASSERT_TRUE(app->sequence_running);
    ASSERT_TRUE(app->tcp_sequence_running);

    // The counters the window shows grow on both tabs, and the cards applied those writes.
    EXPECT_TRUE(run_loop_until([&] { return shown(rtu.requests_var) >= 6 && shown(tcp.tcp_requests_var) >= 6; }, 60.0))
        << "RTU " << rtu.requests_var.text() << ", TCP " << tcp.tcp_requests_var.text();
    // The RTU writes are spread over the three cards, so the card totals are summed before
    // comparing with the counter threshold of 6.
    std::uint64_t rtu_writes = 0;
    for (const RtuCardState& card : cards.bus.cards()) rtu_writes += card.writes;
    EXPECT_GE(rtu_writes, 6u);
    EXPECT_GE(cards.tcp.state().writes, 6u);

    rtu.stop_button->click();
    tcp.tcp_stop_button->click();
    // Stopping is not immediate; the flags clear only once each sequence has ended, within 20 s
    // here.
    ASSERT_TRUE(run_loop_until([&] { return !app->sequence_running && !app->tcp_sequence_running; }, 20.0));
    EXPECT_EQ(rtu.errors_var.text(), "0");
    EXPECT_EQ(tcp.tcp_errors_var.text(), "0");
    // After the stop, every relay on each card and on the TCP card must be off.
    for (const RtuCardState& card : cards.bus.cards()) EXPECT_EQ(card.coils, 0) << "card " << card.id;
    EXPECT_EQ(cards.tcp.state().coils, 0);
}

}  // namespace
}  // namespace velmora
