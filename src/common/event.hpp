#pragma once

#include <string>
#include <variant>
#include <vector>

namespace velmora {

// Payloads of the events that carry a tuple.
struct RelayPayload {  // relay: before each relay's write of the RTU sequence
    int card_index;
    int slave_id;
    int bit;
    int step;
    int total;
    bool operator==(const RelayPayload&) const = default;
};
struct MaskPayload {  // mask: a confirmed RTU write
    int card_index;
    int mask;
    bool operator==(const MaskPayload&) const = default;
};
struct ManualSuccessPayload {  // manual_success
    int card_index;
    int slave_id;
    int mask;
    bool operator==(const ManualSuccessPayload&) const = default;
};
struct BaudChangeSuccessPayload {  // baud_change_success
    int baud_rate;
    std::vector<int> confirmed_ids;
    bool operator==(const BaudChangeSuccessPayload&) const = default;
};
struct TcpRelayPayload {  // tcp_relay
    int bit;
    int step;
    int total;
    bool operator==(const TcpRelayPayload&) const = default;
};
struct TcpManualSuccessPayload {  // tcp_manual_success
    int mask;
    std::string health_text;
    std::string description;
    bool operator==(const TcpManualSuccessPayload&) const = default;
};

struct ScanProgressPayload {  // scan_progress: after each probe of the card search
    int done;                 // probes made
    int total;                // probes of the whole search
    int found;                // cards found so far
    double remaining_s;       // what the probes left would cost if no card answered them
    bool operator==(const ScanProgressPayload&) const = default;
};
struct ScanFoundPayload {  // scan_found: a card answered the search's read of register 8
    int slave_id;
    int baud_rate;   // the rate it answered at
    bool exception;  // it answered with an exception reply
    int code;        // register 8, or the exception code when `exception`
    bool operator==(const ScanFoundPayload&) const = default;
};
struct RescueResultPayload {     // rescue_result: the moved cards, read back at the bus rate
    int baud_rate;               // the bus rate they were moved to
    std::vector<int> answering;  // ids that answered with the bus rate's code
    std::vector<int> silent;     // ids that did not (or held another code)
    bool operator==(const RescueResultPayload&) const = default;
};

using EventPayload = std::variant<std::monostate, long long, bool, std::string, RelayPayload, MaskPayload,
                                  ManualSuccessPayload, BaudChangeSuccessPayload, TcpRelayPayload,
                                  TcpManualSuccessPayload, ScanProgressPayload, ScanFoundPayload, RescueResultPayload>;

// A job-to-window event: the kind's short lower-case name and its payload.
struct Event {
    std::string kind;
    EventPayload payload;

    static Event none(std::string kind) { return {std::move(kind), std::monostate{}}; }
    static Event integer(std::string kind, long long v) { return {std::move(kind), v}; }
    static Event flag(std::string kind, bool v) { return {std::move(kind), v}; }
    static Event text(std::string kind, std::string v) { return {std::move(kind), std::move(v)}; }
    template <class T>
    static Event tuple(std::string kind, T v) {
        return {std::move(kind), std::move(v)};
    }

    bool operator==(const Event&) const = default;
};

}  // namespace velmora
