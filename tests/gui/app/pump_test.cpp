/*
 * Tests the application's event pump and job control through a real window: jobs and tests post
 * events to app->events, and each _process_events run, or the app's own timer, drains the queue
 * into the tabs' bound texts, buttons, progress bars and log panes. The tests check each event
 * kind's effect, that one run applying a whole batch leaves the window as one run per event would,
 * the log panes' 500/100 cut and LogBatch, the dialogs of failed validation and busy jobs, the
 * frames manual commands send, and how a close request waits for running jobs before the window
 * goes. Table-driven tests rebuild the app for each row with TearDown and make_app, so rows share
 * no state.
 */
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include "app/service_results.hpp"
#include "common/job_thread.hpp"
#include "gui_test_support.hpp"
#include "ui/scan_page.hpp"
#include "unit/tcp/scripted_server.hpp"
#include "widgets/log_pane.hpp"

namespace velmora::test {
namespace {

using PumpTest = AppFixture;
using velmora::test::hex_bytes;
using velmora::test::ScriptedReply;
using velmora::test::ScriptedServer;

// Each entry ends in a line break, so the text ends with an empty last line that split returns as
// a final empty string; it is dropped, and an empty pane gives an empty list.
QStringList log_lines(QPlainTextEdit* pane) {
    QStringList lines = pane->toPlainText().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// Text of the newest log entry without its "[HH:MM:SS] " stamp.
std::string last_entry(QPlainTextEdit* pane) {
    const QStringList lines = log_lines(pane);
    // A readable sentinel instead of reading past an empty list, so the failing comparison shows
    // what was found.
    if (lines.isEmpty()) return "<empty>";
    const QString& line = lines.back();
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ").match(line).hasMatch()) << line.toStdString();
    // The stamp "[HH:MM:SS] " is 11 characters: two brackets, eight of time and a space.
    return line.mid(11).toStdString();
}

// One row per event kind: prepare, null when not needed, puts the app in the state the event acts
// on; the event is posted and pumped once; check inspects the result.
struct EventRow {
    const char* name;
    std::function<void(ModbusRelayApp&)> prepare;
    Event event;
    std::function<void(ModbusRelayApp&)> check;
};

TEST_F(PumpTest, EachEventKindChangesExactlyWhatItShould) {
    const std::vector<EventRow> table = {
        {"relay", nullptr, ev::Relay{0, 5, 2, 3, 16},
         [](ModbusRelayApp& a) {
             // Card index 0 and bit 2 appear as "Tarjeta 1" and "K3" because the screen counts
             // both from one, while the ID 5 is shown as given.
             EXPECT_EQ(a.rtu().current_var.text(), "Tarjeta 1, ID 5: K3 (bit 2)");
             EXPECT_EQ(a.rtu().progress->maximum(), 16);
             // The progress takes its value and maximum straight from the event's last two fields,
             // 3 of 16.
             EXPECT_EQ(a.rtu().progress->value(), 3);
         }},
        {"mask", nullptr, ev::Mask{0, 0x05},
         [](ModbusRelayApp& a) {
             // 0x05 has bits 0 and 2 set, so the third relay button, index 2 or K3, reads ON, and
             // the mask label shows the byte as two hex digits.
             EXPECT_EQ(a.rtu().card_masks[0], 5);
             EXPECT_EQ(a.rtu().card_mask_vars[0].text(), "Mascara: 0x05");
             EXPECT_EQ(a.rtu().manual_buttons[0][2]->text().toStdString(), "ON");
         }},
        {"successful", nullptr, ev::Successful{7},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.rtu().requests_var.text(), "7"); }},
        {"cycles", nullptr, ev::Cycles{2},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().cycles_var.text(), "2");
             EXPECT_EQ(last_entry(a.rtu().log), "Ciclo global 2 completado.");
         }},
        {"errors", nullptr, ev::Errors{4}, [](ModbusRelayApp& a) { EXPECT_EQ(a.rtu().errors_var.text(), "4"); }},
        {"status", nullptr, ev::Status{"Conectado a COM3"},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.rtu().status_var.text(), "Conectado a COM3"); }},
        {"log", nullptr, ev::Log{"linea"}, [](ModbusRelayApp& a) { EXPECT_EQ(last_entry(a.rtu().log), "linea"); }},
        {"fatal", nullptr, ev::Fatal{"Fallo grave"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().status_var.text(), "Fallo grave");
             EXPECT_EQ(last_entry(a.rtu().log), "Fallo grave");
         }},
        {"sequence_finished clean",
         [](ModbusRelayApp& a) {
             a.sequence_running = true;
             // The controls are put into their running state first, so the check can see them
             // return to idle.
             a.rtu()._set_sequence_controls(true);
         },
         ev::SequenceFinished{false},
         [](ModbusRelayApp& a) {
             EXPECT_FALSE(a.sequence_running);
             EXPECT_EQ(a.rtu().current_var.text(), "Detenido");
             EXPECT_EQ(a.rtu().status_var.text(), "Secuencia detenida; puerto conectado");
             EXPECT_TRUE(a.rtu().play_button->isEnabled());
             EXPECT_FALSE(a.rtu().stop_button->isEnabled());
         }},
        {"sequence_finished after fatal",
         [](ModbusRelayApp& a) {
             a.sequence_running = true;
             a.rtu()._set_sequence_controls(true);
             // This Fatal sits ahead of SequenceFinished{true} in the queue, and the check expects
             // its text to stay in the status instead of the clean-stop message.
             a.events.post(ev::Fatal{"No se pudo preparar la tarjeta 1, ID 1."});
         },
         ev::SequenceFinished{true},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().status_var.text(), "No se pudo preparar la tarjeta 1, ID 1.");
             EXPECT_TRUE(a.rtu().play_button->isEnabled());
         }},
        {"manual_success", nullptr, ev::ManualSuccess{0, 9, 0x81},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().card_masks[0], 0x81);
             EXPECT_EQ(a.rtu().status_var.text(), "Tarjeta 1, ID 9: mascara 0x81 confirmada");
             // Status and log both show the confirmed mask as 0x81.
             EXPECT_EQ(last_entry(a.rtu().log), "Control manual tarjeta 1, ID 9: 0x81.");
         }},
        {"manual_error", nullptr, ev::ManualError{"Tarjeta 1, ID 1: sin respuesta"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().status_var.text(), "Tarjeta 1, ID 1: sin respuesta");
             EXPECT_EQ(last_entry(a.rtu().log), "Tarjeta 1, ID 1: sin respuesta");
         }},
        {"manual_finished", [](ModbusRelayApp& a) { a.rtu()._set_manual_controls(false); }, ev::ManualFinished{},
         [](ModbusRelayApp& a) { EXPECT_TRUE(a.rtu().all_off_buttons[0]->isEnabled()); }},
        {"baud_change_progress", nullptr, ev::BaudChangeProgress{"Velocidad actual confirmada"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().baud_change_status_var.text(), "Velocidad actual confirmada");
             EXPECT_EQ(a.rtu().status_var.text(), "Velocidad actual confirmada");
         }},
        {"baud_active", nullptr, ev::BaudActive{19200},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.rtu().baud_var.text(), "19200");
             // BaudActive updates both the bound baud text and the combo box's shown text.
             EXPECT_EQ(a.rtu().baud_combo->currentText().toStdString(), "19200");
             EXPECT_EQ(a.rtu().status_var.text(), "Puerto y bus operando a 19200 baudios; verificando tarjetas...");
         }},
        {"baud_change_success", nullptr, ev::BaudChangeSuccess{19200, {3, 7}},
         [](ModbusRelayApp& a) {
             // The IDs {3, 7} appear joined as "3, 7", and the same message goes to the baud
             // status, the main status and the log.
             const std::string message = "Confirmado: IDs 3, 7 guardaron y responden a 19200 baudios, 8E1.";
             EXPECT_EQ(a.rtu().baud_change_status_var.text(), message);
             EXPECT_EQ(a.rtu().status_var.text(), message);
             EXPECT_EQ(last_entry(a.rtu().log), message);
         }},
        {"baud_change_error", nullptr, ev::BaudChangeError{"sin respuesta"},
         [](ModbusRelayApp& a) {
             // On failure the baud status shows a fixed pointer to the log, while the status and
             // the log carry the cause.
             EXPECT_EQ(a.rtu().baud_change_status_var.text(), "No confirmado; revise el registro de eventos");
             EXPECT_EQ(a.rtu().status_var.text(), "Cambio de baud no confirmado: sin respuesta");
             EXPECT_EQ(last_entry(a.rtu().log), "Cambio de baud no confirmado: sin respuesta");
         }},
        {"baud_change_finished",
         [](ModbusRelayApp& a) {
             a.baud_change_running = true;
             a.rtu()._set_baud_change_controls(true);
         },
         ev::BaudChangeFinished{},
         [](ModbusRelayApp& a) {
             EXPECT_FALSE(a.baud_change_running);
             EXPECT_TRUE(a.rtu().play_button->isEnabled());
             EXPECT_TRUE(a.rtu().change_baud_button->isEnabled());
         }},
        {"tcp_relay", nullptr, ev::TcpRelay{4, 5, 8},
         [](ModbusRelayApp& a) {
             // The TCP tab names no card: bit 4 appears as K5 and the progress shows 5 of 8 from
             // the event's last two fields.
             EXPECT_EQ(a.tcp().tcp_current_var.text(), "K5 (bit 4)");
             EXPECT_EQ(a.tcp().tcp_progress->value(), 5);
             EXPECT_EQ(a.tcp().tcp_progress->maximum(), 8);
         }},
        {"tcp_mask", nullptr, ev::TcpMask{0x81},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.tcp().tcp_mask, 0x81);
             EXPECT_EQ(a.tcp().tcp_mask_var.text(), "Mascara: 0x81");
             // 0x81 sets bits 0 and 7, so the eighth button, index 7, reads ON.
             EXPECT_EQ(a.tcp().tcp_manual_buttons[7]->text().toStdString(), "ON");
         }},
        {"tcp_successful", nullptr, ev::TcpSuccessful{3},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.tcp().tcp_requests_var.text(), "3"); }},
        {"tcp_cycles", nullptr, ev::TcpCycles{1},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.tcp().tcp_cycles_var.text(), "1");
             EXPECT_EQ(last_entry(a.tcp().tcp_log), "Ciclo 1 completado.");
         }},
        {"tcp_errors", nullptr, ev::TcpErrors{2},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.tcp().tcp_errors_var.text(), "2"); }},
        {"tcp_health", nullptr, ev::TcpHealth{"OK"},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.tcp().tcp_health_var.text(), "OK"); }},
        {"tcp_status", nullptr, ev::TcpStatus{"Conectando"},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.tcp().tcp_status_var.text(), "Conectando"); }},
        {"tcp_log", nullptr, ev::TcpLog{"t"}, [](ModbusRelayApp& a) { EXPECT_EQ(last_entry(a.tcp().tcp_log), "t"); }},
        {"tcp_fatal", nullptr, ev::TcpFatal{"Sin conexion"},
         [](ModbusRelayApp& a) {
             // A fatal TCP event also marks health as failed, besides putting its text in the
             // status and the log.
             EXPECT_EQ(a.tcp().tcp_health_var.text(), "Falla o sin comunicacion");
             EXPECT_EQ(a.tcp().tcp_status_var.text(), "Sin conexion");
             EXPECT_EQ(last_entry(a.tcp().tcp_log), "Sin conexion");
         }},
        {"tcp_sequence_finished clean",
         [](ModbusRelayApp& a) {
             a.tcp_sequence_running = true;
             a.tcp()._set_tcp_sequence_controls(true);
         },
         ev::TcpSequenceFinished{false},
         [](ModbusRelayApp& a) {
             EXPECT_FALSE(a.tcp_sequence_running);
             EXPECT_EQ(a.tcp().tcp_current_var.text(), "Detenido");
             EXPECT_EQ(a.tcp().tcp_status_var.text(), "Secuencia detenida; comprobaciones finalizadas");
             EXPECT_TRUE(a.tcp().tcp_read_button->isEnabled());
         }},
        {"tcp_sequence_finished after fatal",
         [](ModbusRelayApp& a) {
             a.tcp_sequence_running = true;
             // The queued fatal text must still be the status once the finish after it has been
             // applied.
             a.events.post(ev::TcpFatal{"Caida"});
         },
         ev::TcpSequenceFinished{true}, [](ModbusRelayApp& a) { EXPECT_EQ(a.tcp().tcp_status_var.text(), "Caida"); }},
        {"tcp_manual_success", nullptr, ev::TcpManualSuccess{5, "Salud OK", "Estado leido"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.tcp().tcp_mask, 5);
             EXPECT_EQ(a.tcp().tcp_health_var.text(), "Salud OK");
             // Status and log phrase the same confirmed mask 5 differently, both as 0x05.
             EXPECT_EQ(a.tcp().tcp_status_var.text(), "Estado leido; mascara 0x05 confirmada");
             EXPECT_EQ(last_entry(a.tcp().tcp_log), "Estado leido; lectura confirmada 0x05.");
         }},
        {"tcp_manual_error", nullptr, ev::TcpManualError{"Rechazada"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.tcp().tcp_health_var.text(), "Falla o sin comunicacion");
             EXPECT_EQ(a.tcp().tcp_status_var.text(), "Rechazada");
         }},
        {"tcp_manual_finished", [](ModbusRelayApp& a) { a.tcp()._set_tcp_manual_controls(false); },
         ev::TcpManualFinished{}, [](ModbusRelayApp& a) { EXPECT_TRUE(a.tcp().tcp_all_off_button->isEnabled()); }},
        {"card_result", nullptr, ev::CardResult{{.card_index = 1, .slave_id = 6, .counts = {.confirmed = 4}}},
         [](ModbusRelayApp& a) {
             // Result rows are indexed by card_index, so row 1 holds slave 6 with four confirmed.
             EXPECT_EQ(a.results().rtu_table().row(1).slave_id, 6);
             EXPECT_EQ(a.results().rtu_table().row(1).counts.confirmed, 4);
         }},
        {"tcp_card_result", nullptr, ev::TcpCardResult{{.card_index = 0, .slave_id = 1, .counts = {.timeouts = 2}}},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.results().tcp_table().row(0).counts.timeouts, 2); }},
        {"scan_status", nullptr, ev::ScanStatus{"Buscando tarjetas a 9600 baudios..."},
         [](ModbusRelayApp& a) { EXPECT_EQ(a.scan().scan_status_var.text(), "Buscando tarjetas a 9600 baudios..."); }},
        {"scan_found", nullptr, ev::ScanFound{7, 19200, false, 4},
         [](ModbusRelayApp& a) {
             ASSERT_EQ(a.scan().found.size(), 1u);
             // The whole event is kept and compared field by field with the one posted, and it
             // adds one table row.
             EXPECT_EQ(a.scan().found[0], (ev::ScanFound{7, 19200, false, 4}));
             EXPECT_EQ(a.scan().scan_results_table->rowCount(), 1);
         }},
        {"scan_progress", nullptr, ev::ScanProgress{3, 10, 1, 2.2},
         [](ModbusRelayApp& a) {
             // Query 3 of 10 with 1 card found, and 2.2 s left shows as 3 s, so the remaining time
             // is rounded up.
             EXPECT_EQ(a.scan().scan_progress_var.text(),
                       "Consultas 3 de 10; tarjetas encontradas: 1; tiempo restante: 3 s");
         }},
        {"scan_finished",
         [](ModbusRelayApp& a) {
             a.scan_running = true;
             a.scan()._set_scan_controls(true);
         },
         ev::ScanFinished{},
         [](ModbusRelayApp& a) {
             EXPECT_FALSE(a.scan_running);
             EXPECT_TRUE(a.scan().scan_button->isEnabled());
         }},
        {"rescue_result", nullptr, ev::RescueResult{9600, {3}, {}},
         [](ModbusRelayApp& a) {
             // The answering IDs {3} appear as "IDs 3." in the status.
             EXPECT_EQ(a.scan().scan_status_var.text(), "Tarjetas movidas a 9600 baudios; responden: IDs 3.");
         }},
        {"rescue_error", nullptr, ev::RescueError{"sin respuesta"},
         [](ModbusRelayApp& a) {
             EXPECT_EQ(a.scan().scan_status_var.text(), "Mover al baud del bus no confirmado: sin respuesta");
         }},
        {"rescue_finished",
         [](ModbusRelayApp& a) {
             a.rescue_running = true;
             // Rescue shares the scan controls, so its end must enable the scan button again.
             a.scan()._set_scan_controls(true);
         },
         ev::RescueFinished{},
         [](ModbusRelayApp& a) {
             EXPECT_FALSE(a.rescue_running);
             EXPECT_TRUE(a.scan().scan_button->isEnabled());
         }},
    };
    // Kinds seen in the table, compared below with the whole EventKind range.
    std::set<EventKind> covered;
    for (const EventRow& row : table) {
        SCOPED_TRACE(row.name);
        covered.insert(row.event.kind());
        // Each row starts from a fresh window, so no earlier row's events or settings reach its
        // check; the first row also replaces the app made by SetUp.
        TearDown();
        make_app();
        if (row.prepare) row.prepare(*app);
        app->events.post(row.event);
        // Runs the pump once directly instead of waiting for its timer, so the check sees exactly
        // one run.
        app->_process_events();
        // One run must drain the whole queue, including anything prepare posted.
        EXPECT_EQ(app->events.size(), 0u);
        row.check(*app);
    }
    // Every kind has its row, so each reaches the tab (or the application object) it belongs to.
    for (std::size_t k = 0; k < EVENT_KIND_COUNT; ++k) {
        // A kind added to EventKind without a row here fails by name, which keeps the table
        // complete.
        EXPECT_TRUE(covered.count(static_cast<EventKind>(k))) << event_kind_name(static_cast<EventKind>(k));
    }
}

TEST_F(PumpTest, OneRunAppliesEverythingQueuedInOrder) {
    app->events.post(ev::Successful{5});
    app->events.post(ev::Successful{6});
    app->_process_events();
    // Both events are applied in one run, in posting order, so the later count 6 remains.
    EXPECT_EQ(rtu().requests_var.text(), "6");

    app->events.post(ev::Status{"antes"});
    app->events.post(ev::Errors{9});
    app->_process_events();
    // Different kinds in one run each reach their own field.
    EXPECT_EQ(rtu().status_var.text(), "antes");
    EXPECT_EQ(rtu().errors_var.text(), "9");
    EXPECT_EQ(app->events.size(), 0u);
}

// Everything the user can see of the window after a pump run, with the log panes' time stamps
// taken out (they are the moment of the append).
std::vector<std::string> window_state(ModbusRelayApp& a, QWidget* window) {
    // Strings let two windows be compared with one ASSERT_EQ that prints the differing entry; the
    // order comes from findChildren, which lists the children of two windows built by the same
    // steps alike.
    std::vector<std::string> state;
    // MultilineOption makes ^ match at each line start, so every entry's stamp goes, not only the
    // first; continuation lines have no stamp and stay whole.
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\] ", QRegularExpression::MultilineOption);
    for (const QLabel* label : window->findChildren<QLabel*>())
        state.push_back("label " + label->objectName().toStdString() + "=" + label->text().toStdString());
    // A relay button's own style sheet is part of its look, so a repaint that went differently
    // shows up here.
    for (const QPushButton* button : window->findChildren<QPushButton*>())
        state.push_back("button " + button->objectName().toStdString() + "=" + button->text().toStdString() +
                        (button->isEnabled() ? " enabled " : " disabled ") + button->styleSheet().toStdString());
    for (const QProgressBar* bar : window->findChildren<QProgressBar*>())
        state.push_back("progress " + bar->objectName().toStdString() + "=" + std::to_string(bar->value()) + "/" +
                        std::to_string(bar->maximum()));
    for (const QPlainTextEdit* pane : window->findChildren<QPlainTextEdit*>())
        state.push_back("pane " + pane->objectName().toStdString() + "=" +
                        pane->toPlainText().replace(stamp, QString()).toStdString());
    RtuTab& r = a.rtu();
    TcpTab& t = a.tcp();
    for (const BoundText* var :
         {&r.current_var, &r.requests_var, &r.cycles_var, &r.errors_var, &r.status_var, &r.baud_change_status_var,
          &r.baud_var, &t.tcp_current_var, &t.tcp_requests_var, &t.tcp_cycles_var, &t.tcp_errors_var, &t.tcp_health_var,
          &t.tcp_status_var, &t.tcp_mask_var})
        state.push_back("var " + var->text());
    // Masks are compared for every card row, including rows that are not shown.
    for (int card = 0; card < CARD_COUNT; ++card)
        state.push_back("card " + std::to_string(r.card_masks[card]) + " " + r.card_mask_vars[card].text());
    state.push_back("tcp_mask " + std::to_string(t.tcp_mask));
    // The three running flags form one string, "running 101" when the sequence and the TCP
    // sequence run but no baud change.
    state.push_back(std::string("running ") + (a.sequence_running ? "1" : "0") + (a.baud_change_running ? "1" : "0") +
                    (a.tcp_sequence_running ? "1" : "0"));
    return state;
}

// What the two relay sequences and the manual commands post, mixed with masks for rows outside
// the table (which set nothing) and events for rows that are not shown.
std::vector<Event> random_events(std::mt19937& rng, int count) {
    // pick(n) draws uniformly from 0 to n - 1.
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        // Cards 0 to 4 lie within the table, and relay events give them slave ID card + 1.
        const int card = pick(5);
        const int bit = pick(8);
        // total is one, two or three times RELAY_COUNT and serves as the progress maximum of a
        // relay event.
        const int total = (pick(3) + 1) * RELAY_COUNT;
        // value, from 0 to 999, feeds the counter events.
        const int value = pick(1000);
        // Some texts span two lines: the log cut counts lines, not entries.
        const std::string text = "texto " + std::to_string(pick(4)) + (pick(5) == 0 ? "\nsegunda linea" : "");
        // pick(22) gives 0 to 21; cases 0 to 20 take one value each, and only 21 reaches the
        // default.
        switch (pick(22)) {
            case 0:
                // The position pick(total) + 1 lies between 1 and total.
                events.push_back(ev::Relay{card, card + 1, bit, pick(total) + 1, total});
                break;
            case 1:
                events.push_back(ev::Mask{card, pick(256)});
                break;
            case 2:
                events.push_back(ev::Successful{value});
                break;
            case 3:
                events.push_back(ev::Errors{value});
                break;
            case 4:
                events.push_back(ev::Status{text});
                break;
            case 5:
                events.push_back(ev::TcpRelay{bit, bit + 1, RELAY_COUNT});
                break;
            case 6:
                events.push_back(ev::TcpMask{pick(256)});
                break;
            case 7:
                events.push_back(ev::TcpSuccessful{value});
                break;
            case 8:
                events.push_back(ev::TcpErrors{value});
                break;
            case 9:
                events.push_back(ev::TcpHealth{text});
                break;
            case 10:
                events.push_back(ev::TcpStatus{text});
                break;
            case 11:
                events.push_back(ev::Cycles{value});
                break;
            case 12:
                events.push_back(ev::TcpCycles{value});
                break;
            case 13:
                // Log, Fatal, finished and error cases pick the RTU or the TCP variant with equal
                // odds.
                events.push_back(pick(2) ? Event(ev::Log{text}) : Event(ev::TcpLog{text}));
                break;
            case 14:
                events.push_back(pick(2) ? Event(ev::Fatal{text}) : Event(ev::TcpFatal{text}));
                break;
            case 15:
                // A random flag covers both the clean end and the end after a fatal event.
                events.push_back(ev::SequenceFinished{pick(2) == 1});
                break;
            case 16:
                events.push_back(ev::TcpSequenceFinished{pick(2) == 1});
                break;
            case 17:
                events.push_back(ev::ManualSuccess{card, card + 1, pick(256)});
                break;
            case 18:
                events.push_back(ev::TcpManualSuccess{pick(256), text, "Estado leido"});
                break;
            case 19:
                events.push_back(pick(2) ? Event(ev::ManualFinished{}) : Event(ev::TcpManualFinished{}));
                break;
            case 20:
                events.push_back(pick(2) ? Event(ev::ManualError{text}) : Event(ev::TcpManualError{text}));
                break;
            default:
                // A mask for a row outside the table sets nothing, so it may not stand in for
                // an earlier mask.
                events.push_back(ev::Mask{CARD_COUNT + card, pick(256)});
                break;
        }
    }
    return events;
}

TEST_F(PumpTest, ABatchEndsInTheSameWindowAsAppliedOneEventPerRun) {
    // other receives each batch in a single pump run while app gets one run per event, and the two
    // windows must end equal.
    QWidget* other_root = new QWidget;
    auto other = std::make_unique<ModbusRelayApp>(other_root, facility, dialogs, AppHooks{});
    other_root->show();
    for (ModbusRelayApp* a : {app.get(), other.get()}) {
        while (a->rtu().visible_card_count < 3) a->rtu().add_rtu_card();
        // Both windows show three cards and have both running flags set, so finished events find a
        // running state to end in each.
        a->sequence_running = a->tcp_sequence_running = true;
    }
    // The windows must match before any event, or a later difference would say nothing about
    // batching.
    ASSERT_EQ(window_state(*app, root), window_state(*other, other_root));
    // A fixed seed makes every run of the test post the same batches.
    std::mt19937 rng(20240611);
    // Rounds of growing batches; the log panes pass their 500-line cut on the way.
    for (int round = 0; round < 24; ++round) {
        // Rounds 0 to 5 post 8, 12, up to 28 events; later rounds post 400 + 40 * round, 640 in
        // round 6 and 1320 in round 23, so one batch can cross the log cut within a single run.
        const std::vector<Event> batch = random_events(rng, round < 6 ? 8 + round * 4 : 400 + round * 40);
        for (const Event& event : batch) {
            app->events.post(event);
            // Pumping after every post applies each event in a run of its own.
            app->_process_events();
        }
        for (const Event& event : batch) other->events.post(event);
        // One run applies the whole batch.
        other->_process_events();
        ASSERT_EQ(other->events.size(), 0u);
        ASSERT_EQ(window_state(*app, root), window_state(*other, other_root)) << "round " << round;
    }
    // A pane that has been cut holds between 400 and 499 lines, so both panes must end at 400 or
    // more.
    EXPECT_GE(log_lines(tcp().tcp_log).size(), 400);
    EXPECT_GE(log_lines(rtu().log).size(), 400);
    // The app is destroyed before its window, as TearDown does for the fixture's own.
    other.reset();
    delete other_root;
}

TEST_F(PumpTest, EventsPostedWhileARunAppliesItsBatchWaitForTheNextRun) {
    QWidget* timed_root = new QWidget;
    ModbusRelayApp* timed = nullptr;
    AppHooks hooks;
    // The hook is called while a run applies its batch; it posts a new event into the same queue,
    // as a job thread could at that moment.
    hooks.pump_run_timed = [&timed](double) {
        if (timed) timed->events.post(ev::TcpSuccessful{99});
    };
    auto owner = std::make_unique<ModbusRelayApp>(timed_root, facility, dialogs, hooks);
    // Until timed is set the hook posts nothing.
    timed = owner.get();
    timed->events.post(ev::TcpSuccessful{1});
    timed->_process_events();
    EXPECT_EQ(timed->tcp().tcp_requests_var.text(), "1");
    // The 99 posted during the run is still queued afterwards: a run applies only what was queued
    // when it began.
    EXPECT_EQ(timed->events.size(), 1u);
    // Cleared so the second run's hook posts nothing and the queue can empty.
    timed = nullptr;
    owner->_process_events();
    EXPECT_EQ(owner->tcp().tcp_requests_var.text(), "99");
    EXPECT_EQ(owner->events.size(), 0u);
    owner.reset();
    delete timed_root;
}

TEST_F(PumpTest, TheTimerDrainsTheQueueWithoutBeingCalled) {
    app->events.post(ev::TcpSuccessful{12});
    // No _process_events call here: only the event loop spun by wait_until lets the app's pump
    // timer fire.
    EXPECT_TRUE(wait_until([&] { return tcp().tcp_requests_var.text() == "12"; }, 5.0));
}

TEST_F(PumpTest, ManualFinishedLeavesManualControlsDisabledWhileOtherRtuWorkRuns) {
    // Once with the sequence running and once with a baud change running; either way the finished
    // manual command must leave the manual and baud controls disabled.
    for (bool sequence : {true, false}) {
        app->sequence_running = sequence;
        app->baud_change_running = !sequence;
        rtu()._set_manual_controls(false);
        app->events.post(ev::ManualFinished{});
        app->_process_events();
        EXPECT_FALSE(rtu().manual_buttons[0][0]->isEnabled());
        EXPECT_FALSE(rtu().change_baud_button->isEnabled());
    }
    app->tcp_sequence_running = true;
    tcp()._set_tcp_manual_controls(false);
    app->events.post(ev::TcpManualFinished{});
    app->_process_events();
    // On the TCP tab a running sequence likewise keeps the read button disabled after
    // TcpManualFinished.
    EXPECT_FALSE(tcp().tcp_read_button->isEnabled());
}

TEST_F(PumpTest, LogPaneCutsTheOldestHundredLinesAtFiveHundred) {
    // 499 entries stay below the 500-line cap, so nothing is cut yet.
    for (int i = 1; i <= 499; ++i) app->_append_log(QString::number(i));
    QStringList lines = log_lines(rtu().log);
    ASSERT_EQ(lines.size(), 499);
    EXPECT_TRUE(lines.front().endsWith("] 1"));
    // The 500th line reaches the cap: the 100 oldest go, leaving entries 101 to 500, 400 lines.
    app->_append_log("500");
    lines = log_lines(rtu().log);
    ASSERT_EQ(lines.size(), 400);
    EXPECT_TRUE(lines.front().endsWith("] 101"));
    EXPECT_TRUE(lines.back().endsWith("] 500"));
    EXPECT_TRUE(rtu().log->isReadOnly());

    // An entry with a line break inside counts two lines.
    for (int i = 1; i <= 498; ++i) app->_append_tcp_log(QString::number(i));
    // 498 lines plus this two-line entry make 500, so the cut leaves 400, and the last line is the
    // entry's second part, which has no stamp.
    app->_append_tcp_log("dos\nlineas");
    lines = log_lines(tcp().tcp_log);
    ASSERT_EQ(lines.size(), 400);
    EXPECT_TRUE(lines.front().endsWith("] 101"));
    EXPECT_EQ(lines.back().toStdString(), "lineas");
}

// The pump writes a run's entries in one edit; the pane must end as if each had been appended
// on its own, across the 500/100 cut, with entries of one to three lines and any batch size.
TEST_F(PumpTest, LogEntriesWrittenPerRunEndLikeOneAppendEach) {
    // The RTU pane is filled one entry at a time and the TCP pane through one LogBatch, with
    // identical texts and stamps.
    QPlainTextEdit* one_by_one = rtu().log;
    QPlainTextEdit* batched = tcp().tcp_log;
    LogBatch batch(batched);
    std::mt19937 rng(7);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int entry = 0;
    for (int run = 0; run < 40; ++run) {
        // Every tenth run adds nothing, exercising a flush with nothing pending; before run 20 a
        // run adds up to 30 entries, later up to 900, so one batch can cross the cut several
        // times.
        const int entries = run % 10 == 0 ? 0 : 1 + pick(run < 20 ? 30 : 900);
        for (int i = 0; i < entries; ++i, ++entry) {
            QString text = QString::number(entry);
            // One entry in six gets one or two extra lines, split by "\n" or "\r", both of which
            // start a new block.
            for (int extra = pick(6) == 0 ? 1 + pick(2) : 0; extra > 0; --extra) text += (pick(2) ? "\n+" : "\r+");
            // A fixed stamp keeps the two panes' texts comparable character by character.
            append_log_entry(one_by_one, text, "12:00:00");
            batch.append(text, "12:00:00");
        }
        batch.flush();
        ASSERT_EQ(batched->toPlainText(), one_by_one->toPlainText()) << "run " << run;
        // Block counts are compared as well as text, so both panes hold the same lines and not
        // only the same characters.
        ASSERT_EQ(batched->document()->blockCount(), one_by_one->document()->blockCount());
        // The document keeps one empty block after the last line break, so blockCount() - 1 is the
        // line count, which must stay under 500.
        ASSERT_LT(batched->document()->blockCount() - 1, 500);
    }
    EXPECT_GE(log_lines(batched).size(), 400);
    // Thousands of entries and many cuts later, neither way of appending has left an undo
    // history behind: a pane that kept one would grow for as long as a test runs.
    EXPECT_EQ(one_by_one->document()->availableUndoSteps(), 0);
    EXPECT_EQ(batched->document()->availableUndoSteps(), 0);
}

TEST_F(PumpTest, ClosingWithoutJobsClosesThePortAndDestroysTheWindow) {
    std::shared_ptr<SerialPort> port;
    {
        // _open_serial_locked expects serial_lock to be held, which the scoped guard provides.
        std::lock_guard<std::mutex> lock(app->shared->serial_lock);
        port = app->shared->_open_serial_locked("COM3", 9600);
    }
    ASSERT_TRUE(port);
    root->close();
    // close does not delete the window at once: it is still alive right after the call.
    EXPECT_TRUE(root);
    // The window is destroyed later from the event loop, and the QPointer turns null when it is.
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }, 5.0));
    // Letting the window go closes the open port and clears the shared pointer.
    EXPECT_FALSE(port->is_open());
    std::lock_guard<std::mutex> lock(app->shared->serial_lock);
    EXPECT_EQ(app->shared->serial_port, nullptr);
}

TEST_F(PumpTest, ClosingWaitsForARunningJobAndStillAppliesItsEvents) {
    ManualResetEvent release;
    app->tcp_sequence_running = true;
    // The job posts one count and then blocks on release, so the window must stay while it is
    // held.
    app->tcp_sequence_thread = JobThread::start([this, &release] {
        app->events.post(ev::TcpSuccessful{3});
        release.wait_for(30.0);
        app->events.post(ev::TcpSequenceFinished{false});
    });
    root->close();
    // The close request does not stop the pump: the job's first event still arrives.
    ASSERT_TRUE(wait_until([&] { return tcp().tcp_requests_var.text() == "3"; }));
    // Several pump periods later the window is still there.
    for (int i = 0; i < 4; ++i) {
        // Events keep being applied while the close waits on the job.
        app->events.post(ev::TcpErrors{i});
        ASSERT_TRUE(wait_until([&] { return tcp().tcp_errors_var.value() == QString::number(i); }));
    }
    EXPECT_FALSE(root.isNull());
    // Releasing lets the job post its finish, after which the pending close completes.
    release.set();
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }, 5.0));
    // The finish event was applied before the window went.
    EXPECT_FALSE(app->tcp_sequence_running);
}

// A close request during a relay sequence on a bus of 31 cards that never answer (the fake
// port hears nothing): every card is still sent its switch-off, and the window goes within 2 s.
TEST_F(PumpTest, CloseDuringASequenceOnThirtyOneSilentCardsLetsTheWindowGoWithinTwoSeconds) {
    // CARD_COUNT - 1 cards are added to the first one, filling the table.
    for (int i = 1; i < CARD_COUNT; ++i) rtu().add_rtu_card(false);
    for (int i = 0; i < CARD_COUNT; ++i) rtu().card_enabled_vars[i].set(true);
    // The switch-off option must be on by default, since every card is expected to receive a
    // switch-off.
    ASSERT_TRUE(rtu().turn_off_var.value());
    app->start_sequence();
    // If the start is refused, the first recorded dialog tells why.
    ASSERT_TRUE(app->sequence_running) << (dialogs.calls.empty() ? "" : dialogs.calls.front());
    // Close once the first switch-off has timed out, as a user would while the bus stays dead.
    // (at least one: a busy pump run may take two counts in one batch and show only the later)
    ASSERT_TRUE(wait_until([&] { return rtu().errors_var.value().toInt() >= 1; }, 10.0));
    // The job holds the port for its whole run and only reads this pointer; the copy keeps
    // the port alive after the closing window has let it go.
    const std::shared_ptr<SerialPort> held = app->shared->serial_port;
    ASSERT_NE(held, nullptr);
    // The window's port records the traffic around the fake one, which the copy keeps alive too.
    FakePort* port = facility.last_opened;
    ASSERT_NE(port, nullptr);
    std::size_t frames_before = 0;
    {
        std::lock_guard<std::mutex> lock(port->written_lock);
        // Only frames written from here on, during the close, count toward the switch-offs.
        frames_before = port->written.size();
    }
    QElapsedTimer timer;
    timer.start();
    root->close();
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }, 30.0));
    const double close_to_gone_s = static_cast<double>(timer.elapsed()) / 1000.0;
    std::printf("close request -> window gone, 31 silent cards: %.3f s\n", close_to_gone_s);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under sanitizers the limit is 2.5 times as long, 5 s.
    EXPECT_LT(close_to_gone_s, 2.0 * 2.5) << "with a margin for the sanitizer's slower exchanges";
#else
    EXPECT_LT(close_to_gone_s, 2.0);
#endif

    std::lock_guard<std::mutex> lock(port->written_lock);
    // Indexed by slave ID, 1 to CARD_COUNT; index 0 stays unused.
    std::vector<bool> switched_off(CARD_COUNT + 1, false);
    for (std::size_t i = frames_before; i < port->written.size(); ++i) {
        const auto& f = port->written[i];
        // A switch-off is a 10-byte write-multiple-coils frame, function 0x0F, whose mask byte at
        // index 7 is zero and whose ID byte at index 0 lies within 1 to CARD_COUNT.
        if (f.size() == 10 && f[1] == 0x0F && f[7] == 0 && f[0] >= 1 && f[0] <= CARD_COUNT) switched_off[f[0]] = true;
    }
    for (int id = 1; id <= CARD_COUNT; ++id) EXPECT_TRUE(switched_off[id]) << "no switch-off frame for ID " << id;
}

// The program's own event loop (QApplication::exec, quitting when its last window goes, as
// in main) returns once a close request has let the window go: at once without a job, and
// only after a running job has ended otherwise.
TEST_F(PumpTest, CloseRequestEndsTheApplicationEventLoop) {
    for (bool with_job : {false, true}) {
        SCOPED_TRACE(with_job ? "job running, then ending" : "no job");
        // Each pass starts from a fresh window.
        TearDown();
        make_app();
        ManualResetEvent release;
        bool window_kept_while_job_ran = false;
        if (with_job) {
            app->tcp_sequence_running = true;
            // The job waits for release and then posts its finish, which lets the closing window
            // go.
            app->tcp_sequence_thread = JobThread::start([this, &release] {
                release.wait_for(30.0);
                app->events.post(ev::TcpSequenceFinished{false});
            });
        }
        // Makes exec return when the last window goes, as in main; it is reset afterwards so
        // windows closing in other tests do not quit.
        QApplication::setQuitOnLastWindowClosed(true);
        bool deadline_hit = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            deadline_hit = true;
            // Exit code 1 marks a hang: exec returns at the 20 s deadline instead of blocking the
            // test run.
            QCoreApplication::exit(1);
        });
        deadline.start(20000);
        // The close is posted with zero delay so that it happens inside exec, as a user's close
        // would.
        QTimer::singleShot(0, root, [this] { root->close(); });
        QTimer release_later;
        if (with_job) {
            // Several pump periods after the request the held job still keeps the window.
            release_later.setSingleShot(true);
            QObject::connect(&release_later, &QTimer::timeout, [&] {
                // Records whether at this moment the window still exists, is visible and has
                // closing set, then lets the job end.
                window_kept_while_job_ran = !root.isNull() && root->isVisible() && app->closing;
                release.set();
            });
            release_later.start(300);
        }
        // exec returns 0 when the last window has gone.
        const int code = QApplication::exec();
        QApplication::setQuitOnLastWindowClosed(false);
        deadline.stop();
        EXPECT_FALSE(deadline_hit);
        EXPECT_EQ(code, 0);
        if (with_job) {
            EXPECT_TRUE(window_kept_while_job_ran);
            EXPECT_FALSE(app->tcp_sequence_running);
        }
        // Runs deferred deletions still pending after exec returned, so the window object is gone
        // before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
        // Setting release again changes nothing if it was set already, and frees a job still
        // waiting if the window went early.
        release.set();
        // Waits for the job thread to end before the next pass rebuilds the app.
        if (app->tcp_sequence_thread) {
            ASSERT_TRUE(app->tcp_sequence_thread->wait_for(5.0));
        }
    }
}

TEST_F(PumpTest, ValidationFailuresShowOneDialogAndChangeNothing) {
    // Each row breaks one input and then starts a job whose validation must fail with the given
    // dialog.
    struct Row {
        const char* name;
        std::function<void(ModbusRelayApp&)> set;
        std::function<void(ModbusRelayApp&)> start;
        std::string dialog;
    };
    const std::vector<Row> rows = {
        {"pause not integer", [](ModbusRelayApp& a) { a.rtu().pause_var.set("1.5"); },
         [](ModbusRelayApp& a) { a.start_sequence(); }, "error|Pausa|La pausa debe ser un numero entero."},
        {"no port", [](ModbusRelayApp& a) { a.rtu().port_var.set("  "); },
         [](ModbusRelayApp& a) { a.start_sequence(); }, "error|Puerto|Seleccione el puerto COM del adaptador RS485."},
        {"no card enabled", [](ModbusRelayApp& a) { a.rtu().card_enabled_vars[0].set(false); },
         [](ModbusRelayApp& a) { a.start_sequence(); },
         "error|Secuencia|Habilite al menos una tarjeta en la columna Sec."},
        {"bad id manual", [](ModbusRelayApp& a) { a.rtu().card_id_vars[0].set("32"); },
         [](ModbusRelayApp& a) { a.toggle_manual_relay(0, 0); },
         "error|ID Modbus|El ID de la tarjeta 1 debe estar entre 1 y 31."},
        {"bad target baud", [](ModbusRelayApp& a) { a.rtu().target_baud_var.set("12345"); },
         [](ModbusRelayApp& a) { a.start_baud_change(); }, "error|Nuevo baud|El baud rate seleccionado no es valido."},
        {"baud change no card", [](ModbusRelayApp& a) { a.rtu().card_enabled_vars[0].set(false); },
         [](ModbusRelayApp& a) { a.start_baud_change(); },
         "error|Cambiar baud|Habilite al menos una tarjeta en la columna Sec. para verificarla."},
        {"tcp port letters", [](ModbusRelayApp& a) { a.tcp().tcp_port_var.set("abc"); },
         [](ModbusRelayApp& a) { a.start_tcp_sequence(); },
         "error|Parametros TCP|Puerto, Unit ID y timeout deben ser enteros."},
        {"tcp timeout", [](ModbusRelayApp& a) { a.tcp().tcp_timeout_var.set("99"); },
         [](ModbusRelayApp& a) { a.read_tcp_status(); }, "error|Timeout|El timeout debe estar entre 100 y 10000 ms."},
        {"tcp host blank", [](ModbusRelayApp& a) { a.tcp().tcp_host_var.set("   "); },
         [](ModbusRelayApp& a) { a.toggle_tcp_manual_relay(2); },
         "error|Direccion TCP|Escriba la direccion IP o el nombre del equipo."},
        {"tcp host with its port", [](ModbusRelayApp& a) { a.tcp().tcp_host_var.set("127.0.0.1:502"); },
         [](ModbusRelayApp& a) { a.start_tcp_sequence(); },
         "error|Direccion TCP|Escriba solo la direccion IP o el nombre del equipo, sin corchetes ni puerto (por "
         "ejemplo 192.168.1.50, fe80::1 o tarjeta-3.local); el puerto va en \"Puerto:\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        make_app();
        row.set(*app);
        // Statuses are read after the bad input is set, so only the start call is judged.
        const std::string rtu_status = rtu().status_var.text();
        const std::string tcp_status = tcp().tcp_status_var.text();
        row.start(*app);
        // Exactly one dialog, with kind, title and text as expected.
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0], row.dialog);
        dialogs.calls.clear();
        EXPECT_EQ(rtu().status_var.text(), rtu_status);
        EXPECT_EQ(tcp().tcp_status_var.text(), tcp_status);
        // No running flag, no thread, enabled start buttons and empty logs show that the failed
        // start left the window idle.
        EXPECT_FALSE(app->sequence_running || app->baud_change_running || app->tcp_sequence_running);
        EXPECT_FALSE(app->sequence_thread || app->manual_thread || app->baud_change_thread ||
                     app->tcp_sequence_thread || app->tcp_manual_thread);
        EXPECT_TRUE(rtu().play_button->isEnabled() && rtu().manual_buttons[0][0]->isEnabled());
        EXPECT_TRUE(tcp().tcp_play_button->isEnabled() && tcp().tcp_read_button->isEnabled());
        EXPECT_TRUE(log_lines(rtu().log).isEmpty() && log_lines(tcp().tcp_log).isEmpty());
    }
}

TEST_F(PumpTest, BusyRtuJobsRefuseOtherStartsWithTheRightDialog) {
    ManualResetEvent release;
    std::vector<std::shared_ptr<JobThread>> held;
    // Each held job is a real thread blocked on release, so the app sees that job slot busy.
    auto hold = [&] {
        held.push_back(JobThread::start([&release] { release.wait_for(30.0); }));
        return held.back();
    };
    app->manual_thread = hold();
    app->start_sequence();
    app->start_baud_change();
    app->manual_all_off(0);  // silent: another manual command runs
    app->baud_change_thread = hold();
    app->start_sequence();
    app->baud_change_thread.reset();
    app->manual_thread.reset();
    app->sequence_thread = hold();
    app->start_baud_change();
    app->start_sequence();  // silent: its own thread runs
    app->tcp_manual_thread = hold();
    app->start_tcp_sequence();
    // Five dialogs for seven starts: the manual command refuses the sequence and the baud change;
    // with manual and baud threads both held, start_sequence names the baud change, so that check
    // comes first; a running sequence refuses the baud change; the TCP manual command refuses the
    // TCP sequence.
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{
                                 "info|Comunicacion ocupada|Espere a que termine el comando manual.",
                                 "info|Comunicacion ocupada|Espere a que termine el comando manual.",
                                 "info|Comunicacion ocupada|Espere a que termine el cambio de baud.",
                                 "info|Comunicacion ocupada|Detenga la secuencia antes de cambiar el baud.",
                                 "info|Comunicacion ocupada|Espere a que termine el comando TCP.",
                             }));
    // No refused start may leave a running flag set.
    EXPECT_FALSE(app->sequence_running || app->baud_change_running || app->tcp_sequence_running);
    release.set();
    // Every held thread must end once released.
    for (const auto& thread : held) ASSERT_TRUE(thread->wait_for(5.0));
}

TEST_F(PumpTest, BaudChangeAsksFirstAndDoesNothingOnNo) {
    rtu().card_id_vars[0].set("3");
    // The click adds the second card row, whose ID is then set to 7.
    find<QPushButton>("add_card_button")->click();
    rtu().card_id_vars[1].set("7");
    // The question will be declined.
    dialogs.answer = false;
    app->start_baud_change();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    // The question names the move from 9600 to 19200 baud and lists the enabled IDs 3 and 7.
    EXPECT_EQ(dialogs.calls[0],
              "question|Cambiar baud de todo el bus|Se cambiara todo el bus RS485 de 9600 a 19200 baudios.\n\n"
              "La orden Modbus es broadcast: todas las relevadoras conectadas cambiaran, aunque no esten marcadas en "
              "la tabla.\n\nSe verificaran estos IDs: 3, 7.\n\n\xC2\xBF"
              "Continuar?");
    // After No there is no running flag, no thread and no log entry.
    EXPECT_FALSE(app->baud_change_running);
    EXPECT_FALSE(app->baud_change_thread);
    EXPECT_TRUE(log_lines(rtu().log).isEmpty());
}

TEST_F(PumpTest, SequenceStartResetsCountersLogsAndReturnsToIdleWhenTheJobEnds) {
    // A stale count, so the check can see the start reset it to 0.
    rtu().requests_var.set("9");
    // Spaces around the pause are accepted: the log shows it as 250 ms.
    rtu().pause_var.set(" 250 ");
    app->start_sequence();
    ASSERT_TRUE(app->sequence_thread);
    EXPECT_TRUE(app->sequence_running);
    EXPECT_EQ(rtu().requests_var.text(), "0");
    EXPECT_EQ(rtu().current_var.text(), "Conectando...");
    EXPECT_EQ(rtu().progress->maximum(), 8);
    EXPECT_FALSE(rtu().play_button->isEnabled());
    EXPECT_TRUE(rtu().stop_button->isEnabled());
    // The start entry reports the port COM3 from the fake facility, the enabled IDs, the bus
    // settings and the trimmed pause.
    EXPECT_EQ(last_entry(rtu().log), "Secuencia iniciada en COM3; IDs: 1; RS485 9600 8E1; pausa 250 ms.");
    find<QPushButton>("stop_button")->click();
    // Stopping shows a transitional status and disables the stop button until the job has ended.
    EXPECT_EQ(rtu().status_var.text(), "Deteniendo secuencia...");
    EXPECT_FALSE(rtu().stop_button->isEnabled());
    // The fake card never answers: the job ends by itself and posts sequence_finished.
    ASSERT_TRUE(wait_until([&] { return !app->sequence_running; }, 30.0));
    EXPECT_TRUE(rtu().play_button->isEnabled());
    EXPECT_EQ(rtu().current_var.text(), "Detenido");
}

// The relay buttons send the row's last confirmed mask with one bit inverted; "Todo OFF" sends 0.
TEST_F(PumpTest, ManualCommandsSendTheConfirmedMaskWithOneBitInvertedOrZero) {
    struct Row {
        const char* name;
        int confirmed;
        std::function<void(ModbusRelayApp&)> press;
        std::uint8_t sent;
    };
    const std::vector<Row> rows = {
        {"K3 on 0x05 switches K3 off", 0x05, [](ModbusRelayApp& a) { a.toggle_manual_relay(0, 2); }, 0x01},
        {"K8 on 0x05 switches K8 on", 0x05, [](ModbusRelayApp& a) { a.toggle_manual_relay(0, 7); }, 0x85},
        {"Todo OFF", 0xFF, [](ModbusRelayApp& a) { a.manual_all_off(0); }, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        make_app();
        // A Mask event sets the row's confirmed mask, which the buttons start from.
        app->events.post(ev::Mask{0, row.confirmed});
        app->_process_events();
        row.press(*app);
        ASSERT_TRUE(app->manual_thread);
        // Waiting for the manual job to end ensures its frames have all been written.
        ASSERT_TRUE(app->manual_thread->wait_for(10.0));
        ASSERT_NE(facility.last_opened, nullptr);
        std::lock_guard<std::mutex> lock(facility.last_opened->written_lock);
        ASSERT_FALSE(facility.last_opened->written.empty());
        // The first frame written is the manual command.
        const std::vector<std::uint8_t>& frame = facility.last_opened->written.front();
        // Write multiple coils: id, 0x0F, start 0, quantity 8, one byte count, the mask, CRC.
        ASSERT_EQ(frame.size(), 10u);
        EXPECT_EQ(frame[1], 0x0F);
        EXPECT_EQ(frame[7], row.sent);
    }
}

TEST_F(PumpTest, TcpManualCommandDisablesHandControlsUntilItEnds) {
    tcp().tcp_host_var.set("127.0.0.1");
    tcp().tcp_port_var.set("1");
    tcp().tcp_timeout_var.set("500");
    // Port 1 with a 500 ms time-out, so the connection fails quickly.
    app->read_tcp_status();
    ASSERT_TRUE(app->tcp_manual_thread);
    EXPECT_EQ(tcp().tcp_status_var.text(), "Conectando a 127.0.0.1:1, Unit ID 1...");
    EXPECT_FALSE(tcp().tcp_read_button->isEnabled());
    // The manual command disables the hand controls but leaves the sequence button enabled.
    EXPECT_TRUE(tcp().tcp_play_button->isEnabled());
    // Nobody listens on port 1: the command fails and the hand controls come back.
    ASSERT_TRUE(wait_until([&] { return tcp().tcp_read_button->isEnabled(); }, 10.0));
    EXPECT_EQ(tcp().tcp_health_var.text(), "Falla o sin comunicacion");
    // The failure leaves at least one entry in the TCP log.
    EXPECT_FALSE(log_lines(tcp().tcp_log).isEmpty());
}

// Port and host names are the user's text: a '%' followed by a digit in them (a scoped IPv6
// address such as "fe80::1%2") is shown as typed, never taken for a placeholder of the message.
TEST_F(PumpTest, PercentSignsInPortAndHostNamesShowUnchanged) {
    struct Row {
        const char* port;
        const char* host;
    };
    // Port and host texts with percent-digit runs, repeated markers and a trailing percent sign.
    const std::vector<Row> rows = {{"COM%1", "fe80::1%2"}, {"/dev/tty%2%1", "%1%2%3"}, {"COM3%", "host%9"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        TearDown();
        // The port list is set before make_app so the new window selects this port, as the
        // assertion below checks.
        facility.ports = {row.port};
        // No TCP connection is tried: every client fails at once.
        hooks.tcp_client_factory = [](const TcpConnectionSettings&) -> std::unique_ptr<ModbusTcpClient> {
            throw std::runtime_error("sin red en la prueba");
        };
        make_app();
        const QString port = QString::fromUtf8(row.port);
        const QString host = QString::fromUtf8(row.host);
        ASSERT_EQ(rtu().port_var.text(), row.port);

        app->start_sequence();
        ASSERT_TRUE(app->sequence_thread);
        EXPECT_EQ(last_entry(rtu().log),
                  ("Secuencia iniciada en " + port + "; IDs: 1; RS485 9600 8E1; pausa 500 ms.").toStdString());
        // Stopped at once so the TCP part starts with no RTU job running; the wait covers the
        // job's end.
        app->stop_sequence();
        ASSERT_TRUE(wait_until([&] { return !app->sequence_running; }, 30.0));

        tcp().tcp_host_var.set(host);
        tcp().tcp_port_var.set("1502");
        app->read_tcp_status();
        ASSERT_TRUE(app->tcp_manual_thread);
        // The host appears unchanged in the status while connecting.
        EXPECT_EQ(tcp().tcp_status_var.text(), ("Conectando a " + host + ":1502, Unit ID 1...").toStdString());
        ASSERT_TRUE(wait_until([&] { return tcp().tcp_read_button->isEnabled(); }, 10.0));

        app->start_tcp_sequence();
        ASSERT_TRUE(app->tcp_sequence_thread);
        EXPECT_EQ(last_entry(tcp().tcp_log),
                  ("Secuencia iniciada en " + host + ":1502; Unit ID 1; pausa 500 ms.").toStdString());
        ASSERT_TRUE(wait_until([&] { return !app->tcp_sequence_running; }, 10.0));
    }
}

// A close request while the TCP sequence waits on a card that dribbles its reply (a byte
// every 0.4 s after announcing 254): the job, and with it the window, is gone within one
// time-out of the request.
TEST_F(PumpTest, CloseRequestAgainstADribblingCardLetsTheWindowGoWithinOneTimeOut) {
    // The reply starts with one segment followed by 253 one-byte segments; at one segment every
    // 0.4 s it would take about 101 s, far past the 0.5 s time-out.
    ScriptedReply dribble{{hex_bytes("00 00 00 00 00 FE 01 0F")}, false, true};
    for (int i = 0; i < 253; ++i) dribble.segments.push_back({0x00});
    // Three ordinary replies answer the sequence's first three requests; the four dribbling copies
    // answer whatever comes after.
    std::vector<ScriptedReply> script = {{{hex_bytes("00 01 00 00 00 09 01 03 06 00 01 01 F6 00 01")}},
                                         {{hex_bytes("00 02 00 00 00 06 01 0F 00 00 00 08")}},
                                         {{hex_bytes("00 03 00 00 00 04 01 01 01 00")}}};
    for (int i = 0; i < 4; ++i) script.push_back(dribble);
    ScriptedServer server(std::move(script), std::chrono::milliseconds(400));
    // Matches the 500 ms time-out set below and is used for the printed figure and the limit.
    const double timeout_s = 0.5;
    tcp().tcp_host_var.set("127.0.0.1");
    tcp().tcp_port_var.set(std::to_string(server.port()));
    tcp().tcp_timeout_var.set("500");
    // No pause between steps, so the sequence reaches its fourth request quickly.
    tcp().tcp_pause_var.set("0");
    app->start_tcp_sequence();
    // Request 4 is the write of K1, whose reply is now dribbling in.
    ASSERT_TRUE(server.wait_for_requests(4, std::chrono::seconds(20)));
    QElapsedTimer since_close;
    since_close.start();
    root->close();
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }, 30.0));
    const double seconds = since_close.elapsed() / 1000.0;
    std::printf("[ figure ] close request to window gone against a dribbling card: %.3f s at a %.1f s time-out\n",
                seconds, timeout_s);
    // The window must go within one time-out plus 0.5 s of slack, here 1.0 s.
    EXPECT_LE(seconds, timeout_s + 0.5);
}

}  // namespace
}  // namespace velmora::test
