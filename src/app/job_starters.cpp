// The starters: each button's action checks what may run, reads and validates the fields, sets
// the tab to running and hands the job its settings on a new job thread.
#include <QProgressBar>
#include <QPushButton>
#include <cmath>
#include <set>

#include "app/dialogs.hpp"
#include "app/modbus_relay_app.hpp"
#include "app/service_results.hpp"
#include "jobs/rtu_jobs.hpp"
#include "jobs/scan_jobs.hpp"
#include "jobs/scan_validation.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/scan_page.hpp"
#include "ui/tcp_tab.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// Collects the slave ids in card order, so the log and dialog texts list them as the table has
// them.
QString join_card_ids(const std::vector<CardConfig>& cards) {
    std::vector<int> ids;
    for (const CardConfig& card : cards) ids.push_back(card.slave_id);
    return join_ids(ids);
}

// Whole milliseconds back from seconds (the value was entered in whole milliseconds).
long long pause_ms(double pause_s) { return std::llround(pause_s * 1000.0); }

// What a refused RTU starter says about the job that holds the bus.
constexpr const char* WAIT_MANUAL = "Espere a que termine el comando manual.";
constexpr const char* WAIT_BAUD_CHANGE = "Espere a que termine el cambio de baud.";
constexpr const char* WAIT_SCAN = "Espere a que termine la busqueda de tarjetas.";
constexpr const char* WAIT_RESCUE = "Espere a que termine el movimiento de tarjetas al baud del bus.";

}  // namespace

void ModbusRelayApp::start_sequence() {
    RtuTab& r = *rtu_;
    // A running baud change is refused with a message before anything else is checked.
    if (refuse_while_running({{baud_change_thread, WAIT_BAUD_CHANGE}})) return;
    // A second press while the sequence already runs returns silently, with no dialog.
    if (is_running(sequence_thread)) return;
    if (refuse_while_running({{manual_thread, WAIT_MANUAL}, {scan_thread, WAIT_SCAN}, {rescue_thread, WAIT_RESCUE}}))
        return;
    // An empty result stops the start before any state, field or log is touched.
    std::optional<SequenceSettings> settings = _sequence_settings();
    if (!settings) return;
    // The stop flag is cleared before the worker starts, so a stop left over from an earlier run
    // cannot end this run at once.
    stop_event.clear();
    results_->sequence_started(*settings);
    r.requests_var.set("0");
    r.cycles_var.set("0");
    r.errors_var.set("0");
    r.current_var.set("Conectando...");
    // One progress step per relay of each card, e.g. 3 cards give a range of 3 * RELAY_COUNT.
    r.progress->setRange(0, static_cast<int>(settings->cards.size()) * RELAY_COUNT);
    r.progress->setValue(0);
    // Set on the GUI thread before the worker exists, so _start_manual_command and
    // add_found_to_bus already see the bus as taken.
    sequence_running = true;
    r._set_sequence_controls(true);
    // The port name is the user's text: one multi-arg call, so a '%' in it is never read as a
    // placeholder.
    _append_log(QStringLiteral("Secuencia iniciada en %1; IDs: %2; RS485 %3 8E1; pausa %4 ms.")
                    .arg(q(settings->port), join_card_ids(settings->cards), QString::number(settings->baud_rate),
                         QString::number(pause_ms(settings->pause_s))));
    // The lambda copies the settings, so later edits of the fields do not reach the running job;
    // the job context is built on the job thread.
    sequence_thread = JobThread::start([this, s = *settings] {
        RtuJobContext ctx{events, *shared, stop_event, hooks_.job_sleep, &results_->rtu_results};
        _sequence_worker(s, ctx);
    });
}

// Only raises the stop flag; the worker ends the run itself. The button is disabled so the stop is
// not sent twice.
void ModbusRelayApp::stop_sequence() {
    stop_event.set();
    rtu_->status_var.set("Deteniendo secuencia...");
    rtu_->stop_button->setEnabled(false);
}

void ModbusRelayApp::toggle_manual_relay(int card_index, int bit) {
    // Flips one bit of the card's last known mask, e.g. mask 0b0101 with bit 1 becomes 0b0111; .at
    // throws on an index outside card_masks.
    _start_manual_command(card_index, rtu_->card_masks.at(card_index) ^ (1 << bit));
}

// A target mask of 0 turns every relay of the card off.
void ModbusRelayApp::manual_all_off(int card_index) { _start_manual_command(card_index, 0); }

void ModbusRelayApp::_start_manual_command(int card_index, int target_mask) {
    // A running sequence, baud change or manual command makes the click do nothing; only a scan or
    // a rescue shows a dialog.
    if (sequence_running || baud_change_running || is_running(manual_thread)) return;
    if (refuse_while_running({{scan_thread, WAIT_SCAN}, {rescue_thread, WAIT_RESCUE}})) return;
    const std::optional<std::string> port = _selected_port();
    if (!port) return;
    const std::optional<int> baud = _selected_baud_rate();
    if (!baud) return;
    const std::optional<int> slave_id = _card_id(card_index);
    if (!slave_id) return;
    // The manual controls are disabled before the thread starts, so further clicks cannot queue a
    // second command.
    rtu_->_set_manual_controls(false);
    rtu_->status_var.set(
        QStringLiteral("Enviando control manual a tarjeta %1, ID %2...").arg(card_index + 1).arg(*slave_id));
    manual_thread = JobThread::start([this, name = *port, rate = *baud, card_index, id = *slave_id, target_mask] {
        RtuJobContext ctx{events, *shared, stop_event, hooks_.job_sleep, &results_->rtu_results};
        _manual_worker(name, rate, card_index, id, target_mask, ctx);
    });
}

void ModbusRelayApp::start_baud_change() {
    RtuTab& r = *rtu_;
    if (is_running(baud_change_thread)) return;
    // Every other RTU job is refused, because the baud change talks to the whole bus.
    if (refuse_while_running({{sequence_thread, "Detenga la secuencia antes de cambiar el baud."},
                              {manual_thread, WAIT_MANUAL},
                              {scan_thread, WAIT_SCAN},
                              {rescue_thread, WAIT_RESCUE}}))
        return;
    const std::optional<std::string> port = _selected_port();
    if (!port) return;
    const std::optional<int> current = _selected_baud_rate();
    if (!current) return;
    const std::optional<int> target = _selected_target_baud_rate();
    if (!target) return;
    std::optional<std::vector<CardConfig>> cards = _baud_change_cards();
    if (!cards) return;
    const QString ids = join_card_ids(*cards);
    // The confirmation appears only when the rates differ; with equal rates the job still runs and
    // checks the ids.
    if (*current != *target) {
        const QString question =
            QString::fromUtf8(
                "Se cambiara todo el bus RS485 de %1 a %2 baudios.\n\nLa orden Modbus es broadcast: todas las "
                "relevadoras conectadas cambiaran, aunque no esten marcadas en la tabla.\n\nSe verificaran estos "
                "IDs: %3.\n\n¿Continuar?")
                .arg(QString::number(*current), QString::number(*target), ids);
        if (!dialogs_.ask_yes_no("Cambiar baud de todo el bus", question)) return;
    }
    // Set before the worker starts, so the manual starter and add_found_to_bus already see the
    // change as running.
    baud_change_running = true;
    r.baud_change_status_var.set(
        QStringLiteral("Comprobando IDs %1 a %2 baudios...").arg(ids, QString::number(*current)));
    r.status_var.set("Preparando cambio de baud del bus RS485...");
    r._set_baud_change_controls(true);
    _append_log(QString::fromUtf8("Cambio de baud solicitado: %1 → %2; IDs de verificacion: %3.")
                    .arg(QString::number(*current), QString::number(*target), ids));
    // The port, both rates and the card list are copied into the job, so it is independent of
    // later edits of the fields.
    baud_change_thread = JobThread::start([this, name = *port, from = *current, to = *target, list = *cards] {
        RtuJobContext ctx{events, *shared, stop_event, hooks_.job_sleep, &results_->rtu_results};
        _baud_change_worker(name, from, to, list, ctx);
    });
}

void ModbusRelayApp::start_tcp_sequence() {
    TcpTab& t = *tcp_;
    // Only the TCP threads are checked: the RTU jobs use another stop flag and another link, so
    // they do not block this start.
    if (is_running(tcp_sequence_thread)) return;
    if (is_running(tcp_manual_thread)) {
        dialogs_.info("Comunicacion ocupada", "Espere a que termine el comando TCP.");
        return;
    }
    std::optional<TcpSequenceSettings> settings = _tcp_sequence_settings();
    if (!settings) return;
    // The TCP stop flag is cleared here and not in the manual starter, so a stop from the last
    // sequence cannot end this one.
    tcp_stop_event.clear();
    results_->tcp_sequence_started(*settings);
    t.tcp_requests_var.set("0");
    t.tcp_cycles_var.set("0");
    t.tcp_errors_var.set("0");
    t.tcp_current_var.set("Conectando...");
    t.tcp_health_var.set("Comprobando salidas...");
    t.tcp_progress->setValue(0);
    tcp_sequence_running = true;
    t._set_tcp_sequence_controls(true);
    // A host such as "fe80::1%2" carries a '%': one multi-arg call keeps it as it is.
    _append_tcp_log(QStringLiteral("Secuencia iniciada en %1:%2; Unit ID %3; pausa %4 ms.")
                        .arg(q(settings->connection.host), QString::number(settings->connection.port),
                             QString::number(settings->connection.unit_id),
                             QString::number(pause_ms(settings->pause_s))));
    // The context takes the client factory from the hooks, so each job makes its own client.
    tcp_sequence_thread = JobThread::start([this, s = *settings] {
        TcpJobContext ctx{events, tcp_stop_event, hooks_.tcp_client_factory, &results_->tcp_results};
        _tcp_sequence_worker(s, ctx);
    });
}

void ModbusRelayApp::stop_tcp_sequence() {
    tcp_stop_event.set();
    tcp_->tcp_status_var.set("Deteniendo secuencia TCP...");
    tcp_->tcp_stop_button->setEnabled(false);
}

void ModbusRelayApp::read_tcp_status() { _start_tcp_manual_command("read", std::nullopt); }

void ModbusRelayApp::toggle_tcp_manual_relay(int bit) { _start_tcp_manual_command("toggle", bit); }

void ModbusRelayApp::tcp_manual_all_off() { _start_tcp_manual_command("off", std::nullopt); }

void ModbusRelayApp::_start_tcp_manual_command(const std::string& action, std::optional<int> bit) {
    // Returns silently while a sequence or another TCP command runs; the starters for reading,
    // toggling and turning off all pass through here.
    if (tcp_sequence_running || is_running(tcp_manual_thread)) return;
    std::optional<TcpConnectionSettings> settings = _tcp_connection_settings();
    if (!settings) return;
    tcp_->_set_tcp_manual_controls(false);
    tcp_->tcp_status_var.set(
        QStringLiteral("Conectando a %1:%2, Unit ID %3...")
            .arg(q(settings->host), QString::number(settings->port), QString::number(settings->unit_id)));
    // The action string and the optional bit go to the worker as they are; only "toggle" carries a
    // bit.
    tcp_manual_thread = JobThread::start([this, s = *settings, action, bit] {
        TcpJobContext ctx{events, tcp_stop_event, hooks_.tcp_client_factory, &results_->tcp_results};
        _tcp_manual_worker(s, action, bit, ctx);
    });
}

// The card search and the move of stranded cards.

bool ModbusRelayApp::refuse_while_running(std::initializer_list<BusyJob> jobs) {
    // Jobs are checked in the order given: the first one that runs shows its message, and only one
    // dialog appears.
    for (const BusyJob& job : jobs) {
        if (!is_running(job.thread)) continue;
        dialogs_.info("Comunicacion ocupada", job.message);
        return true;
    }
    return false;
}

void ModbusRelayApp::start_scan() {
    ScanPage& p = *scan_;
    if (is_running(scan_thread)) return;
    if (refuse_while_running({{rescue_thread, WAIT_RESCUE},
                              {sequence_thread, "Detenga la secuencia antes de buscar tarjetas."},
                              {manual_thread, WAIT_MANUAL},
                              {baud_change_thread, WAIT_BAUD_CHANGE}}))
        return;
    ScanFieldTexts fields;
    fields.facility_available = facility_.available();
    fields.port = rtu_->port_var.text();
    fields.baud = rtu_->baud_var.text();
    fields.rates = p.scan_rates_var.text();
    fields.first_id = p.scan_first_id_var.text();
    fields.last_id = p.scan_last_id_var.text();
    fields.timeout = p.scan_timeout_var.text();
    // Every field goes in as raw text; checked() gives an empty optional when validation fails,
    // and the start stops there.
    std::optional<ScanSettings> settings = checked(validate_scan_settings(fields));
    if (!settings) return;
    scan_stop_event.clear();
    scan_running = true;
    // One probe per id and rate, e.g. ids 1 to 10 at two rates give 20.
    const int total = (settings->last_id - settings->first_id + 1) * static_cast<int>(settings->baud_rates.size());
    p._begin_search(settings->bus_baud, total);
    p.scan_status_var.set(QStringLiteral("Buscando tarjetas en %1...").arg(q(settings->port)));
    p._set_scan_controls(true);
    // The scan gets its own stop flag, so stopping a sequence never ends a search.
    scan_thread = JobThread::start([this, s = *settings] {
        ScanJobContext ctx{events, *shared, scan_stop_event, hooks_.job_sleep};
        _scan_worker(s, ctx);
    });
}

void ModbusRelayApp::stop_scan() {
    scan_stop_event.set();
    scan_->scan_status_var.set("Deteniendo busqueda...");
    scan_->scan_stop_button->setEnabled(false);
}

void ModbusRelayApp::add_found_to_bus() {
    RtuTab& r = *rtu_;
    ScanPage& p = *scan_;
    // The card table takes no rows while a job holds it (its add button is disabled then).
    if (sequence_running || baud_change_running) return;
    // Ids of the visible rows whose text does not parse are skipped, so such a row never blocks a
    // found id.
    std::set<int> present;
    for (int row = 0; row < r.visible_card_count; ++row) {
        if (const auto id = parse_int(r.card_id_vars[row].text())) present.insert(static_cast<int>(*id));
    }
    std::vector<int> added;
    for (const ev::ScanFound& card : p.found) {
        // Only cards answering at the bus rate of the last search and not already in the table are
        // added; inserting each added id into present keeps a duplicate in found from being added
        // twice.
        if (scan_state(card, p.found_bus_baud) != ScanState::OnBus || present.count(card.slave_id)) continue;
        // With the table full, add_rtu_card is called once for its notice and the loop stops, so
        // later cards are not added.
        if (r.visible_card_count >= CARD_COUNT) {
            r.add_rtu_card(false);  // says that the 31 rows are there
            break;
        }
        // The new row takes the id before it is added, so its status line names that id.
        r.card_id_vars[r.visible_card_count].set(QString::number(card.slave_id));
        // visible_card_count is read before the call and the new row's id is set first; the call
        // then shows that row.
        r.add_rtu_card(false);
        present.insert(card.slave_id);
        added.push_back(card.slave_id);
    }
    if (added.empty()) {
        p.scan_status_var.set("No hay tarjetas nuevas en el bus para agregar.");
    } else {
        p.scan_status_var.set(QStringLiteral("Agregadas al bus: IDs %1.").arg(join_ids(added)));
        _append_log(QStringLiteral("Tarjetas agregadas desde la busqueda: IDs %1.").arg(join_ids(added)));
    }
}

void ModbusRelayApp::start_rescue() {
    ScanPage& p = *scan_;
    if (is_running(rescue_thread)) return;
    if (refuse_while_running({{scan_thread, WAIT_SCAN},
                              {sequence_thread, "Detenga la secuencia antes de mover tarjetas."},
                              {manual_thread, WAIT_MANUAL},
                              {baud_change_thread, WAIT_BAUD_CHANGE}}))
        return;
    const std::optional<std::string> port = _selected_port();
    if (!port) return;
    const std::optional<int> bus = _selected_baud_rate();
    if (!bus) return;
    std::vector<RescueGroup> stranded;
    // Each card found at a rate other than the bus rate becomes its own group with one id;
    // rescue_settings works from this list.
    for (const ev::ScanFound& card : p.found)
        if (scan_state(card, *bus) == ScanState::OtherBaud) stranded.push_back({card.baud_rate, {card.slave_id}});
    std::optional<RescueSettings> settings = checked(rescue_settings(*port, *bus, stranded));
    if (!settings) return;

    QStringList rates;
    std::vector<int> ids;
    for (const RescueGroup& group : settings->groups) {
        rates.append(QString::number(group.baud_rate));
        ids.insert(ids.end(), group.slave_ids.begin(), group.slave_ids.end());
    }
    // The group rates are joined with " y ", e.g. "9600 y 19200", and that text fills each %1 of
    // the question.
    const QString rate_text = rates.join(" y ");
    const QString question =
        QString::fromUtf8(
            "Se enviara a %1 baudios la orden de pasar a %2 baudios.\n\nLa orden Modbus es broadcast: todas las "
            "tarjetas que escuchan a %1 baudios cambiaran a %2, aunque no aparezcan en la busqueda.\n\nSe "
            "verificaran a %2 baudios estos IDs: %3.\n\n¿Continuar?")
            .arg(rate_text, QString::number(*bus), join_ids(ids));
    if (!dialogs_.ask_yes_no("Mover al baud del bus", question)) return;

    // Set before the worker starts; the scan controls stay locked for the whole move.
    rescue_running = true;
    p._set_scan_controls(true);
    p.scan_stop_button->setEnabled(false);  // the move cannot be stopped
    p.scan_status_var.set(
        QStringLiteral("Moviendo IDs %1 de %2 a %3 baudios...").arg(join_ids(ids), rate_text, QString::number(*bus)));
    _append_log(QStringLiteral("Mover al baud del bus solicitado: IDs %1 de %2 a %3 baudios.")
                    .arg(join_ids(ids), rate_text, QString::number(*bus)));
    // The rescue uses the scan's context and stop flag, and it runs on its own rescue thread.
    rescue_thread = JobThread::start([this, s = *settings] {
        ScanJobContext ctx{events, *shared, scan_stop_event, hooks_.job_sleep};
        _rescue_worker(s, ctx);
    });
}

}  // namespace velmora
