// Saving the service report of a full bus: 31 RTU cards and the TCP card, with 30 log lines
// per side, as PDF and as CSV, through the same code as "Guardar informe...".
// Usage: velmora-report-bench [REPEATS] [--json PATH] [--out DIR]   (--out keeps the files in DIR)
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/timing.hpp"
#include "jobs/card_results.hpp"
#include "jobs/results_table.hpp"
#include "jobs/settings.hpp"
#include "ui/results_page.hpp"
#include "ui/service_report_file.hpp"

namespace {

// Builds a report of CARD_COUNT RTU cards with 2000 confirmed attempts each, and one timeout on
// rows 3, 10, 17, 24 and so on (card % 7 == 3), each attempt applied to the table as it is
// recorded.
velmora::ServiceReport full_bus_report() {
    velmora::CardResults rtu_results(velmora::CARD_COUNT);
    velmora::ResultsTable rtu(rtu_results, false);
    for (int card = 0; card < velmora::CARD_COUNT; ++card) {
        const auto row = static_cast<std::size_t>(card);
        for (int i = 0; i < 2000; ++i) {
            // The times spread over 400 steps of 10 µs from 28.6 ms; for card 0 and i = 1, 37 %
            // 400 = 37 gives 0.02897 s.
            const double times[] = {0.0286 + 1e-5 * ((i * 37 + card) % 400)};
            rtu.apply(rtu_results.record(row, card + 1, velmora::AttemptOutcome::confirmed, true, times));
        }
        if (card % 7 == 3) rtu.apply(rtu_results.record(row, card + 1, velmora::AttemptOutcome::timeout, true));
    }
    // Refreshed once after all attempts, before the totals and rows are read into the section.
    rtu.refresh();
    velmora::ServiceReport report{"Velmora Modbus Tester", "2.4.0", "2026-12-15 12:00:00", {}};
    velmora::ServiceReportSection section;
    section.title = "Modbus RTU";
    section.connection = "Puerto /dev/ttyUSB0, 9600 baudios";
    section.started = "2026-12-15 08:00:00";
    section.ended = "2026-12-15 12:00:00";
    section.pause = "100 ms";
    section.cycles = 2000;
    section.confirmed = rtu.total_confirmed();
    section.errors = rtu.total_failed();
    velmora::fill_report_section(rtu, section);
    for (int i = 0; i < 30; ++i)
        section.log_lines.push_back("[11:59:" + std::to_string(10 + i) + "] Ciclo global " + std::to_string(1970 + i) +
                                    " completado.");
    report.sections.push_back(section);
    // The TCP section is a copy of the RTU one, log lines and totals included, cut down to the
    // first row and bar.
    velmora::ServiceReportSection tcp = section;
    tcp.title = "Modbus TCP";
    tcp.connection = "127.0.0.1:502, Unit ID 1";
    tcp.rows.resize(1);
    tcp.bars.resize(1);
    report.sections.push_back(tcp);
    return report;
}

// Sorts a copy; with an even count it takes the upper middle, so 10 saves give index 5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int repeats = 10;
    const char* json_path = nullptr;
    const char* out_dir = nullptr;
    // Any other argument is read as the repeat count: a non-number gives 0 and is raised to 1, as
    // is a trailing "--json" or "--out" without its value.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc)
            json_path = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out_dir = argv[++i];
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    const velmora::ServiceReport report = full_bus_report();
    QTemporaryDir temporary;
    // Without --out the files go to the temporary directory, which is removed when `temporary`
    // goes out of scope.
    const QDir dir(out_dir ? QString::fromLocal8Bit(out_dir) : temporary.path());
    std::vector<double> pdf, csv;
    for (int i = 0; i < repeats; ++i) {
        double started = velmora::monotonic_s();
        // A true return from the save ends the run with status 1; PDF and CSV are timed
        // separately, each through its own clock reads.
        if (velmora::save_service_report(dir.filePath("informe.pdf"), velmora::ReportFormat::pdf, report)) return 1;
        pdf.push_back(velmora::monotonic_s() - started);
        started = velmora::monotonic_s();
        if (velmora::save_service_report(dir.filePath("informe.csv"), velmora::ReportFormat::csv, report)) return 1;
        csv.push_back(velmora::monotonic_s() - started);
    }
    const double pdf_ms = median(pdf) * 1e3;
    const double csv_ms = median(csv) * 1e3;
    std::printf("  report of 31 RTU cards + TCP, PDF: median %.1f ms, max %.1f ms (%d saves; target < 1000 ms)\n",
                pdf_ms, *std::max_element(pdf.begin(), pdf.end()) * 1e3, repeats);
    std::printf("  report of 31 RTU cards + TCP, CSV: median %.2f ms\n", csv_ms);
    if (json_path) {
        // The JSON holds only the two medians, in milliseconds.
        std::ofstream(json_path) << "{\"report_pdf_31_cards_ms\": " << pdf_ms
                                 << ", \"report_csv_31_cards_ms\": " << csv_ms << "}\n";
    }
    return 0;
}
