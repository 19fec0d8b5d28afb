// The "Buscar tarjetas" page in the real window: a search of the virtual bus through the real
// termios port, the rows it adds, the move of a stranded card, the refusals between the
// search and the other RTU jobs, the validation dialogs and the close request mid-search.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <mutex>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/job_thread.hpp"
#include "gui_test_support.hpp"
#include "jobs/scan_validation.hpp"
#include "rtu/posix_serial.hpp"
#include "ui/scan_page.hpp"

namespace velmora::test {
namespace {

// Copies every cell into rows of strings, top to bottom, so a whole table can be compared with one
// literal. It reads each item's text directly, so every cell must hold an item.
std::vector<std::vector<std::string>> table_rows(const QTableWidget* table) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < table->columnCount(); ++c) row.push_back(table->item(r, c)->text().toStdString());
        rows.push_back(row);
    }
    return rows;
}

// Matches the line as a substring of the whole RTU log, so a message is found even with other text
// before or after it on its line.
bool log_has(const RtuTab& rtu, const std::string& line) {
    return rtu.log->toPlainText().toStdString().find(line) != std::string::npos;
}

// Cards 1 and 2 on the bus at 9600, card 3 left at 19200, card 4 answering with exception 0x02.
class ScanPageBusTest : public ::testing::Test {
protected:
    // The simulated cards get their odd baud and their exception before the window is built. The
    // port is set last, to the simulator's slave path, so each RTU job of this fixture opens the
    // virtual bus through the real serial facility.
    void SetUp() override {
        sim.set_card_baud(3, 19200);
        sim.set_exception(4, 0x02);
        root = new QWidget;
        AppHooks hooks;
        // Any pause asked for through this hook returns at once, so a search spends no time
        // sleeping between probes.
        hooks.serial_sleep = [](double) {};
        app = std::make_unique<ModbusRelayApp>(root, facility, dialogs, hooks);
        root->show();
        app->rtu().port_var.set(sim.slave_path());
    }
    // The app goes first because it was built on root. root is a QPointer: if root was already
    // destroyed it reads null, and deleting null does nothing.
    void TearDown() override {
        app.reset();
        delete root.data();
    }
    ScanPage& page() { return app->scan(); }
    RtuTab& rtu() { return app->rtu(); }

    // Declared before app and handed to it by reference, so the bus, the facility and the dialog
    // recorder outlive the window. Members are destroyed in reverse order, and TearDown resets app
    // first anyway.
    RtuBusSim sim{{1, 2, 3, 4}, 9600};
    PosixSerialFacility facility;
    RecordingDialogs dialogs;
    QPointer<QWidget> root;
    std::unique_ptr<ModbusRelayApp> app;
};

TEST_F(ScanPageBusTest, SearchListsTheCardsAddsTheBusOnesAndMovesTheStrandedOne) {
    // Every velocity and IDs up to 5, so the search covers cards 1 to 4 and one empty ID.
    page().scan_rates_var.set(SCAN_RATES_ALL);
    page().scan_last_id_var.set("5");
    page().scan_button->click();
    EXPECT_TRUE(app->scan_running);
    EXPECT_FALSE(page().scan_button->isEnabled());
    EXPECT_TRUE(page().scan_stop_button->isEnabled());
    // The search runs on its own thread; the wait ends when scan_running drops, with up to 60 s
    // allowed.
    ASSERT_TRUE(wait_until([&] { return !app->scan_running; }, 60.0));

    // Columns are ID, baud, code and state. Cards found at the bus rate come first, with the
    // exception card showing "-" as its code; card 3, found at 19200, comes last with code 4.
    const std::vector<std::vector<std::string>> expected = {{"1", "9600", "3", "En el bus"},
                                                            {"2", "9600", "3", "En el bus"},
                                                            {"4", "9600", "-", "Excepcion 0x02"},
                                                            {"3", "19200", "4", "A otro baud"}};
    EXPECT_EQ(table_rows(page().scan_results_table), expected);
    EXPECT_EQ(page().scan_results_table->accessibleName().toStdString(), "Tarjetas encontradas");
    // The query count in the status line and the progress bar's final value are the same 40.
    EXPECT_EQ(page().scan_status_var.text(), "Busqueda terminada: 40 consultas, 4 tarjeta(s) encontrada(s).");
    EXPECT_EQ(page().scan_progress->value(), 40);
    EXPECT_TRUE(page().scan_button->isEnabled());
    EXPECT_FALSE(page().scan_stop_button->isEnabled());
    EXPECT_TRUE(log_has(rtu(), "Busqueda de tarjetas en " + sim.slave_path() + ": 9600, 1200,"));
    EXPECT_TRUE(log_has(rtu(), "Tarjeta encontrada: ID 3 a 19200 baudios, codigo 4 (A otro baud)."));
    EXPECT_TRUE(log_has(rtu(), "Busqueda terminada: 40 consultas, 4 tarjeta(s) encontrada(s)."));

    // Row 1 already has id 1: only id 2 is added, with the add button's status line.
    page().scan_add_button->click();
    // The window starts with one row holding ID 1, so only ID 2 is added, in the second row.
    EXPECT_EQ(rtu().visible_card_count, 2);
    EXPECT_EQ(rtu().card_id_vars[1].text(), "2");
    EXPECT_EQ(rtu().status_var.text(), "Tarjeta 2 agregada con ID 2");
    EXPECT_EQ(page().scan_status_var.text(), "Agregadas al bus: IDs 2.");
    page().scan_add_button->click();
    EXPECT_EQ(rtu().visible_card_count, 2) << "a second press adds nothing";

    // Cleared so the rescue's confirmation is the first recorded dialog.
    dialogs.calls.clear();
    page().scan_rescue_button->click();
    ASSERT_EQ(dialogs.calls.size(), 1U);
    EXPECT_EQ(dialogs.calls[0],
              "question|Mover al baud del bus|Se enviara a 19200 baudios la orden de pasar a 9600 baudios.\n\nLa "
              "orden Modbus es broadcast: todas las tarjetas que escuchan a 19200 baudios cambiaran a 9600, aunque "
              "no aparezcan en la busqueda.\n\nSe verificaran a 9600 baudios estos IDs: 3.\n\n\xC2\xBF"
              "Continuar?");
    // The move runs as a job: the wait ends once it has finished and its result dialog has been
    // recorded.
    ASSERT_TRUE(wait_until([&] { return !app->rescue_running && dialogs.calls.size() == 2; }, 30.0));
    EXPECT_EQ(dialogs.calls[1], "info|Mover al baud del bus|Tarjetas movidas a 9600 baudios; responden: IDs 3.");
    EXPECT_EQ(page().scan_status_var.text(), "Tarjetas movidas a 9600 baudios; responden: IDs 3.");
    // The stranded card's row is updated in place, now at 9600 with code 3, rather than added
    // again.
    EXPECT_EQ(table_rows(page().scan_results_table)[3], (std::vector<std::string>{"3", "9600", "3", "En el bus"}));
    // Every simulated card ends at code 3, the cards that were already on the bus included.
    for (const RtuCardState& card : sim.cards()) EXPECT_EQ(card.baud_code, 3) << "card " << card.id;

    // Once card 3 answers at the bus rate, the add button appends it as the third row.
    page().scan_add_button->click();
    EXPECT_EQ(rtu().visible_card_count, 3);
    EXPECT_EQ(rtu().card_id_vars[2].text(), "3");
}

TEST_F(ScanPageBusTest, AnsweringNoToTheMoveSendsNothing) {
    page().scan_rates_var.set(SCAN_RATES_ALL);
    // First and last ID both 3: the search finds only the stranded card.
    page().scan_first_id_var.set("3");
    page().scan_last_id_var.set("3");
    page().scan_button->click();
    ASSERT_TRUE(wait_until([&] { return !app->scan_running; }, 30.0));
    dialogs.answer = false;
    // The log size before the refused move, to prove below that nothing was written.
    const std::size_t log_lines = rtu().log->blockCount();
    page().scan_rescue_button->click();
    EXPECT_FALSE(app->rescue_running);
    EXPECT_EQ(rtu().log->blockCount(), static_cast<int>(log_lines));
    // Card 3 still holds code 4, so no frame reached the bus.
    EXPECT_EQ(sim.card(3)->baud_code, 4);
}

class ScanPageTest : public AppFixture {
protected:
    ScanPage& page() { return app->scan(); }
};

// Each row sets all three fields, so a row is never affected by values left over from the one
// before.
TEST_F(ScanPageTest, BadRangeOrTimeOutShowsItsDialogAndStartsNothing) {
    struct Row {
        const char* first;
        const char* last;
        const char* timeout;
        const char* dialog;
    };
    // A decimal such as "75.5" fails the integer check before the range is looked at; "5" is an
    // integer but below 10.
    const Row rows[] = {
        {"0", "31", "", "error|ID desde|El ID inicial debe estar entre 1 y 31."},
        {"1", "uno", "", "error|ID hasta|El ID final no es valido."},
        {"20", "10", "", "error|ID hasta|El ID final no puede ser menor que el ID inicial."},
        {"1", "31", "75.5", "error|Timeout por ID|El timeout por ID debe ser un numero entero, o vacio (automatico)."},
        {"1", "31", "5", "error|Timeout por ID|El timeout por ID debe estar entre 10 y 10000 ms."},
    };
    for (const Row& row : rows) {
        dialogs.calls.clear();
        page().scan_first_id_var.set(row.first);
        page().scan_last_id_var.set(row.last);
        page().scan_timeout_var.set(row.timeout);
        page().scan_button->click();
        // Exactly one dialog, with its kind, title and text joined by "|".
        EXPECT_EQ(dialogs.calls, std::vector<std::string>{row.dialog}) << row.first << " " << row.last;
        EXPECT_FALSE(app->scan_thread) << "no job started";
        EXPECT_TRUE(page().scan_button->isEnabled());
        // No port was opened: validation happens before the search touches the serial facility.
        EXPECT_EQ(facility.last_opened, nullptr);
    }
}

// The label is recomputed as soon as the rates or the baud change, with nothing pressed.
TEST_F(ScanPageTest, AutomaticTimeOutBesideTheFieldFollowsTheBusRateAndTheVelocities) {
    struct Row {
        const char* baud;
        const char* rates;
        const char* shown;
    };
    // With all velocities the text gives the range from the fastest to the slowest rate and
    // ignores the bus baud, which is 9600 in that row.
    const Row rows[] = {
        {"9600", SCAN_RATES_BUS_ONLY, "Vacio = automatico: 76 ms a 9600 baudios"},
        {"1200", SCAN_RATES_BUS_ONLY, "Vacio = automatico: 252 ms a 1200 baudios"},
        {"115200", SCAN_RATES_BUS_ONLY, "Vacio = automatico: 55 ms a 115200 baudios"},
        {"9600", SCAN_RATES_ALL, "Vacio = automatico: de 55 ms (115200) a 252 ms (1200 baudios)"},
    };
    for (const Row& row : rows) {
        page().scan_rates_var.set(row.rates);
        rtu().baud_var.set(row.baud);
        EXPECT_EQ(page().scan_auto_timeout_var.text(), row.shown) << row.baud << " " << row.rates;
    }
}

// A job whose thread waits at the bus lock that the test holds: it runs for as long as the
// test wants, without sleeping.
TEST_F(ScanPageTest, SearchAndTheOtherRtuJobsRefuseEachOtherWithTheBusyDialog) {
    // The same port name is set for every RTU starter tried below.
    rtu().port_var.set("COM3");
    struct Other {
        const char* name;
        std::function<void()> start;
        // A pointer to the member that holds each job's thread, so one loop can check any of the
        // three.
        std::shared_ptr<JobThread> ModbusRelayApp::*thread;
        const char* scan_refusal;
    };
    const std::vector<Other> others = {
        {"relay sequence", [&] { rtu().play_button->click(); }, &ModbusRelayApp::sequence_thread,
         "Detenga la secuencia antes de buscar tarjetas."},
        {"manual command", [&] { rtu().manual_buttons[0][0]->click(); }, &ModbusRelayApp::manual_thread,
         "Espere a que termine el comando manual."},
        {"baud change", [&] { rtu().change_baud_button->click(); }, &ModbusRelayApp::baud_change_thread,
         "Espere a que termine el cambio de baud."},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.name);
        // Taken before the job starts, so the job cannot reach the bus while the search start is
        // tried.
        std::unique_lock hold(app->shared->serial_lock);
        other.start();
        ASSERT_TRUE(is_running((*app).*(other.thread)));
        dialogs.calls.clear();
        page().scan_button->click();
        EXPECT_EQ(dialogs.calls,
                  std::vector<std::string>{std::string("info|Comunicacion ocupada|") + other.scan_refusal});
        EXPECT_FALSE(app->scan_thread);
        // The stop request goes in before the lock is released, so the job finds it set once it
        // gets the bus.
        app->stop_event.set();
        hold.unlock();
        ASSERT_TRUE(((*app).*(other.thread))->wait_for(20.0));
        // Idle again once the finished event has been applied.
        ASSERT_TRUE(
            wait_until([&] { return rtu().play_button->isEnabled() && rtu().change_baud_button->isEnabled(); }, 5.0));
        // Cleared so the next row's job does not start already told to stop.
        app->stop_event.clear();
    }

    // The other way: while a search holds the bus, every RTU starter shows the dialog.
    page().scan_timeout_var.set("10");
    std::unique_lock hold(app->shared->serial_lock);
    page().scan_button->click();
    ASSERT_TRUE(is_running(app->scan_thread));
    dialogs.calls.clear();
    rtu().play_button->click();
    rtu().manual_buttons[0][0]->click();
    rtu().change_baud_button->click();
    // The page's own buttons are disabled while it searches; their starters refuse as well.
    EXPECT_FALSE(page().scan_rescue_button->isEnabled());
    // Called directly because its button is disabled; its refusal is the fourth busy dialog.
    app->start_rescue();
    const std::string busy = "info|Comunicacion ocupada|Espere a que termine la busqueda de tarjetas.";
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{busy, busy, busy, busy}));
    EXPECT_FALSE(is_running(app->sequence_thread));
    EXPECT_FALSE(is_running(app->manual_thread));
    EXPECT_FALSE(is_running(app->baud_change_thread));
    EXPECT_FALSE(app->rescue_thread);
    // A second search start while one runs adds no dialog: the count stays at 4.
    app->start_scan();
    EXPECT_EQ(dialogs.calls.size(), 4U) << "a second search start is silent";
    // The lock is released before the stop, so the search can reach its stop check.
    hold.unlock();
    page().scan_stop_button->click();
    EXPECT_FALSE(page().scan_stop_button->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !app->scan_running; }, 10.0));
    EXPECT_TRUE(page().scan_status_var.text().rfind("Busqueda detenida: ", 0) == 0) << page().scan_status_var.text();
}

TEST_F(ScanPageTest, CloseRequestMidSearchWaitsForTheProbeUnderWayThenClosesThePortAndTheWindow) {
    rtu().port_var.set("COM3");
    // With this value, a close arrives while a probe is still waiting for its answer.
    page().scan_timeout_var.set("200");  // the fake port never answers: every probe lasts 200 ms
    page().scan_button->click();
    // Waiting for the port to be opened makes sure the close lands while the search is using it.
    ASSERT_TRUE(wait_until([&] { return facility.last_opened != nullptr; }, 5.0));
    // While the search runs, the close is refused: it returns false and the window stays open.
    EXPECT_FALSE(root->close());
    EXPECT_TRUE(app->scan_stop_event.is_set());
    EXPECT_FALSE(page().scan_button->isEnabled());
    EXPECT_FALSE(page().scan_stop_button->isEnabled());
    EXPECT_FALSE(page().scan_rescue_button->isEnabled());
    // Within one probe and a pump period or two; generous for sanitizer builds.
    ASSERT_TRUE(wait_until([&] { return root.isNull() || !root->isVisible(); }, 5.0));
    EXPECT_FALSE(is_running(app->scan_thread));
    // The closing check closed and forgot the port (the fake port is gone with it).
    std::lock_guard lock(app->shared->serial_lock);
    EXPECT_EQ(app->shared->serial_port, nullptr);
}

}  // namespace
}  // namespace velmora::test
