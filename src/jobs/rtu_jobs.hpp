#pragma once

#include <string>
#include <vector>

#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"
#include "jobs/card_results.hpp"
#include "jobs/settings.hpp"
#include "rtu/shared_serial_port.hpp"

namespace velmora {

// What an RTU job needs besides its immutable inputs. The shared port, the queue and the
// stop signal belong to the application object and outlive every job.
struct RtuJobContext {
    EventQueue& events;
    SharedSerialPort& shared;
    ManualResetEvent& stop_event;         // the relay sequence's stop signal
    SleepFn sleep = sleep_s;              // plain sleeps of the baud change (retry delay, settle time)
    CardResults* card_results = nullptr;  // the per-card results of the RTU side, when collected
};

// The RTU relay sequence. Posts its events; `sequence_finished` is always the last one.
void _sequence_worker(const SequenceSettings& settings, RtuJobContext& ctx);

// One manual write of `target_mask`; `manual_finished` is always the last event.
void _manual_worker(const std::string& port_name, int baud_rate, int card_index, int slave_id, int target_mask,
                    RtuJobContext& ctx);

// The bus baud change; `baud_change_finished` is always the last event.
void _baud_change_worker(const std::string& port_name, int current_baud, int target_baud,
                         const std::vector<CardConfig>& cards, RtuJobContext& ctx);

}  // namespace velmora
