#pragma once

#include <string>
#include <vector>

#include "common/event.hpp"
#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"
#include "jobs/scan_settings.hpp"
#include "rtu/shared_serial_port.hpp"

namespace velmora {

// What the card search and the move of stranded cards need besides their inputs. They are
// RTU jobs like the others: they take the shared port's serial_lock for their whole work.
struct ScanJobContext {
    EventQueue& events;
    SharedSerialPort& shared;
    ManualResetEvent& stop_event;  // "Detener busqueda"; the move of stranded cards ignores it
    SleepFn sleep = sleep_s;       // the rate-switch and settle waits
};

// Wire time of one FC03 probe at `baud_rate` (the 8-byte request and the 7-byte reply at
// 11 bits per character, two frame gaps) plus SCAN_CARD_ALLOWANCE_S for the card.
double scan_auto_timeout_s(int baud_rate);
// The same, rounded up to whole milliseconds, as the window shows it.
int scan_auto_timeout_ms(int baud_rate);
// The probe deadline at `baud_rate`: the chosen one, or the automatic one.
double scan_timeout_s(const ScanSettings& settings, int baud_rate);

// How a card that answered stands with respect to the bus rate.
enum class ScanState { OnBus, OtherBaud, CodeMismatch, Exception };
ScanState scan_state(const ev::ScanFound& found, int bus_baud);
// "En el bus", "A otro baud", "Codigo distinto", "Excepcion 0xNN".
std::string scan_state_text(const ev::ScanFound& found, int bus_baud);

// The search. Events: `status` (opening the port), `log`, `scan_status`, `scan_found`,
// `scan_progress`; `scan_finished` is always the last one.
void _scan_worker(const ScanSettings& settings, ScanJobContext& ctx);

// The move of stranded cards to the bus rate. Events: `status`, `log`, `rescue_result` or
// `rescue_error`; `rescue_finished` is always the last one.
void _rescue_worker(const RescueSettings& settings, ScanJobContext& ctx);

// The outcome of a move in one sentence, for the status line, the log and the dialog.
std::string rescue_result_text(const ev::RescueResult& result);

}  // namespace velmora
