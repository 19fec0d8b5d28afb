/*
 * Tests the traffic page and its table model over a TrafficLog. capture appends entries to the
 * log, and nothing reaches the table until pump moves everything new into the model as one
 * insertion. Shown builds a sized, visible page so the vertical scroll bar has a range to follow.
 * The tests cover following the newest row, Pausar and Reanudar, the channel filter, copying to
 * the clipboard, Limpiar, and the model's row cap.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <vector>

#include "common/traffic_log.hpp"
#include "ui/traffic_page.hpp"
#include "ui/traffic_table_model.hpp"

namespace velmora {
namespace {

// Counts the emissions of one model signal.
struct Count {
    int n = 0;
    template <typename Signal>
    Count(const QAbstractItemModel* model, Signal signal) {
        // The model is the connection context, and each emission of the given signal bumps n.
        QObject::connect(model, signal, model, [this] { ++n; });
    }
    int count() const { return n; }
};

const std::vector<std::uint8_t> RTU_REQUEST = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x3F, 0x55};
const std::vector<std::uint8_t> RTU_REPLY = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x54, 0x0D};
const std::vector<std::uint8_t> TCP_REQUEST = {0x00, 0x11, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08};

// `n` exchanges: RTU request and reply, then a TCP request.
void capture(TrafficLog& log, int n) {
    // The static clock carries over between calls and tests, so timestamps only grow, by 1 ms per
    // entry.
    static double t = 1000.0;
    for (int i = 0; i < n; ++i) {
        log.append(TrafficChannel::Rtu, TrafficDirection::Tx, TrafficMark::Request, RTU_REQUEST, t += 0.001);
        // Only replies carry the extra 1.0, which the table shows in "+ms"; request rows leave
        // that column empty.
        log.append(TrafficChannel::Rtu, TrafficDirection::Rx, TrafficMark::Reply, RTU_REPLY, t += 0.001, 1.0);
        log.append(TrafficChannel::Tcp, TrafficDirection::Tx, TrafficMark::Request, TCP_REQUEST, t += 0.001);
    }
}

// Reads through the view's model, so it sees only the rows the current filter lets through.
QString cell(QTableView* table, int row, int column) { return table->model()->index(row, column).data().toString(); }

struct Shown {
    TrafficLog log;
    TrafficPage page{log};
    Shown() {
        // 900x300 is small enough that hundreds of rows overflow, giving the scroll bar a nonzero
        // maximum. processEvents lets layout finish.
        page.resize(900, 300);
        page.show();
        QApplication::processEvents();
    }
    QScrollBar* bar() { return page.traffic_table->verticalScrollBar(); }
};

TEST(TrafficPage, APumpRunInsertsItsRowsInOneBatchAndFollowsTheNewest) {
    Shown s;
    EXPECT_EQ(s.page.traffic_table->accessibleName(), "Trafico");
    const QStringList headers = {"Hora", "Canal", "Sentido", "+ms", "Bytes", "Detalle"};
    for (int c = 0; c < headers.size(); ++c)
        EXPECT_EQ(s.page.traffic_table->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);

    Count inserted(&s.page.model(), &QAbstractItemModel::rowsInserted);
    // 100 exchanges of three entries each make 300 rows, delivered by a single rowsInserted.
    capture(s.log, 100);
    s.page.pump();
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_EQ(s.page.traffic_table->model()->rowCount(), 300);
    EXPECT_EQ(cell(s.page.traffic_table, 0, 1), "RTU");
    EXPECT_EQ(cell(s.page.traffic_table, 0, 2), "TX");
    EXPECT_EQ(cell(s.page.traffic_table, 0, 4), "01 0F 00 00 00 08 01 01 3F 55");
    EXPECT_EQ(cell(s.page.traffic_table, 0, 5), "ID 1 FC15 mascara 0x01");
    EXPECT_EQ(cell(s.page.traffic_table, 1, 3), "1.0");
    EXPECT_EQ(cell(s.page.traffic_table, 2, 5), "tid 17 unidad 1 FC01 leer 8 coils");
    QApplication::processEvents();
    EXPECT_GT(s.bar()->maximum(), 0);
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());

    // A run with nothing new inserts nothing.
    s.page.pump();
    EXPECT_EQ(inserted.count(), 1);

    // Scrolled up by the user: new rows arrive, the view stays where the user put it.
    s.bar()->setValue(0);
    capture(s.log, 50);
    s.page.pump();
    QApplication::processEvents();
    EXPECT_EQ(s.page.traffic_table->model()->rowCount(), 450);
    EXPECT_EQ(s.bar()->value(), 0);
}

TEST(TrafficPage, PausarStopsFollowingWhileCaptureGoesOnAndReanudarCatchesUp) {
    Shown s;
    capture(s.log, 100);
    s.page.pump();
    QApplication::processEvents();
    // The bar sits at its maximum after following 300 rows; pausing must hold it there while 300
    // more arrive.
    const int at = s.bar()->value();

    s.page.pause_button->click();
    EXPECT_TRUE(s.page.paused());
    EXPECT_EQ(s.page.pause_button->text(), "Reanudar");
    capture(s.log, 100);
    s.page.pump();
    QApplication::processEvents();
    EXPECT_EQ(s.page.traffic_table->model()->rowCount(), 600) << "the capture goes on";
    EXPECT_EQ(s.bar()->value(), at);
    EXPECT_LT(s.bar()->value(), s.bar()->maximum());

    // Resuming jumps to the new bottom.
    s.page.pause_button->click();
    QApplication::processEvents();
    EXPECT_EQ(s.page.pause_button->text(), "Pausar");
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());

    // "Capturar" switches the capture itself.
    s.page.capture_check->click();
    EXPECT_FALSE(s.log.enabled());
    s.page.capture_check->click();
    EXPECT_TRUE(s.log.enabled());
}

TEST(TrafficPage, FilterLimparAndCopiar) {
    Shown s;
    capture(s.log, 3);
    s.page.pump();
    QTableView* table = s.page.traffic_table;

    struct FilterCase {
        const char* item;
        int rows;
    };
    // Three exchanges give 6 RTU entries and 3 TCP entries, 9 in all; each filtered row must show
    // its channel.
    for (const FilterCase& c : {FilterCase{"RTU", 6}, FilterCase{"TCP", 3}, FilterCase{"Todo", 9}}) {
        s.page.filter_combo->setCurrentText(c.item);
        EXPECT_EQ(table->model()->rowCount(), c.rows) << c.item;
        for (int r = 0; r < table->model()->rowCount() && QString(c.item) != "Todo"; ++r)
            EXPECT_EQ(cell(table, r, 1), c.item);
    }

    // No selection: every shown row, after the header line.
    s.page.filter_combo->setCurrentText("TCP");
    s.page.copy_button->click();
    QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    // Header plus the 3 TCP rows, with tab-separated fields; the empty field after TX is the blank
    // "+ms" of a request.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Hora\tCanal\tSentido\t+ms\tBytes\tDetalle");
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(lines[i].contains("\tTCP\tTX\t\t00 11 00")) << lines[i].toStdString();

    // Selected rows only, in table order whatever the order of selection.
    s.page.filter_combo->setCurrentText("Todo");
    // Rows repeat as RTU request, RTU reply, TCP request, so rows 1 and 4 are both RTU replies.
    // Row 4 is selected first, yet the copy lists them in table order.
    table->selectionModel()->select(table->model()->index(4, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    s.page.copy_button->click();
    lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith("\tRTU\tRX\t1.0\t01 0F 00 00 00 08 54 0D\tID 1 respuesta FC15"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("\tRTU\tRX\t1.0\t01 0F 00 00 00 08 54 0D\tID 1 respuesta FC15"));

    // "Limpiar" empties the table; the next run brings only what was captured since.
    s.page.clear_button->click();
    EXPECT_EQ(table->model()->rowCount(), 0);
    capture(s.log, 1);
    s.page.pump();
    EXPECT_EQ(table->model()->rowCount(), 3);
    // Limpiar empties only the view: the log holds 2 RTU entries for each of the 4 exchanges, 8 in
    // all.
    EXPECT_EQ(s.log.size(TrafficChannel::Rtu), 8u) << "the capture itself keeps its entries";
}

TEST(TrafficTableModel, KeepsTheNewestRowsWithOneRemovalPerBatch) {
    TrafficLog log;
    // The model keeps at most 5 rows.
    TrafficTableModel model(log, 5);
    Count removed(&model, &QAbstractItemModel::rowsRemoved);
    Count inserted(&model, &QAbstractItemModel::rowsInserted);
    // Each entry holds one byte, counting up from first, so a row's "Bytes" cell shows which entry
    // it is.
    auto batch = [](int first, int count) {
        std::vector<TrafficEntry> entries(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            entries[static_cast<std::size_t>(i)].size = 1;
            entries[static_cast<std::size_t>(i)].bytes[0] = static_cast<std::uint8_t>(first + i);
        }
        return entries;
    };
    auto bytes_of = [&model](int row) { return model.index(row, 4).data().toString().toStdString(); };
    model.append(batch(1, 3));
    // 3 + 4 = 7 rows, so the first two are dropped in one removal, leaving bytes 03 to 07.
    model.append(batch(4, 4));  // 7 rows: the two oldest go
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 2);
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(bytes_of(0), "03");
    EXPECT_EQ(bytes_of(4), "07");
    // Nine entries, bytes 8 to 16: only 12 to 16 stay, shown in hex as 0C to 10.
    model.append(batch(8, 9));  // larger than the cap: only its newest five stay
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(bytes_of(0), "0C");
    EXPECT_EQ(bytes_of(4), "10");
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    model.append(batch(0x20, 2));
    EXPECT_EQ(bytes_of(0), "20");
}

}  // namespace
}  // namespace velmora
