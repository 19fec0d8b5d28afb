#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/card_counts.hpp"
#include "common/response_time_histogram.hpp"

namespace velmora {

// How one attempt at a card ended.
enum class AttemptOutcome : std::uint8_t { confirmed, timeout, exception_reply, other_error };

// The outcome of a failed attempt from the error it raised: a reply deadline that passed
// (TimeoutError, or a socket time-out), a Modbus exception reply, or anything else (garbled
// or unexpected replies, a refused or dropped connection, a port error).
AttemptOutcome classify_failure(const std::exception& error);

enum class Verdict : std::uint8_t { none, ok, with_failures, no_response };

// Over every attempt, counted or extra: "OK" without a failed attempt, "Con fallos" with
// confirmed and failed ones, "Sin respuesta" with attempts and none confirmed.
Verdict verdict_of(const CardCounts& counts);
const char* verdict_text(Verdict verdict);

// Response times of a card's confirmed exchanges, in milliseconds.
struct CardTimes {
    std::uint64_t samples = 0;
    double last_ms = 0.0;
    double min_ms = 0.0;
    double mean_ms = 0.0;
    double p95_ms = 0.0;
    double max_ms = 0.0;
};

// The per-card results of one side (the RTU card rows, or the one TCP card). Written by the
// job threads as they go, read by the window; constant memory per card.
class CardResults {
public:
    explicit CardResults(std::size_t rows);

    std::size_t rows() const { return rows_.size(); }

    // Forgets every figure and starts a new generation: a relay sequence of this side starts.
    void clear();
    std::uint64_t generation() const;

    // One attempt at the card in `row` (slave or unit id `slave_id`), with the response times
    // of its confirmed exchanges (one for an RTU write, the write and the read-back for TCP).
    // Returns the card's totals after it, for the event that carries them to the window. A row
    // outside the table changes nothing and returns empty totals.
    CardResultPayload record(std::size_t row, int slave_id, AttemptOutcome outcome, bool counted,
                             std::span<const double> response_s = {});

    CardCounts counts(std::size_t row) const;
    CardTimes times(std::size_t row) const;

private:
    struct Row {
        CardCounts counts;
        ResponseTimeHistogram times;
    };
    mutable std::mutex mutex_;  // guards every row and the generation: job threads write, the UI thread reads
    std::vector<Row> rows_;
    std::uint64_t generation_ = 0;
};

}  // namespace velmora
