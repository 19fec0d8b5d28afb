#pragma once

#include "common/manual_reset_event.hpp"
#include "jobs/settings.hpp"

namespace velmora {

// How one attempt at a write ended.
enum class Attempt {
    confirmed,  // the card confirmed the write
    failed,     // this attempt failed; the next one may be made
    give_up,    // no further attempt is to be made (the time a stop leaves is spent)
};

// The retry rule of both relay sequences: a write is tried at most MAX_RETRIES times with
// RETRY_DELAY_S between attempts (none after the last). `attempt(n)` makes attempt n and
// reports it (counters, log) itself. With `stoppable` a stop ends the tries before the next
// attempt or during the delay; without it (a switch-off) a stop only cuts the delay short.
// Returns whether an attempt was confirmed.
template <class AttemptFn>
bool with_retries(ManualResetEvent& stop, bool stoppable, AttemptFn&& attempt) {
    for (int n = 1; n <= MAX_RETRIES; ++n) {
        if (stoppable && stop.is_set()) return false;
        const Attempt outcome = attempt(n);
        if (outcome == Attempt::confirmed) return true;
        if (outcome == Attempt::give_up) return false;
        if (n < MAX_RETRIES && stop.wait_for(RETRY_DELAY_S) && stoppable) return false;
    }
    return false;
}

}  // namespace velmora
