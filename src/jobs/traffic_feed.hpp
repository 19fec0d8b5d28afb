#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/traffic_log.hpp"

namespace velmora {

// One line of the traffic table, every column as the window shows it.
struct TrafficRow {
    TrafficChannel channel = TrafficChannel::Rtu;
    std::string hora;     // local time, HH:MM:SS.mmm
    std::string canal;    // "RTU" or "TCP"
    std::string sentido;  // "TX" or "RX"
    std::string plus_ms;  // received bytes: milliseconds since their request, one decimal
    std::string bytes;    // byte dump
    std::string detalle;  // decoded
};

inline constexpr const char* TRAFFIC_COLUMNS[] = {"Hora", "Canal", "Sentido", "+ms", "Bytes", "Detalle"};
inline constexpr int TRAFFIC_COLUMN_COUNT = 6;

// "14:03:07.042": local time of day with milliseconds.
std::string traffic_clock_text(double wall_time_s);

// One column of an entry as the table shows it (columns in the order of TRAFFIC_COLUMNS).
std::string traffic_cell_text(const TrafficEntry& entry, const TrafficLog& log, int column);

TrafficRow make_traffic_row(const TrafficEntry& entry, const TrafficLog& log);

// A column of a row by index, in the order of TRAFFIC_COLUMNS.
const std::string& traffic_cell(const TrafficRow& row, int column);

// Rows as text for the clipboard: a header line, then one line a row, columns separated by tabs.
std::string traffic_rows_text(const std::vector<const TrafficRow*>& rows);

// Reads what is new in the capture, both channels merged by time stamp; each channel keeps the
// order in which it was captured. Used on one thread (the window's).
class TrafficFeed {
public:
    // `max_per_take`: entries one take hands over at most, the newest; it also bounds the
    // feed's own buffers.
    explicit TrafficFeed(const TrafficLog& log, std::size_t max_per_take = SIZE_MAX);

    // Appends the entries captured since the last call to `out`. Returns how many were not
    // handed over: dropped by the rings before they could be read, or older than the newest
    // `max_per_take`.
    std::uint64_t take(std::vector<TrafficEntry>& out);

private:
    const TrafficLog& log_;
    const std::size_t max_;
    std::uint64_t rtu_seq_ = 0;
    std::uint64_t tcp_seq_ = 0;
    std::vector<TrafficEntry> rtu_;
    std::vector<TrafficEntry> tcp_;
};

}  // namespace velmora
