/*
 * Mirrors one side's CardResults for the window. apply copies counts from event payloads, clear
 * empties the rows and takes the source's current generation, and refresh pulls response times
 * only for rows flagged in changed_. The changed_ flags link these calls: apply and clear set
 * them, and refresh resets them and returns the flagged indices. cells and the totals then read
 * only the mirrored rows and never lock the source.
 */
#include "jobs/results_table.hpp"

#include <cmath>
#include <cstdio>

namespace velmora {

std::string format_ms(double ms, std::uint64_t samples) {
    // No samples, or a non-finite value such as NaN, shows as a dash. Otherwise the value gets one
    // decimal, so 28.64 gives "28.6".
    if (samples == 0 || !std::isfinite(ms)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

ResultsTable::ResultsTable(const CardResults& source, bool tcp)
    : source_(source), tcp_(tcp), rows_(source.rows()), changed_(source.rows(), false) {}

void ResultsTable::clear() {
    generation_ = source_.generation();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Only rows that were shown are flagged, so the next refresh reports them once and they
        // can be blanked; rows never used stay unflagged.
        if (rows_[i].present) changed_[i] = true;
        rows_[i] = Row{};
    }
}

void ResultsTable::apply(const CardResultPayload& payload) {
    if (payload.card_index < 0 || static_cast<std::size_t>(payload.card_index) >= rows_.size()) return;
    // A payload stamped before the generation that clear read is dropped; one of the same or a
    // newer generation is applied.
    if (payload.generation < generation_) return;
    const auto index = static_cast<std::size_t>(payload.card_index);
    Row& row = rows_[index];
    row.present = true;
    row.slave_id = payload.slave_id;
    row.counts = payload.counts;
    changed_[index] = true;
}

std::vector<std::size_t> ResultsTable::refresh() {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!changed_[i]) continue;
        changed_[i] = false;
        // A cleared row is still reported, but its times are not read and stay at their defaults.
        if (rows_[i].present) rows_[i].times = source_.times(i);
        changed.push_back(i);
    }
    return changed;
}

std::vector<std::size_t> ResultsTable::present_rows() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].present) out.push_back(i);
    return out;
}

std::string ResultsTable::card_label(std::size_t index) const {
    return tcp_ ? std::string("TCP") : "Tarjeta " + std::to_string(index + 1);
}

std::array<std::string, 9> ResultsTable::cells(std::size_t index) const {
    const Row& row = rows_[index];
    const CardTimes& t = row.times;
    return {card_label(index),
            std::to_string(row.slave_id),
            std::to_string(row.counts.confirmed),
            std::to_string(row.counts.failed()),
            format_ms(t.min_ms, t.samples),
            format_ms(t.mean_ms, t.samples),
            format_ms(t.p95_ms, t.samples),
            format_ms(t.max_ms, t.samples),
            verdict_text(verdict_of(row.counts))};
}

long long ResultsTable::total_confirmed() const {
    long long sum = 0;
    // Only counted confirmations are summed here; extra_confirmed is left out, unlike in
    // verdict_of.
    for (const Row& row : rows_) sum += row.counts.confirmed;
    return sum;
}

long long ResultsTable::total_failed() const {
    long long sum = 0;
    for (const Row& row : rows_) sum += row.counts.failed();
    return sum;
}

}  // namespace velmora
