/*
 * Renders a ServiceReport as CSV or as plain text. report_csv writes one RESULTS_COLUMNS header
 * and then the per-card rows of all sections, with no separator between sections. report_text
 * writes the app line, then for each section its facts, its table padded into columns by display
 * width, and its log lines. last_lines cuts a log pane's text into the entries kept in log_lines.
 */
#include "jobs/service_report.hpp"

#include <algorithm>

#include "jobs/results_table.hpp"

namespace velmora {

namespace {

// Only fields holding a comma, quote, CR or LF are quoted, with each inner quote doubled: a"b
// becomes "a""b".
std::string csv_field(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Cells can be any iterable of strings, either the header array or a table row.
template <class Cells>
std::string csv_line(const Cells& cells) {
    std::string line;
    bool first = true;
    for (const auto& cell : cells) {
        if (!first) line += ',';
        first = false;
        line += csv_field(cell);
    }
    return line + "\r\n";
}

// Width in characters as a monospace font shows them: UTF-8 continuation bytes take no room.
std::size_t display_width(const std::string& text) {
    // Counts every byte that is not of the form 10xxxxxx: "Año" is 4 bytes and has width 3.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad(const std::string& text, std::size_t width) {
    const std::size_t used = display_width(text);
    // Text already as wide as `width`, or wider, comes back unchanged.
    return text + std::string(width > used ? width - used : 0, ' ');
}

}  // namespace

std::string report_csv(const ServiceReport& report) {
    std::string out = csv_line(RESULTS_COLUMNS);
    for (const ServiceReportSection& section : report.sections)
        for (const auto& row : section.rows) out += csv_line(row);
    return out;
}

std::string report_text(const ServiceReport& report) {
    std::string out = report.app_name + " " + report.app_version + "\n";
    out += "Informe de servicio: " + report.created + "\n";
    for (const ServiceReportSection& section : report.sections) {
        out += "\n== " + section.title + " ==\n";
        out += "Conexion: " + section.connection + "\n";
        // An empty start or end time is shown as "-".
        out += "Inicio: " + (section.started.empty() ? std::string("-") : section.started) + "\n";
        out += "Fin: " + (section.ended.empty() ? std::string("-") : section.ended) + "\n";
        out += "Pausa: " + section.pause + "\n";
        out += "Ciclos: " + std::to_string(section.cycles) + "\n";
        out += "Comandos correctos: " + std::to_string(section.confirmed) + "\n";
        out += "Errores: " + std::to_string(section.errors) + "\n\n";

        // Each column starts at its header's width and grows to its widest cell in this section,
        // so each section aligns on its own.
        std::array<std::size_t, RESULTS_COLUMNS.size()> widths{};
        for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = display_width(RESULTS_COLUMNS[c]);
        for (const auto& row : section.rows)
            for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));
        const auto line = [&](const auto& cells) {
            std::string text;
            for (std::size_t c = 0; c < widths.size(); ++c) {
                if (c) text += "  ";
                // The last column is not padded, so lines carry no trailing spaces.
                text += c + 1 < widths.size() ? pad(cells[c], widths[c]) : std::string(cells[c]);
            }
            out += text + "\n";
        };
        line(RESULTS_COLUMNS);
        for (const auto& row : section.rows) line(row);

        if (!section.log_lines.empty()) {
            // The count shown is the number of lines actually held, which may be fewer than
            // REPORT_LOG_LINES.
            out += "\nRegistro (ultimas " + std::to_string(section.log_lines.size()) + " lineas):\n";
            for (const std::string& entry : section.log_lines) out += entry + "\n";
        }
    }
    return out;
}

std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    // A final newline adds no empty entry, but blank lines in the middle are kept. For example,
    // "a\nb\nc\n" gives a, b, c; with count 2 it keeps b, c; with count 0 it keeps nothing.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

}  // namespace velmora
