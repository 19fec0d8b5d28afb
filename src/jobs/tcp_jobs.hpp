#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "jobs/card_results.hpp"
#include "jobs/settings.hpp"
#include "tcp/modbus_tcp_client.hpp"

namespace velmora {

// A new client for the settings, not yet connected.
std::unique_ptr<ModbusTcpClient> _new_tcp_client(const TcpConnectionSettings& settings);

using TcpClientFactory = std::function<std::unique_ptr<ModbusTcpClient>(const TcpConnectionSettings&)>;

struct TcpJobContext {
    EventQueue& events;
    ManualResetEvent& tcp_stop_event;
    TcpClientFactory new_client = _new_tcp_client;
    CardResults* card_results = nullptr;  // the per-card results of the TCP side, when collected
};

// The TCP relay sequence; `tcp_sequence_finished` is always the last event.
void _tcp_sequence_worker(const TcpSequenceSettings& settings, TcpJobContext& ctx);

// The TCP manual command: action "read", "toggle" (with a bit) or "off";
// `tcp_manual_finished` is always the last event.
void _tcp_manual_worker(const TcpConnectionSettings& settings, const std::string& action, std::optional<int> bit,
                        TcpJobContext& ctx);

}  // namespace velmora
