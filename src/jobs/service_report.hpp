#pragma once

#include <array>
#include <string>
#include <vector>

namespace velmora {

// A card's bar pair in the response-time chart.
struct ResponseBar {
    std::string label;  // "1" for Tarjeta 1, "TCP"
    double mean_ms = 0.0;
    double p95_ms = 0.0;
    bool operator==(const ResponseBar&) const = default;
};

// One transport's part of the service report: what was tested, how, and how each card did.
struct ServiceReportSection {
    std::string title;       // "Modbus RTU" or "Modbus TCP"
    std::string connection;  // "Puerto /dev/ttyUSB0, 9600 baudios" or "127.0.0.1:502, Unit ID 1"
    std::string started;     // date and time of the test's start, "" if none ran
    std::string ended;       // and of its end, "" while it runs
    std::string pause;       // "100 ms"
    long long cycles = 0;
    long long confirmed = 0;                       // "Comandos correctos"
    long long errors = 0;                          // "Errores"
    std::vector<std::array<std::string, 9>> rows;  // the per-card table, RESULTS_COLUMNS order
    std::vector<ResponseBar> bars;                 // the cards with a confirmed exchange
    std::vector<std::string> log_lines;            // the tab's last log lines, oldest first
};

struct ServiceReport {
    std::string app_name;
    std::string app_version;
    std::string created;  // when the report was made
    std::vector<ServiceReportSection> sections;
};

inline constexpr std::size_t REPORT_LOG_LINES = 30;

// The per-card tables as CSV: a header row, then one row per card of every section, fields
// separated by commas and quoted where they hold a comma, a quote or a line break; UTF-8,
// lines ended by CR LF.
std::string report_csv(const ServiceReport& report);

// The whole report as plain text, for the clipboard: the header lines, then per section its
// facts, the table in aligned columns and the log lines.
std::string report_text(const ServiceReport& report);

// The last `count` entries of a log pane's text (one entry per line), oldest first.
std::vector<std::string> last_lines(const std::string& text, std::size_t count);

}  // namespace velmora
