/*
 * Tests the CSV and plain-text renderings of a service report, which holds a title, version and
 * timestamp plus sections. Each section carries connection facts, counters, rows shaped like the
 * results table's cells and log lines. A local CSV reader parses the output on its own, so that
 * quoting and line endings are checked as an outside reader would see them. The text test looks
 * for each fact and checks that columns align. last_lines keeps the newest lines of a log text.
 */
#include "jobs/service_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/results_table.hpp"

namespace velmora {
namespace {

// RFC 4180 as a reader outside the tool would apply it: quoted fields, doubled quotes, CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Starts with one open row; each CR LF closes a row and opens the next, so well-formed input
    // ends with an empty row that is popped at the end.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote gives one quote character and skips its second half, a
            // single quote closes the quoted part, and commas and CR LF stay field text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            // The opening quote itself is not kept in the field.
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quote";
    // Every line must end in CR LF, so nothing may be pending after the last one.
    EXPECT_TRUE(field.empty() && rows.back().empty()) << "last line without CR LF";
    rows.pop_back();
    return rows;
}

ServiceReport sample_report() {
    ServiceReport report{"Velmora Modbus Tester", "2.4.0", "2026-12-15 12:00:00", {}};
    ServiceReportSection rtu;
    rtu.title = "Modbus RTU";
    rtu.connection = "Puerto /dev/ttyUSB0, 9600 baudios";
    rtu.started = "2026-12-15 11:00:00";
    rtu.ended = "2026-12-15 11:59:00";
    rtu.pause = "100 ms";
    rtu.cycles = 12;
    rtu.confirmed = 190;
    rtu.errors = 3;
    rtu.rows = {{"Tarjeta 1", "1", "96", "0", "28.5", "28.6", "28.7", "29.0", "OK"},
                {"Tarjeta 2", "2", "94", "3", "28.5", "30.1", "41.0", "62.3", "Con fallos"},
                {"Tarjeta 3", "7", "0", "3", "-", "-", "-", "-", "Sin respuesta"}};
    rtu.log_lines = {"[11:59:00] Ciclo global 12 completado."};
    // The TCP section leaves its start and end times unset, which the text report must show as
    // "Inicio: -".
    ServiceReportSection tcp;
    tcp.title = "Modbus TCP";
    tcp.connection = "127.0.0.1:502, Unit ID 1";
    tcp.pause = "0 ms";
    tcp.rows = {{"TCP", "1", "8", "0", "0.3", "0.4", "0.5", "0.9", "OK"}};
    report.sections = {rtu, tcp};
    return report;
}

TEST(ServiceReport, CsvParsesToTheHeaderAndOneRowPerCardOfEverySection) {
    const auto rows = parse_csv(report_csv(sample_report()));
    // One header plus three RTU rows and one TCP row: sections follow each other under a single
    // header, with no section titles or blank lines in the CSV.
    ASSERT_EQ(rows.size(), 5u);
    // The header comes from the results table's own column names.
    EXPECT_EQ(rows[0], std::vector<std::string>(RESULTS_COLUMNS.begin(), RESULTS_COLUMNS.end()));
    EXPECT_EQ(rows[2],
              (std::vector<std::string>{"Tarjeta 2", "2", "94", "3", "28.5", "30.1", "41.0", "62.3", "Con fallos"}));
    EXPECT_EQ(rows[3].back(), "Sin respuesta");
    EXPECT_EQ(rows[4].front(), "TCP");
}

TEST(ServiceReport, CsvQuotesCommasQuotesAndLineBreaksAndKeepsUtf8) {
    ServiceReport report = sample_report();
    report.sections.resize(1);
    // A field with a comma and quotes, one with an embedded CR LF and one with a non-ASCII letter,
    // each of which must come back unchanged.
    report.sections[0].rows = {{"Tarjeta, \"una\"", "1", "2\r\n3", "0", "-", "-", "-", "-", "Diagnóstico"}};
    const auto rows = parse_csv(report_csv(report));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "Tarjeta, \"una\"");
    // Unquoted, this CR LF would have split the row in two and made three rows.
    EXPECT_EQ(rows[1][2], "2\r\n3");
    // The UTF-8 bytes are compared as written, so the writer must pass them through untouched.
    EXPECT_EQ(rows[1][8], "Diagnóstico");
}

TEST(ServiceReport, TextHoldsFactsTableAndLogOfEachSection) {
    const std::string text = report_text(sample_report());
    for (const char* expected :
         {"Velmora Modbus Tester 2.4.0\n", "== Modbus RTU ==", "Conexion: Puerto /dev/ttyUSB0, 9600 baudios",
          "Inicio: 2026-12-15 11:00:00", "Fin: 2026-12-15 11:59:00", "Ciclos: 12", "Comandos correctos: 190",
          "Errores: 3", "[11:59:00] Ciclo global 12 completado.", "== Modbus TCP ==", "Inicio: -"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // Columns line up: every verdict starts where the header's "Veredicto" does.
    const auto column_of = [&](const std::string& needle) {
        const std::size_t at = text.find(needle);
        // Offset from the character after the previous newline; on the first line rfind gives npos
        // and the unsigned arithmetic wraps back to at itself.
        return at - text.rfind('\n', at) - 1;
    };
    // Cells before the verdict differ in width (such as "-" against "62.3"), so equal offsets show
    // that each column is padded to a common width.
    EXPECT_EQ(column_of("Veredicto"), column_of("Sin respuesta"));
    EXPECT_EQ(column_of("Veredicto"), column_of("Con fallos"));
}

TEST(ServiceReport, LastLinesKeepsTheNewestEntries) {
    struct Case {
        std::string text;
        std::size_t count;
        std::vector<std::string> expected;
    };
    // Empty text gives no lines; a trailing newline adds no empty last line; a last line without a
    // newline still counts; a blank middle line is kept as "" and counts toward the limit.
    const std::vector<Case> cases = {
        {"", 30, {}},
        {"a\nb\nc\n", 30, {"a", "b", "c"}},
        {"a\nb\nc", 2, {"b", "c"}},
        {"a\n\nc\n", 2, {"", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(last_lines(c.text, c.count), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora
