/*
 * Routes a job's attempts into CardResults and posts the resulting totals as an RTU or TCP event.
 * A counted attempt posts its counter and the totals together; an extra attempt posts the totals
 * alone.
 */
#include "jobs/card_results_hook.hpp"

namespace velmora {

Event CardResultsHook::totals_event(const CardResultPayload& totals) const {
    if (side_ == ResultsSide::tcp) return ev::TcpCardResult{totals};
    return ev::CardResult{totals};
}

void CardResultsHook::counted(Event counter, std::size_t row, int slave_id, AttemptOutcome outcome,
                              std::span<const double> response_s) {
    if (!results_) {
        events_.post(std::move(counter));
        return;
    }
    const CardResultPayload totals = results_->record(row, slave_id, outcome, true, response_s);
    events_.post_together(std::move(counter), totals_event(totals));
}

void CardResultsHook::extra(std::size_t row, int slave_id, AttemptOutcome outcome, std::span<const double> response_s) {
    // Without results, an extra attempt records nothing and posts no event.
    if (!results_) return;
    events_.post(totals_event(results_->record(row, slave_id, outcome, false, response_s)));
}

}  // namespace velmora
