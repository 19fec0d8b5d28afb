#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "jobs/card_results.hpp"

namespace velmora {

// The columns of the per-card results, as the page and the report show them.
inline constexpr std::array<const char*, 9> RESULTS_COLUMNS = {
    "Tarjeta", "ID", "Confirmados", "Fallidos", "Min (ms)", "Prom (ms)", "P95 (ms)", "Max (ms)", "Veredicto"};

// A time in milliseconds with one decimal ("28.6"); "-" for a card without a confirmed exchange.
std::string format_ms(double ms, std::uint64_t samples);

// What the window shows of one side's per-card results, on the UI thread and without Qt.
// The counts come from the events the jobs post next to their counters, so that they add up
// to the tab's counters after every pump run; the response times are read from the side's
// CardResults, only for the rows whose counts changed.
class ResultsTable {
public:
    struct Row {
        bool present = false;  // the card has had an attempt since the last sequence start
        int slave_id = 0;
        CardCounts counts;
        CardTimes times;
    };

    // Rows are named "Tarjeta N" on the RTU side (tcp false) and "TCP" on the TCP side.
    ResultsTable(const CardResults& source, bool tcp);

    // Empties every row; from now on only totals of the source's current generation count.
    void clear();
    // A card's totals after an attempt, as its event carries them. Out-of-range rows and totals
    // recorded before the last clear are ignored.
    void apply(const CardResultPayload& payload);
    // Reads the response times of the rows changed since the last refresh and returns those
    // rows, lowest first; the rows that did not change cost nothing.
    std::vector<std::size_t> refresh();

    std::size_t size() const { return rows_.size(); }
    const Row& row(std::size_t index) const { return rows_[index]; }
    std::vector<std::size_t> present_rows() const;
    // The nine cells of a row, in RESULTS_COLUMNS order.
    std::array<std::string, 9> cells(std::size_t index) const;
    std::string card_label(std::size_t index) const;

    // Sums over the rows: what "Comandos correctos" and "Errores" show.
    long long total_confirmed() const;
    long long total_failed() const;

private:
    const CardResults& source_;
    bool tcp_;
    std::vector<Row> rows_;
    std::vector<bool> changed_;
    std::uint64_t generation_ = 0;
};

}  // namespace velmora
