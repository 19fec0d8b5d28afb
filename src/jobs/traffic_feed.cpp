/*
 * Turns captured traffic entries into the text of the traffic table and hands the window what is
 * new in the capture. traffic_cell_text builds one column from an entry, make_traffic_row stores
 * all six columns in a TrafficRow, and traffic_cell and traffic_rows_text read those stored
 * strings back for display and for the clipboard. TrafficFeed::take reads each channel from the
 * log after the last sequence number it saw, merges the two by time stamp and keeps only the
 * newest entries up to its limit.
 */
#include "jobs/traffic_feed.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/hex.hpp"
#include "common/timing.hpp"
#include "rtu/rtu_traffic_text.hpp"
#include "tcp/tcp_traffic_text.hpp"

namespace velmora {

std::string traffic_clock_text(double wall_time_s) {
    const double whole = std::floor(wall_time_s);
    const std::time_t seconds = static_cast<std::time_t>(whole);
    // Milliseconds are truncated, not rounded: 12.9995 s gives 999.5, shown as 999. The clamp
    // keeps the field at three digits if the product rounds up to 1000.
    int millis = static_cast<int>((wall_time_s - whole) * 1000.0);
    if (millis > 999) millis = 999;
    const std::tm local = local_time(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

std::string traffic_cell_text(const TrafficEntry& entry, const TrafficLog& log, int column) {
    switch (column) {
        case 0:
            return traffic_clock_text(log.wall_time_s(entry.time_s));
        case 1:
            return entry.channel == TrafficChannel::Rtu ? "RTU" : "TCP";
        case 2:
            return entry.direction == TrafficDirection::Tx ? "TX" : "RX";
        case 3: {
            // The cell stays blank for transmitted entries and for received entries whose value is
            // negative.
            if (entry.direction != TrafficDirection::Rx || entry.since_request_ms < 0) return {};
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", entry.since_request_ms);
            return text;
        }
        case 4:
            return byte_dump(entry.data());
        // Any column index from 5 up gives the decoded text, using the decoder of the entry's own
        // channel.
        default:
            return entry.channel == TrafficChannel::Rtu
                       ? describe_rtu_traffic(entry.data(), entry.direction, entry.mark)
                       : describe_tcp_traffic(entry.data(), entry.direction, entry.mark);
    }
}

// Each column is computed once through traffic_cell_text, in the order of TRAFFIC_COLUMNS, so
// reading a row later needs no decoding.
TrafficRow make_traffic_row(const TrafficEntry& entry, const TrafficLog& log) {
    TrafficRow row;
    row.channel = entry.channel;
    row.hora = traffic_cell_text(entry, log, 0);
    row.canal = traffic_cell_text(entry, log, 1);
    row.sentido = traffic_cell_text(entry, log, 2);
    row.plus_ms = traffic_cell_text(entry, log, 3);
    row.bytes = traffic_cell_text(entry, log, 4);
    row.detalle = traffic_cell_text(entry, log, 5);
    return row;
}

// Any index past 4 falls to the decoded column. The reference points into `row` and is valid only
// while that row lives.
const std::string& traffic_cell(const TrafficRow& row, int column) {
    switch (column) {
        case 0:
            return row.hora;
        case 1:
            return row.canal;
        case 2:
            return row.sentido;
        case 3:
            return row.plus_ms;
        case 4:
            return row.bytes;
        default:
            return row.detalle;
    }
}

// Every pointer in `rows` is dereferenced, so none may be null. An empty vector gives the header
// line alone.
std::string traffic_rows_text(const std::vector<const TrafficRow*>& rows) {
    std::string text;
    for (int c = 0; c < TRAFFIC_COLUMN_COUNT; ++c) {
        if (c != 0) text += '\t';
        text += TRAFFIC_COLUMNS[c];
    }
    text += '\n';
    for (const TrafficRow* row : rows) {
        for (int c = 0; c < TRAFFIC_COLUMN_COUNT; ++c) {
            if (c != 0) text += '\t';
            text += traffic_cell(*row, c);
        }
        text += '\n';
    }
    return text;
}

TrafficFeed::TrafficFeed(const TrafficLog& log, std::size_t max_per_take) : log_(log), max_(max_per_take) {}

std::uint64_t TrafficFeed::take(std::vector<TrafficEntry>& out) {
    // Each channel is asked for at most max_ entries after its own cursor. The losses the log
    // reports for both channels are added up.
    std::uint64_t lost = log_.take_since(TrafficChannel::Rtu, rtu_seq_, rtu_, max_);
    lost += log_.take_since(TrafficChannel::Tcp, tcp_seq_, tcp_, max_);
    // The cursor moves to the last entry read, so the next take starts after it. When a channel
    // has nothing new, its cursor stays where it was.
    if (!rtu_.empty()) rtu_seq_ = rtu_.back().seq;
    if (!tcp_.empty()) tcp_seq_ = tcp_.back().seq;
    const std::size_t total = rtu_.size() + tcp_.size();
    // With max_ 100, 70 RTU entries and 50 TCP entries, total is 120 and the first 20 in merged
    // order are dropped.
    const std::size_t skip = total > max_ ? total - max_ : 0;
    // Merge by time; on a tie RTU first. Within a channel the capture order stands even if
    // two stamps were taken out of order.
    std::size_t i = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k < total; ++k) {
        // RTU is taken when TCP is used up, or while RTU has entries whose stamp is not later than
        // the next TCP entry. The `<=` puts RTU first on a tie.
        const bool take_rtu = j == tcp_.size() || (i < rtu_.size() && rtu_[i].time_s <= tcp_[j].time_s);
        const TrafficEntry& entry = take_rtu ? rtu_[i++] : tcp_[j++];
        if (k >= skip) out.push_back(entry);
    }
    // Dropped entries are counted as lost, together with the ring losses.
    return lost + skip;
}

}  // namespace velmora
