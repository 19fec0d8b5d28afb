/*
 * Keeps each card's attempt totals and response-time histogram behind one mutex, and turns errors
 * and totals into outcomes and verdict text. Job threads call record, which updates one row and
 * returns a copy of its totals stamped with the current generation. clear raises the generation
 * and zeroes every row, so readers can tell totals taken before it from those taken after. counts
 * and times take the same lock, so a reader never sees a row half updated.
 */
#include "jobs/card_results.hpp"

#include <cerrno>

#include "common/errors.hpp"
#include "common/exception_reply.hpp"

namespace velmora {

AttemptOutcome classify_failure(const std::exception& error) {
    if (dynamic_cast<const TimeoutError*>(&error)) return AttemptOutcome::timeout;
    // Any OsError ends here: an errno other than the three time-out codes gives other_error, and
    // the ExceptionReply check below is never reached for it.
    if (const auto* os = dynamic_cast<const OsError*>(&error)) {
        // A socket's receive or send time-out; EAGAIN is how a socket reports SO_RCVTIMEO.
        if (os->code() == ETIMEDOUT || os->code() == EAGAIN || os->code() == EWOULDBLOCK)
            return AttemptOutcome::timeout;
        return AttemptOutcome::other_error;
    }
    if (dynamic_cast<const ExceptionReply*>(&error)) return AttemptOutcome::exception_reply;
    return AttemptOutcome::other_error;
}

Verdict verdict_of(const CardCounts& counts) {
    // Counted and extra attempts both weigh in. For example, confirmed 1 and failed 2 give
    // with_failures, while confirmed 0 and failed 3 give no_response.
    const long long confirmed = counts.confirmed + counts.extra_confirmed;
    const long long failed = counts.failed() + counts.extra_failed;
    if (confirmed == 0 && failed == 0) return Verdict::none;
    if (failed == 0) return Verdict::ok;
    return confirmed > 0 ? Verdict::with_failures : Verdict::no_response;
}

const char* verdict_text(Verdict verdict) {
    switch (verdict) {
        case Verdict::ok:
            return "OK";
        case Verdict::with_failures:
            return "Con fallos";
        case Verdict::no_response:
            return "Sin respuesta";
        case Verdict::none:
            break;
    }
    // Verdict::none, a card without any attempt, shows as an empty cell.
    return "";
}

CardResults::CardResults(std::size_t rows) : rows_(rows) {}

void CardResults::clear() {
    std::lock_guard lock(mutex_);
    // The generation rises under the same lock that zeroes the rows, so every payload that record
    // returns afterwards carries the new value.
    ++generation_;
    for (Row& row : rows_) {
        row.counts = {};
        row.times.clear();
    }
}

std::uint64_t CardResults::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

CardResultPayload CardResults::record(std::size_t row, int slave_id, AttemptOutcome outcome, bool counted,
                                      std::span<const double> response_s) {
    std::lock_guard lock(mutex_);
    // A row outside the table is left untouched; the reply still carries the current generation,
    // with default counts.
    if (row >= rows_.size()) return {static_cast<int>(row), slave_id, generation_, {}};
    Row& r = rows_[row];
    CardCounts& c = r.counts;
    if (outcome == AttemptOutcome::confirmed) {
        // A confirmed attempt goes to confirmed or extra_confirmed. Every uncounted failure lands
        // in extra_failed whatever its kind, so only counted failures are split by kind.
        ++(counted ? c.confirmed : c.extra_confirmed);
    } else if (!counted) {
        ++c.extra_failed;
    } else if (outcome == AttemptOutcome::timeout) {
        ++c.timeouts;
    } else if (outcome == AttemptOutcome::exception_reply) {
        ++c.exception_replies;
    } else {
        ++c.other_errors;
    }
    // Each given time goes into the row's histogram; an empty span adds nothing.
    for (const double s : response_s) r.times.add(s);
    return {static_cast<int>(row), slave_id, generation_, c};
}

CardCounts CardResults::counts(std::size_t row) const {
    std::lock_guard lock(mutex_);
    return row < rows_.size() ? rows_[row].counts : CardCounts{};
}

CardTimes CardResults::times(std::size_t row) const {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size()) return {};
    const ResponseTimeHistogram& h = rows_[row].times;
    // The histogram works in seconds, and each figure is scaled by 1e3, so 0.0286 s becomes 28.6
    // ms.
    return {h.count(),        h.last_s() * 1e3,           h.min_s() * 1e3,
            h.mean_s() * 1e3, h.percentile_s(0.95) * 1e3, h.max_s() * 1e3};
}

}  // namespace velmora
