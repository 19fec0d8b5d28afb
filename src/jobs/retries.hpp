#pragma once

#include "common/manual_reset_event.hpp"
#include "jobs/settings.hpp"

namespace velmora {

// The retry rule of both relay sequences: a write is tried at most MAX_RETRIES times with
// RETRY_DELAY_S between attempts (none after the last). `attempt(n)` makes attempt n and
// reports it (counters, log) itself; it returns true when the write was confirmed. With
// `stoppable` a stop ends the tries before the next attempt or during the delay; without it
// (a switch-off) a stop only cuts the delay short. Returns whether an attempt succeeded.
template <class Attempt>
bool with_retries(ManualResetEvent& stop, bool stoppable, Attempt&& attempt) {
    for (int n = 1; n <= MAX_RETRIES; ++n) {
        if (stoppable && stop.is_set()) return false;
        if (attempt(n)) return true;
        if (n < MAX_RETRIES && stop.wait_for(RETRY_DELAY_S) && stoppable) return false;
    }
    return false;
}

}  // namespace velmora
