#include "jobs/card_results_hook.hpp"

namespace velmora {

void CardResultsHook::counted(Event counter, std::size_t row, int slave_id, AttemptOutcome outcome,
                              std::span<const double> response_s) {
    if (!results_) {
        events_.post(std::move(counter));
        return;
    }
    const CardResultPayload totals = results_->record(row, slave_id, outcome, true, response_s);
    events_.post_together(std::move(counter), Event::tuple(kind_, totals));
}

void CardResultsHook::extra(std::size_t row, int slave_id, AttemptOutcome outcome, std::span<const double> response_s) {
    if (!results_) return;
    events_.post(Event::tuple(kind_, results_->record(row, slave_id, outcome, false, response_s)));
}

}  // namespace velmora
