/*
 * Builds the card-search page and keeps its table, progress bar and texts in step with the
 * search's events. _build_scan_ui creates the widgets once and stores them in the members that the
 * other methods use, so it must run before any of them. _begin_search empties `found` and the
 * table together, and each ScanFound event then appends to both in the same order, so table row i
 * always describes found[i]; _mark_on_bus relies on that to rewrite rows in place. The automatic
 * time-out text depends on the bus-rate text last passed in, kept in last_bus_text_, and on the
 * chosen velocities.
 */
#include "ui/scan_page.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>

#include "jobs/scan_jobs.hpp"
#include "jobs/scan_validation.hpp"
#include "jobs/validation.hpp"
#include "rtu/frames.hpp"
#include "ui/tab_blocks.hpp"
#include "widgets/bindings.hpp"
#include "widgets/text_spin_box.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// Every result cell is centred and enabled and selectable but lacks ItemIsEditable, so together
// with NoEditTriggers on the table the results can be selected and read but never edited.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// A slave-ID spin box limited to MIN_SLAVE_ID..MAX_SLAVE_ID in steps of 1, bound to `var` so that
// the field and the text value stay in step; its width fits five characters plus 30 px.
TextSpinBox* id_spin(const QString& object_name, const QString& caption, BoundText& var) {
    auto* spin = new TextSpinBox(MIN_SLAVE_ID, MAX_SLAVE_ID, 1);
    spin->setObjectName(object_name);
    spin->setAccessibleName(caption);
    spin->setAlignment(Qt::AlignCenter);
    spin->setFixedWidth(char_width(spin, 5) + 30);
    bind_spin(spin, var);
    return spin;
}

}  // namespace

// The velocities start at the bus-only choice, which is also the first of the two items the combo
// is given in _build_scan_ui.
ScanPage::ScanPage(QObject* parent) : QObject(parent), scan_rates_var(QString::fromUtf8(SCAN_RATES_BUS_ONLY)) {}

QWidget* ScanPage::_build_scan_ui() {
    page = themed_frame(nullptr, 10);
    page->setObjectName("scan_page");
    QGridLayout* grid = grid_of(page);

    auto* box = panel("Busqueda en el bus RS485", "scan_inputs_panel");
    // The panel helper's layout is used as a grid here, as every `place` call on `inputs` below
    // needs row and column positions.
    auto* inputs = static_cast<QGridLayout*>(box->layout());
    const QString rates_caption = "Velocidades:";
    place(inputs, label(rates_caption), 0, 0, 1, 1, Qt::AlignLeft);
    scan_rates_combo = new QComboBox;
    scan_rates_combo->setObjectName("scan_rates_combo");
    scan_rates_combo->setAccessibleName(rates_caption);
    scan_rates_combo->setEditable(false);
    scan_rates_combo->addItem(QString::fromUtf8(SCAN_RATES_BUS_ONLY));
    scan_rates_combo->addItem(QString::fromUtf8(SCAN_RATES_ALL));
    bind_combo(scan_rates_combo, scan_rates_var);
    place(inputs, scan_rates_combo, 0, 1, 1, 1, {}, space_x(6, 14));
    const QString first_caption = "ID desde:";
    place(inputs, label(first_caption), 0, 2, 1, 1, Qt::AlignLeft);
    scan_first_id_spin = id_spin("scan_first_id_spin", first_caption, scan_first_id_var);
    place(inputs, scan_first_id_spin, 0, 3, 1, 1, {}, space_x(6, 14));
    const QString last_caption = "ID hasta:";
    place(inputs, label(last_caption), 0, 4, 1, 1, Qt::AlignLeft);
    scan_last_id_spin = id_spin("scan_last_id_spin", last_caption, scan_last_id_var);
    place(inputs, scan_last_id_spin, 0, 5, 1, 1, {}, space_x(6, 0));

    const QString timeout_caption = "Timeout por ID (ms):";
    place(inputs, label(timeout_caption), 1, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 0));
    scan_timeout_entry = new QLineEdit;
    scan_timeout_entry->setObjectName("scan_timeout_entry");
    scan_timeout_entry->setAccessibleName(timeout_caption);
    scan_timeout_entry->setPlaceholderText("automatico");
    scan_timeout_entry->setFixedWidth(char_width(scan_timeout_entry, 10) + 12);
    bind_entry(scan_timeout_entry, scan_timeout_var);
    place(inputs, scan_timeout_entry, 1, 1, 1, 1, Qt::AlignLeft, space(6, 7, 14, 0));
    auto* automatic = label(QString(), "Muted");
    automatic->setObjectName("scan_auto_timeout_var");
    bind_label(automatic, scan_auto_timeout_var);
    place(inputs, automatic, 1, 2, 1, 4, Qt::AlignLeft, space(0, 7, 0, 0));

    auto* buttons = themed_frame();
    scan_button = themed_button("Buscar tarjetas", "Primary", "scan_button");
    scan_stop_button = themed_button("Detener busqueda", "Danger", "scan_stop_button");
    // Stop starts disabled; only _set_scan_controls(true) enables it, while a search runs.
    scan_stop_button->setEnabled(false);
    place(grid_of(buttons), scan_button, 0, 0, 1, 1, {}, space_x(0, 8));
    place(grid_of(buttons), scan_stop_button, 0, 1);
    place(inputs, buttons, 2, 0, 1, 6, Qt::AlignLeft, space(0, 10, 0, 0));
    inputs->setColumnStretch(6, 1);  // the fields keep their widths, packed to the left
    place(grid, box, 0, 0);

    scan_progress = new QProgressBar;
    scan_progress->setObjectName("scan_progress");
    scan_progress->setAccessibleName("Progreso de la busqueda");
    scan_progress->setTextVisible(false);
    // A 0..1 range with value 0 shows an empty bar before any search; QProgressBar shows a busy
    // indicator when its minimum and maximum are both 0.
    scan_progress->setRange(0, 1);
    scan_progress->setValue(0);
    place(grid, scan_progress, 1, 0, 1, 1, {}, space(0, 10, 0, 0));
    auto* progress_text = label(QString());
    progress_text->setObjectName("scan_progress_var");
    bind_label(progress_text, scan_progress_var);
    place(grid, progress_text, 2, 0, 1, 1, Qt::AlignLeft, space(0, 4, 0, 0));

    // Four columns, ID, baud, code and state, which add_row and _mark_on_bus address by the
    // indices 0 to 3.
    scan_results_table = new QTableWidget(0, 4);
    scan_results_table->setObjectName("scan_results_table");
    scan_results_table->setAccessibleName("Tarjetas encontradas");
    scan_results_table->setHorizontalHeaderLabels({"ID", "Baud", "Codigo", "Estado"});
    scan_results_table->verticalHeader()->setVisible(false);
    scan_results_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    scan_results_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    scan_results_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    scan_results_table->setMinimumHeight(220);
    place(grid, scan_results_table, 3, 0, 1, 1, {}, space(0, 8, 0, 0));

    auto* actions = themed_frame();
    scan_add_button = themed_button("Agregar al bus", "Primary", "scan_add_button");
    scan_rescue_button = themed_button("Mover al baud del bus", "Primary", "scan_rescue_button");
    place(grid_of(actions), scan_add_button, 0, 0, 1, 1, {}, space_x(0, 8));
    place(grid_of(actions), scan_rescue_button, 0, 1);
    place(grid, actions, 4, 0, 1, 1, Qt::AlignLeft, space(0, 8, 0, 0));

    place(grid, status_line(scan_status_var, "scan_status_var"), 5, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 3));
    place(grid,
          label("La busqueda usa el puerto y el Baud RS485 de la pestana Modbus RTU; sus lineas van al registro "
                "de esa pestana.",
                "Muted"),
          6, 0, 1, 1, Qt::AlignLeft, space(0, 4, 0, 0));
    // The results table's row takes all spare height, and the single column all spare width.
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);

    // Changing the velocities redoes the time-out text with the bus-rate text passed in last,
    // since the page never reads the RTU tab's fields itself.
    connect(&scan_rates_var, &BoundText::changed, this, [this] { _update_auto_timeout(last_bus_text_); });
    return page;
}

// With all velocities chosen, the text gives the span of automatic time-outs, taking
// RS485_BAUD_RATES' back as the fastest and its front as the slowest rate. Otherwise, when the bus
// text validates to an int rate, the time-out of that one rate is shown; when it does not
// validate, a general hint is shown instead.
void ScanPage::_update_auto_timeout(const QString& bus_baud_text) {
    // Stored before validating, even when the text is not a valid rate, so that a later change of
    // velocities redoes the text from the same input.
    last_bus_text_ = bus_baud_text;
    // validate_baud_rate yields a variant, and only its int alternative counts as a usable rate
    // below.
    const auto bus = validate_baud_rate(bus_baud_text.toStdString());
    if (scan_rates_var.value() == QString::fromUtf8(SCAN_RATES_ALL)) {
        const int slowest = scan_auto_timeout_ms(RS485_BAUD_RATES.front());
        const int fastest = scan_auto_timeout_ms(RS485_BAUD_RATES.back());
        scan_auto_timeout_var.set(QStringLiteral("Vacio = automatico: de %1 ms (%2) a %3 ms (%4 baudios)")
                                      .arg(fastest)
                                      .arg(RS485_BAUD_RATES.back())
                                      .arg(slowest)
                                      .arg(RS485_BAUD_RATES.front()));
    } else if (const int* rate = std::get_if<int>(&bus)) {
        scan_auto_timeout_var.set(
            QStringLiteral("Vacio = automatico: %1 ms a %2 baudios").arg(scan_auto_timeout_ms(*rate)).arg(*rate));
    } else {
        scan_auto_timeout_var.set("Vacio = automatico, segun el Baud RS485");
    }
}

// Each input and each action button is disabled while running and enabled otherwise, and the stop
// button is set the other way; with running true, all seven widgets are disabled and only stop is
// enabled.
void ScanPage::_set_scan_controls(bool running) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{scan_rates_combo, scan_first_id_spin, scan_last_id_spin, scan_timeout_entry,
                                         scan_button, scan_add_button, scan_rescue_button})
        w->setEnabled(!running);
    scan_stop_button->setEnabled(running);
}

// Empties `found` and the table in the same step to keep row i matching found[i]. found_bus_baud
// is stored so that every row's state text is judged against the rate this search was made at, and
// the bar's maximum becomes the number of probes announced.
void ScanPage::_begin_search(int bus_baud, int total) {
    found.clear();
    found_bus_baud = bus_baud;
    scan_results_table->setRowCount(0);
    scan_progress->setRange(0, total);
    scan_progress->setValue(0);
    scan_progress_var.set(QStringLiteral("Consultas 0 de %1; tarjetas encontradas: 0").arg(total));
}

// Does nothing when RS485_BAUD_CODE has no code for the bus rate. Otherwise each entry with this
// slave ID whose state, judged against found_bus_baud, is OtherBaud takes the bus rate and that
// code, and its row's baud, code and state cells are rewritten; entries in any other state stay as
// they were. Several entries with one ID are all updated.
void ScanPage::_mark_on_bus(int slave_id, int bus_baud) {
    const auto code = RS485_BAUD_CODE(bus_baud);
    if (!code) return;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ev::ScanFound& card = found[i];
        if (card.slave_id != slave_id || scan_state(card, found_bus_baud) != ScanState::OtherBaud) continue;
        card.baud_rate = bus_baud;
        card.code = *code;
        const int row = static_cast<int>(i);
        // add_row fills all four cells of each row it adds, so these items exist for every index
        // of `found`.
        scan_results_table->item(row, 1)->setText(QString::number(bus_baud));
        scan_results_table->item(row, 2)->setText(QString::number(*code));
        scan_results_table->item(row, 3)->setText(QString::fromStdString(scan_state_text(card, found_bus_baud)));
    }
}

// Appends the row at the end of the table; a card that answered with an exception shows "-" in the
// code column instead of its code.
void ScanPage::add_row(const ev::ScanFound& card) {
    const int row = scan_results_table->rowCount();
    scan_results_table->insertRow(row);
    scan_results_table->setItem(row, 0, cell(QString::number(card.slave_id)));
    scan_results_table->setItem(row, 1, cell(QString::number(card.baud_rate)));
    scan_results_table->setItem(row, 2, cell(card.exception ? QStringLiteral("-") : QString::number(card.code)));
    scan_results_table->setItem(row, 3, cell(QString::fromStdString(scan_state_text(card, found_bus_baud))));
}

void ScanPage::apply_event(const ev::ScanStatus& e) { scan_status_var.set(e.text); }

// The card goes into `found` and the table in the same order, which keeps their indices matching.
void ScanPage::apply_event(const ev::ScanFound& card) {
    found.push_back(card);
    add_row(card);
}

void ScanPage::apply_event(const ev::ScanProgress& p) {
    scan_progress->setRange(0, std::max(1, p.total));
    scan_progress->setValue(std::clamp(p.done, 0, std::max(1, p.total)));
    scan_progress_var.set(QStringLiteral("Consultas %1 de %2; tarjetas encontradas: %3; tiempo restante: %4 s")
                              .arg(p.done)
                              .arg(p.total)
                              .arg(p.found)
                              .arg(static_cast<long long>(std::ceil(std::max(0.0, p.remaining_s)))));
}

}  // namespace velmora
