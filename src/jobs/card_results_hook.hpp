#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

#include "common/event.hpp"
#include "common/event_queue.hpp"
#include "common/timing.hpp"
#include "jobs/card_results.hpp"

namespace velmora {

// Which side's results a hook feeds: its totals go out as `ev::CardResult` or `ev::TcpCardResult`.
enum class ResultsSide : bool { rtu, tcp };

// Where a job hands its attempts to the per-card results. Without results (a job started
// with none) a counted attempt posts its counter alone and nothing else happens.
class CardResultsHook {
public:
    CardResultsHook(CardResults* results, EventQueue& events, ResultsSide side)
        : results_(results), events_(events), side_(side) {}

    // An attempt the tab counts: `counter` (successful / errors) and the card's totals reach
    // the window in the same pump run.
    void counted(Event counter, std::size_t row, int slave_id, AttemptOutcome outcome,
                 std::span<const double> response_s = {});
    // An attempt outside the counters (manual command, baud change, final switch-off).
    void extra(std::size_t row, int slave_id, AttemptOutcome outcome, std::span<const double> response_s = {});

    // The failure's outcome, for the catch blocks of the jobs.
    static AttemptOutcome failed(const std::exception& error) { return classify_failure(error); }

private:
    CardResults* results_;
    Event totals_event(const CardResultPayload& totals) const;

    EventQueue& events_;
    ResultsSide side_;
};

// The response times of one attempt's exchanges (at most a write and its read-back).
struct ExchangeTimes {
    double seconds[2] = {};
    std::size_t count = 0;
    // Times `exchange()` from the call to its return and keeps the time when it returns.
    template <class Exchange>
    decltype(auto) time(Exchange&& exchange) {
        const double started = monotonic_s();
        if constexpr (std::is_void_v<decltype(exchange())>) {
            exchange();
            add(monotonic_s() - started);
        } else {
            auto result = exchange();
            add(monotonic_s() - started);
            return result;
        }
    }
    void add(double s) {
        if (count < 2) seconds[count++] = s;
    }
    std::span<const double> span() const { return {seconds, count}; }
};

// A response time as a list of zero or one, for the hook.
inline std::span<const double> one_time(const std::optional<double>& seconds, double& slot) {
    if (!seconds) return {};
    slot = *seconds;
    return {&slot, 1};
}

}  // namespace velmora
