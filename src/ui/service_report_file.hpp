#pragma once

#include <QString>
#include <optional>

#include "jobs/service_report.hpp"

class QIODevice;

namespace velmora {

enum class ReportFormat { pdf, csv };

// The format a file name asks for: ".csv" (any case) is CSV, everything else PDF.
ReportFormat report_format_for(const QString& path);

// Writes the report to a temporary file beside `path` and renames it into place only once
// everything was written, so a failed write leaves neither a half file nor a changed old one.
// Returns the system's reason when the place cannot be written.
std::optional<QString> save_service_report(const QString& path, ReportFormat format, const ServiceReport& report);

// The PDF itself: one A4 page per section (more when its table or log needs them) with the
// tool's name and version, the test's facts, the per-card table, the response-time chart and
// the log lines.
void write_report_pdf(QIODevice& device, const ServiceReport& report);

}  // namespace velmora
