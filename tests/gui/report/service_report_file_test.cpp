/*
 * Tests saving a service report as PDF or CSV and picking the format from the file name.
 * report_with_cards builds a two-section report whose RTU side has a chosen number of cards: the
 * second card has failures and the last is silent. PDFs are read back with the pdftotext and
 * pdfinfo command-line tools. save_service_report returns std::nullopt on success and an error
 * text otherwise. The last test checks that a failed save leaves the folder tree and any earlier
 * file exactly as they were.
 */
#include "ui/service_report_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace velmora {
namespace {

// The last card gets zero confirmed, three failed, dashes for times and "Sin respuesta". Card 2
// gets two failures and "Con fallos", and the rest get "OK". Silent is tested first, so with two
// cards card 2 is silent, as the CSV test expects.
ServiceReport report_with_cards(int rtu_cards) {
    ServiceReport report{"Velmora Modbus Tester", "2.4.0", "2026-12-15 12:00:00", {}};
    ServiceReportSection rtu;
    rtu.title = "Modbus RTU";
    rtu.connection = "Puerto /dev/ttyUSB0, 9600 baudios";
    rtu.started = "2026-12-15 11:00:00";
    rtu.ended = "2026-12-15 11:59:00";
    rtu.pause = "100 ms";
    rtu.cycles = 12;
    for (int i = 1; i <= rtu_cards; ++i) {
        const bool silent = i == rtu_cards;
        const bool flaky = i == 2;
        rtu.rows.push_back({"Tarjeta " + std::to_string(i), std::to_string(i), silent ? "0" : "96",
                            silent ? "3" : (flaky ? "2" : "0"), silent ? "-" : "28.5", silent ? "-" : "28.6",
                            silent ? "-" : "28.7", silent ? "-" : "29.0",
                            silent ? "Sin respuesta" : (flaky ? "Con fallos" : "OK")});
        // Only cards with replies get a chart bar; its second value grows with the card number.
        if (!silent) rtu.bars.push_back({std::to_string(i), 28.6, 28.7 + i});
    }
    // Thirty log lines, "linea 0" to "linea 29", so the PDF test can look for the first and the
    // last.
    for (int i = 0; i < 30; ++i)
        rtu.log_lines.push_back("[11:58:" + std::to_string(10 + i) + "] linea " + std::to_string(i));
    // The TCP section leaves its start and end times unset.
    ServiceReportSection tcp;
    tcp.title = "Modbus TCP";
    tcp.connection = "127.0.0.1:502, Unit ID 1";
    tcp.pause = "0 ms";
    tcp.rows = {{"TCP", "1", "8", "0", "0.3", "0.4", "0.5", "0.9", "OK"}};
    tcp.bars = {{"TCP", 0.4, 0.5}};
    report.sections = {rtu, tcp};
    return report;
}

// -layout keeps table columns on one text line, and "-" sends the text to standard output. ok
// turns false on a timeout or a nonzero exit, but whatever output there was is still returned.
QString pdf_text(const QString& path, bool& ok) {
    QProcess process;
    process.start("pdftotext", {"-layout", path, "-"});
    ok = process.waitForFinished(30000) && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Returns -1 when no "Pages:" line comes back, for example if pdfinfo fails.
int pdf_pages(const QString& path) {
    QProcess process;
    process.start("pdfinfo", {path});
    process.waitForFinished(30000);
    const QString info = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : info.split('\n'))
        if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
}

// The extension is matched without regard to case, and a name without one defaults to PDF.
TEST(ServiceReportFile, FormatFollowsTheFileName) {
    EXPECT_EQ(report_format_for("/tmp/informe.pdf"), ReportFormat::pdf);
    EXPECT_EQ(report_format_for("/tmp/informe.CSV"), ReportFormat::csv);
    EXPECT_EQ(report_format_for("/tmp/informe"), ReportFormat::pdf);
}

TEST(ServiceReportFile, PdfShowsFactsCardRowsVerdictsAndLogOnePagePerTransport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("informe.pdf");
    ASSERT_EQ(save_service_report(path, ReportFormat::pdf, report_with_cards(3)), std::nullopt);
    bool ok = false;
    const QString text = pdf_text(path, ok);
    ASSERT_TRUE(ok) << "pdftotext failed";
    for (const char* expected :
         {"Velmora Modbus Tester 2.4.0", "Modbus RTU", "Modbus TCP", "Puerto /dev/ttyUSB0, 9600 baudios",
          "127.0.0.1:502, Unit ID 1", "2026-12-15 11:00:00", "Ciclos completados: 12", "Veredicto", "Tarjeta 1",
          "Tarjeta 3", "Sin respuesta", "Con fallos", "linea 0", "linea 29"})
        EXPECT_TRUE(text.contains(expected)) << expected << "\n" << text.toStdString();
    // A card's row reads as one line: its name, counts, times and verdict.
    EXPECT_TRUE(text.contains(
        QRegularExpression("Tarjeta 2\\s+2\\s+96\\s+2\\s+28\\.5\\s+28\\.6\\s+28\\.7\\s+29\\.0\\s+Con fallos")))
        << text.toStdString();
    // Two pages for the two transport sections of a three-card report.
    EXPECT_EQ(pdf_pages(path), 2);
    // Only the PDF is left in the folder, with no temporary or side file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"informe.pdf"});
}

TEST(ServiceReportFile, ThirtyOneCardsFlowOntoMorePagesWithEveryRow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("informe.pdf");
    ASSERT_EQ(save_service_report(path, ReportFormat::pdf, report_with_cards(31)), std::nullopt);
    bool ok = false;
    const QString text = pdf_text(path, ok);
    ASSERT_TRUE(ok);
    // The trailing space keeps "Tarjeta 1" from matching inside "Tarjeta 10" through "Tarjeta 19".
    for (int i = 1; i <= 31; ++i) EXPECT_TRUE(text.contains(QString("Tarjeta %1 ").arg(i))) << i;
    EXPECT_GE(pdf_pages(path), 3);
}

TEST(ServiceReportFile, CsvIsTheTableInUtf8) {
    QTemporaryDir dir;
    const QString path = dir.filePath("informe.csv");
    ASSERT_EQ(save_service_report(path, ReportFormat::csv, report_with_cards(2)), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows end in CRLF; skipping empty parts drops the empty piece after the last terminator.
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    // Header, two RTU rows and one TCP row; titles, connection facts and log lines are not in the
    // CSV.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Tarjeta,ID,Confirmados,Fallidos,Min (ms),Prom (ms),P95 (ms),Max (ms),Veredicto");
    // With two cards, card 2 is the last one and therefore silent.
    EXPECT_EQ(lines[2], "Tarjeta 2,2,0,3,-,-,-,-,Sin respuesta");
    EXPECT_EQ(lines[3], "TCP,1,8,0,0.3,0.4,0.5,0.9,OK");
}

// Walks the whole tree, hidden entries included, and sorts the result so two snapshots compare
// equal regardless of iteration order. A stray temporary file, even a hidden one, would show up as
// a difference.
QStringList everything_under(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

// Places that cannot be written: the system's reason comes back, and nothing is left behind or
// changed, neither a temporary file nor the file that was there before.
TEST(ServiceReportFile, UnwritablePlaceReportsTheReasonAndLeavesNothing) {
    // Setup: a regular file holding "anterior", an empty folder, and a folder holding an earlier
    // report that also says "anterior".
    QTemporaryDir dir;
    QFile plain(dir.filePath("archivo"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("anterior");
    plain.close();
    ASSERT_TRUE(QDir().mkdir(dir.filePath("carpeta")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("bloqueada")));
    QFile old(dir.filePath("bloqueada/informe.csv"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("anterior");
    old.close();

    struct Case {
        const char* name;
        QString path;
    };
    std::vector<Case> cases = {
        {"folder that is a file", dir.filePath("archivo/informe.pdf")},
        {"folder that does not exist", dir.filePath("no/existe/informe.pdf")},
        {"name of an existing folder", dir.filePath("carpeta")},
    };
    // Permissions do not stop root; the read-only folder counts only for a normal user.
    const bool enforced_permissions = ::geteuid() != 0;
    if (enforced_permissions) {
        // 0555 keeps read and search but removes write, so no file can be created inside.
        ASSERT_EQ(::chmod(dir.filePath("bloqueada").toLocal8Bit().constData(), 0555), 0);
        cases.push_back({"read-only folder over an old report", dir.filePath("bloqueada/informe.csv")});
    }
    const QStringList before = everything_under(dir.path());
    // Every case is tried in both formats; each attempt must return a non-empty reason and leave
    // the tree equal to the snapshot.
    for (const Case& c : cases) {
        for (const ReportFormat format : {ReportFormat::pdf, ReportFormat::csv}) {
            const auto error = save_service_report(c.path, format, report_with_cards(3));
            ASSERT_TRUE(error.has_value()) << c.name;
            EXPECT_FALSE(error->isEmpty()) << c.name;
            EXPECT_EQ(everything_under(dir.path()), before) << c.name;
        }
    }
    // Write permission is restored so the temporary folder can be removed and the old report read
    // back.
    if (enforced_permissions) ::chmod(dir.filePath("bloqueada").toLocal8Bit().constData(), 0755);
    for (const char* name : {"archivo", "bloqueada/informe.csv"}) {
        QFile check(dir.filePath(name));
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), "anterior") << name;
    }
}

}  // namespace
}  // namespace velmora
