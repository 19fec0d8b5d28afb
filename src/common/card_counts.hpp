#pragma once

#include <cstdint>

namespace velmora {

// Running totals of one card's attempts. The counted attempts are those of the relay
// sequence, the same ones "Comandos correctos" and "Errores" count; the extra ones are the
// exchanges of the manual commands, the baud change and the uncounted final switch-off.
struct CardCounts {
    long long confirmed = 0;
    long long timeouts = 0;
    long long exception_replies = 0;
    long long other_errors = 0;
    long long extra_confirmed = 0;
    long long extra_failed = 0;

    long long failed() const { return timeouts + exception_replies + other_errors; }
    long long attempts() const { return confirmed + failed() + extra_confirmed + extra_failed; }
    bool operator==(const CardCounts&) const = default;
};

// A card's totals after an attempt, carried by an event to the window. The generation is that
// of the side's results when the attempt was recorded: an event still queued from before a
// sequence start cleared them is recognised as stale and dropped.
struct CardResultPayload {
    int card_index = 0;
    int slave_id = 0;
    std::uint64_t generation = 0;
    CardCounts counts;
    bool operator==(const CardResultPayload&) const = default;
};

}  // namespace velmora
