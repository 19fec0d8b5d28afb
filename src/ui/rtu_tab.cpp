#include "ui/rtu_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "jobs/validation.hpp"
#include "rtu/serial_port.hpp"
#include "ui/tab_blocks.hpp"
#include "widgets/bindings.hpp"
#include "widgets/log_pane.hpp"
#include "widgets/text_spin_box.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// Each entry is an RS485_BAUD_RATES value as text, and the list is not editable, so only those
// rates can be picked.
QComboBox* baud_list_combo(const QString& object_name, const QString& caption) {
    auto* combo = new QComboBox;
    combo->setObjectName(object_name);
    combo->setAccessibleName(caption);
    combo->setEditable(false);
    for (int rate : RS485_BAUD_RATES) combo->addItem(QString::number(rate));
    return combo;
}

}  // namespace

RtuTab::RtuTab(SerialFacility& facility, QObject* parent) : QObject(parent), facility_(facility) {
    // Only card 0 starts enabled, but add_rtu_card() enables every row it builds, so the false
    // default holds only for cards never shown; IDs default to position + 1.
    for (int r = 0; r < CARD_COUNT; ++r) {
        card_enabled_vars[r].set(r == 0);
        card_id_vars[r].set(QString::number(r + 1));
        card_mask_vars[r].set("Mascara: 0x00");
    }
    // The count text is set before any row exists, and add_rtu_card() rewrites it as rows are
    // added.
    cards_count_var.set(QStringLiteral("%1 de %2 tarjetas").arg(DEFAULT_VISIBLE_CARD_COUNT).arg(CARD_COUNT));
}

void RtuTab::_build_rtu_ui(QWidget* parent) {
    auto* main = themed_frame(nullptr, 10);
    main->setObjectName("rtu_main_frame");
    grid_of(parent)->addWidget(main, 0, 0);
    QGridLayout* grid = grid_of(main);

    place(grid, build_connection_panel(), 0, 0);
    place(grid, build_cards_panel(), 1, 0, 1, 1, {}, space(0, 8, 0, 0));

    const PlayStopRow buttons = play_stop_row("play_button", "stop_button");
    play_button = buttons.play;
    stop_button = buttons.stop;
    place(grid, buttons.frame, 2, 0, 1, 1, Qt::AlignHCenter, space(0, 8, 0, 8));

    const RunStatusPanel state =
        run_status_panel("rtu_status_panel", QString(), {current_var, requests_var, cycles_var, errors_var}, 38);
    progress = state.progress;
    place(grid, state.box, 3, 0);

    place(grid, status_line(status_var, "status_var"), 4, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 3));

    log = make_log_pane("log");
    place(grid, log, 5, 0, 1, 1, Qt::AlignHCenter);

    place(grid,
          label(QString::fromUtf8("Secuencia global: tarjetas habilitadas en orden; K1/bit 0 → … → K8/bit 7 → "
                                  "siguiente tarjeta.")),
          6, 0, 1, 1, Qt::AlignLeft, space(0, 6, 0, 0));

    // Runs after the cards panel has built its initial rows, so those rows show whatever
    // card_masks holds.
    _refresh_all_manual_buttons();
}

QWidget* RtuTab::build_connection_panel() {
    auto* box = panel("Conexion y secuencia", "rtu_connection_panel");
    auto* grid = static_cast<QGridLayout*>(box->layout());

    const QString port_caption = "Puerto del adaptador RS485:";
    place(grid, label(port_caption), 0, 0, 1, 1, Qt::AlignLeft);
    port_combo = new QComboBox;
    port_combo->setObjectName("port_combo");
    port_combo->setAccessibleName(port_caption);
    port_combo->setFixedWidth(char_width(port_combo, 15) + 34);
    bind_combo(port_combo, port_var);
    place(grid, port_combo, 0, 1, 1, 1, {}, space_x(6, 5));
    refresh_button = themed_button("Actualizar", "Primary", "refresh_button");
    place(grid, refresh_button, 0, 2, 1, 1, {}, space_x(0, 14));
    const QString pause_caption = "Pausa por relevador (ms):";
    place(grid, label(pause_caption), 0, 3, 1, 1, Qt::AlignLeft);
    pause_spin = new TextSpinBox(0, 60000, 1);
    pause_spin->setObjectName("pause_spin");
    pause_spin->setAccessibleName(pause_caption);
    pause_spin->setFixedWidth(char_width(pause_spin, 8) + 30);
    bind_spin(pause_spin, pause_var);
    place(grid, pause_spin, 0, 4, 1, 1, {}, space_x(6, 14));
    repeat_check = new QCheckBox("Repetir continuamente");
    repeat_check->setObjectName("repeat_check");
    repeat_check->setAccessibleName(repeat_check->text());
    bind_check(repeat_check, repeat_var);
    place(grid, repeat_check, 0, 5, 1, 1, {}, space_x(0, 10));
    off_check = new QCheckBox("Apagar al detener");
    off_check->setObjectName("off_check");
    off_check->setAccessibleName(off_check->text());
    bind_check(off_check, turn_off_var);
    place(grid, off_check, 0, 6);

    const QString baud_caption = "Baud RS485:";
    place(grid, label(baud_caption), 1, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 0));
    baud_combo = baud_list_combo("baud_combo", baud_caption);
    // Copies the port combo's fixed width, set above, so the three combos line up; it has to come
    // after that setFixedWidth.
    baud_combo->setFixedWidth(port_combo->width());
    bind_combo(baud_combo, baud_var);
    // activated is emitted only on a user's choice, so setting baud_var from an event does not
    // post this message.
    connect(baud_combo, &QComboBox::activated, this, &RtuTab::_on_baud_selected);
    place(grid, baud_combo, 1, 1, 1, 1, {}, space(6, 7, 5, 0));
    place(grid, label("Compatible con adaptadores USB-RS485 genericos y con el Mega actualizado.", "Muted"), 1, 2, 1, 5,
          Qt::AlignLeft, space(0, 7, 14, 0));

    const QString target_caption = "Cambiar todo el bus a:";
    place(grid, label(target_caption), 2, 0, 1, 1, Qt::AlignLeft, space(0, 7, 0, 0));
    target_baud_combo = baud_list_combo("target_baud_combo", target_caption);
    target_baud_combo->setFixedWidth(port_combo->width());
    bind_combo(target_baud_combo, target_baud_var);
    place(grid, target_baud_combo, 2, 1, 1, 1, {}, space(6, 7, 5, 0));
    change_baud_button = themed_button("Aplicar y verificar", "Primary", "change_baud_button");
    place(grid, change_baud_button, 2, 2, 1, 1, Qt::AlignLeft, space(0, 7, 14, 0));
    auto* baud_status = label(QString(), "Muted");
    baud_status->setObjectName("baud_change_status_var");
    bind_label(baud_status, baud_change_status_var);
    place(grid, baud_status, 2, 3, 1, 4, Qt::AlignLeft, space(0, 7, 0, 0));
    return box;
}

QWidget* RtuTab::build_cards_panel() {
    auto* box = panel("Tarjetas y control manual", "rtu_cards_panel");
    auto* grid = static_cast<QGridLayout*>(box->layout());

    auto* toolbar = themed_frame();
    add_card_button = themed_button("Agregar tarjeta  +", "Primary", "add_card_button");
    place(grid_of(toolbar), add_card_button, 0, 0, 1, 1, Qt::AlignLeft);
    auto* count = label(QString(), "Muted");
    count->setObjectName("cards_count_var");
    bind_label(count, cards_count_var);
    place(grid_of(toolbar), count, 0, 1, 1, 1, Qt::AlignLeft, space_x(12, 0));
    place(grid_of(toolbar), label("Maximo 31 direcciones Modbus", "Muted"), 0, 2, 1, 1, Qt::AlignRight);
    grid_of(toolbar)->setColumnStretch(2, 1);
    connect(add_card_button, &QPushButton::clicked, this, [this] { add_rtu_card(false); });
    place(grid, toolbar, 0, 0, 1, 2, {}, space(0, 0, 0, 7));

    struct Header {
        const char* text;
        int chars;
        int pad;
    };
    static const std::array<Header, 13> headers = {{{"Sec.", 5, 2},
                                                    {"Tarjeta", 7, 2},
                                                    {"ID", 5, 2},
                                                    {"K1", 6, 2},
                                                    {"K2", 6, 2},
                                                    {"K3", 6, 2},
                                                    {"K4", 6, 2},
                                                    {"K5", 6, 2},
                                                    {"K6", 6, 2},
                                                    {"K7", 6, 2},
                                                    {"K8", 6, 2},
                                                    {"Accion", 11, 3},
                                                    {"Estado", 16, 3}}};
    auto* header_row = themed_frame();
    header_row->setObjectName("manual_header_frame");
    for (int c = 0; c < 13; ++c) {
        auto* head = label(headers[c].text);
        head->setAlignment(Qt::AlignCenter);
        head->setMinimumWidth(char_width(head, headers[c].chars));
        place(grid_of(header_row), head, 0, c, 1, 1, {}, space_x(headers[c].pad, headers[c].pad));
        // Header and rows grids take the same minimum widths from RTU_MANUAL_COLUMN_WIDTHS, which
        // keeps each header over its column.
        grid_of(header_row)->setColumnMinimumWidth(c, RTU_MANUAL_COLUMN_WIDTHS[c]);
    }
    // Extra width goes to an empty last column in both grids, so headers stay over their
    // columns whatever the viewport's width.
    grid_of(header_row)->setColumnStretch(13, 1);
    place(grid, header_row, 1, 0, 1, 1, {}, space_x(0, 17));

    manual_canvas = new QScrollArea;
    manual_canvas->setObjectName("manual_canvas");
    manual_canvas->setFrameShape(QFrame::NoFrame);
    manual_canvas->setFocusPolicy(Qt::NoFocus);
    manual_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always-visible vertical bar keeps the viewport width the same whether or not the rows
    // overflow.
    manual_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    manual_canvas->setWidgetResizable(true);
    manual_canvas->setMinimumWidth(1010);
    manual_canvas->setFixedHeight(190);
    manual_rows_frame = themed_frame();
    manual_rows_frame->setObjectName("manual_rows_frame");
    for (int c = 0; c < 13; ++c) grid_of(manual_rows_frame)->setColumnMinimumWidth(c, RTU_MANUAL_COLUMN_WIDTHS[c]);
    // Rows stay at the top while they fit in the viewport.
    grid_of(manual_rows_frame)->setRowStretch(CARD_COUNT, 1);
    grid_of(manual_rows_frame)->setColumnStretch(13, 1);
    grid_of(manual_rows_frame)->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    manual_canvas->setWidget(manual_rows_frame);
    manual_scrollbar = manual_canvas->verticalScrollBar();
    manual_scrollbar->setObjectName("manual_scrollbar");
    manual_scrollbar->setSingleStep(MANUAL_SCROLL_UNIT_PX);
    // The viewport and the frame are bound here; each row widget is bound in add_rtu_card(), since
    // a wheel over a child reaches that child first.
    _bind_manual_scroll(manual_canvas->viewport());
    _bind_manual_scroll(manual_rows_frame);
    place(grid, manual_canvas, 2, 0);

    for (int i = 0; i < DEFAULT_VISIBLE_CARD_COUNT; ++i) add_rtu_card(true);
    return box;
}

void RtuTab::add_rtu_card(bool initial) {
    // At the limit the button is disabled; the status message is set only for a user's click, not
    // for the initial rows.
    if (visible_card_count >= CARD_COUNT) {
        add_card_button->setEnabled(false);
        if (!initial) status_var.set("Ya se agregaron las 31 tarjetas permitidas");
        return;
    }
    // Rows are added in order, so the card index equals the grid row: with 3 visible, the next is
    // r = 3, "Tarjeta 4", grid row 3, columns 0 to 12.
    const int r = visible_card_count;
    card_enabled_vars[r].set(true);
    const QString card = QStringLiteral("Tarjeta %1").arg(r + 1);
    QGridLayout* grid = grid_of(manual_rows_frame);

    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("card_enable_checks[%1]").arg(r));
    check->setAccessibleName(card + " Sec.");
    bind_check(check, card_enabled_vars[r]);
    place(grid, check, r, 0, 1, 1, Qt::AlignCenter, space(17, 4, 17, 4));

    auto* number = label(QString::number(r + 1));
    number->setObjectName(QStringLiteral("card_number[%1]").arg(r));
    number->setAlignment(Qt::AlignCenter);
    number->setMinimumWidth(char_width(number, 7));
    place(grid, number, r, 1, 1, 1, {}, space_x(2, 2));

    auto* spin = new TextSpinBox(MIN_SLAVE_ID, MAX_SLAVE_ID, 1);
    spin->setObjectName(QStringLiteral("card_id_spins[%1]").arg(r));
    spin->setAccessibleName(card + " ID");
    spin->setAlignment(Qt::AlignCenter);
    spin->setFixedWidth(char_width(spin, 5) + 30);
    bind_spin(spin, card_id_vars[r]);
    place(grid, spin, r, 2, 1, 1, Qt::AlignCenter, space_x(2, 2));

    std::vector<QWidget*> row_widgets = {check, number, spin};
    std::vector<QPushButton*> relays;
    for (int bit = 0; bit < RELAY_COUNT; ++bit) {
        auto* relay = new QPushButton("OFF");
        relay->setObjectName(QStringLiteral("manual_buttons[%1][%2]").arg(r).arg(bit));
        relay->setAccessibleName(QStringLiteral("%1 K%2").arg(card).arg(bit + 1));
        relay->setCursor(Qt::PointingHandCursor);
        relay->setFlat(true);
        relay->setMinimumWidth(char_width(relay, 6) + 6);
        // r and bit are captured by value, so each button reports its own card and relay.
        connect(relay, &QPushButton::clicked, this, [this, r, bit] { emit relay_button_clicked(r, bit); });
        place(grid, relay, r, 3 + bit, 1, 1, {}, space(2, 3, 2, 3));
        relays.push_back(relay);
        row_widgets.push_back(relay);
    }
    auto* all_off = themed_button("Todo OFF", "Danger", QStringLiteral("all_off_buttons[%1]").arg(r));
    all_off->setAccessibleName(card + " Todo OFF");
    all_off->setMinimumWidth(char_width(all_off, 11) + 20);
    connect(all_off, &QPushButton::clicked, this, [this, r] { emit all_off_button_clicked(r); });
    place(grid, all_off, r, 11, 1, 1, {}, space_x(3, 3));
    row_widgets.push_back(all_off);

    auto* mask = new QLabel;
    mask->setObjectName(QStringLiteral("card_mask_vars[%1]").arg(r));
    mask->setAlignment(Qt::AlignCenter);
    mask->setMinimumWidth(char_width(mask, 16));
    bind_label(mask, card_mask_vars[r]);
    place(grid, mask, r, 12, 1, 1, {}, space_x(3, 3));
    row_widgets.push_back(mask);

    // These vectors grow together, one entry per visible card, so index r addresses the same card
    // in each.
    card_enable_checks.push_back(check);
    card_id_spins.push_back(spin);
    manual_buttons.push_back(relays);
    all_off_buttons.push_back(all_off);
    for (QWidget* widget : row_widgets) _bind_manual_scroll(widget);
    card_row_widgets.push_back(std::move(row_widgets));

    ++visible_card_count;
    cards_count_var.set(QStringLiteral("%1 de %2 tarjetas").arg(visible_card_count).arg(CARD_COUNT));
    // Paints the new row from card_masks[r], which may already hold a mask from an earlier event.
    _refresh_card_buttons(r);
    if (visible_card_count >= CARD_COUNT) add_card_button->setEnabled(false);
    // Deferred to the next pass of the event loop, so the new row is in place before the rows
    // frame is resized and scrolled to the bottom.
    QTimer::singleShot(0, this, &RtuTab::_finish_adding_rtu_card);
    if (!initial) {
        status_var.set(
            QStringLiteral("Tarjeta %1 agregada con ID %2").arg(visible_card_count).arg(card_id_vars[r].value()));
    }
}

void RtuTab::_finish_adding_rtu_card() {
    _update_manual_scrollregion();
    manual_scrollbar->setValue(manual_scrollbar->maximum());
}

void RtuTab::_update_manual_scrollregion() {
    // The rows frame follows the viewport's width; its height is what its rows ask for,
    // which sets the range of the scroll bar.
    if (QLayout* layout = manual_rows_frame->layout()) layout->activate();
    // Example: rows asking for 120 px in a 190 px viewport give a 190 px frame and no scroll
    // range; rows asking for 320 px give 320 px and a range of 130 px.
    const int height = std::max(manual_rows_frame->sizeHint().height(), manual_canvas->viewport()->height());
    manual_rows_frame->resize(
        std::max(manual_canvas->viewport()->width(), manual_rows_frame->minimumSizeHint().width()), height);
}

void RtuTab::_bind_manual_scroll(QWidget* widget) {
    // eventFilter() diverts wheel events only from widgets that carry this property.
    widget->setProperty("manual_scroll", true);
    widget->installEventFilter(this);
}

bool RtuTab::_on_manual_mousewheel(QWheelEvent* event) { return scroll_one_unit(manual_scrollbar, event); }

bool RtuTab::eventFilter(QObject* watched, QEvent* event) {
    // Whatever scroll_one_unit() returns is the filter's result; true stops the event there, so a
    // spin box in a row does not take the wheel as well.
    if (event->type() == QEvent::Wheel && watched->property("manual_scroll").toBool()) {
        return _on_manual_mousewheel(static_cast<QWheelEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

void RtuTab::refresh_ports() {
    // Without the serial facility the port list is emptied and the status explains why; nothing is
    // listed.
    if (!facility_.available()) {
        {
            const QSignalBlocker block(port_combo);
            port_combo->clear();
        }
        status_var.set(QString::fromUtf8(SERIAL_MISSING_LEAD) + QLatin1Char(' ') +
                       QString::fromStdString(serial_facility_missing_dialog().text));
        return;
    }
    const QString previous = port_var.value();
    std::vector<std::string> names = facility_.list_ports();
    // The sort is by plain string order, so "COM10" comes before "COM3".
    std::sort(names.begin(), names.end());
    QStringList list;
    for (const std::string& name : names) list.append(QString::fromStdString(name));
    {
        const QSignalBlocker block(port_combo);
        port_combo->clear();
        port_combo->addItems(list);
    }
    // Example: with "COM4" chosen before and only "COM3" and "COM5" found now, the first name,
    // "COM3", is chosen; an empty list leaves no port.
    if (list.contains(previous)) {
        port_var.set(previous);
    } else {
        port_var.set(list.isEmpty() ? QString() : list.front());
    }
    show_combo_value(port_combo, port_var);
    if (!list.isEmpty()) {
        status_var.set(QStringLiteral("Listo: RS485 a %1 baudios, 8E1").arg(baud_var.value()));
    } else {
        status_var.set("No se encontraron puertos seriales");
    }
}

// Only reports the rate in baud_var; no command is sent from here.
void RtuTab::_on_baud_selected() {
    status_var.set(QStringLiteral("RS485 seleccionado: %1 baudios, 8E1; se aplicara en el siguiente comando.")
                       .arg(baud_var.value()));
}

// Non-editable is set again each time a combo is enabled or disabled.
void RtuTab::set_combo_enabled(QComboBox* combo, bool enabled) {
    combo->setEditable(false);
    combo->setEnabled(enabled);
}

void RtuTab::_set_sequence_controls(bool running) {
    set_combo_enabled(port_combo, !running);
    set_combo_enabled(baud_combo, !running);
    for (QWidget* widget : std::initializer_list<QWidget*>{pause_spin, repeat_check, off_check, refresh_button}) {
        widget->setEnabled(!running);
    }
    for (QCheckBox* check : card_enable_checks) check->setEnabled(!running);
    for (TextSpinBox* spin : card_id_spins) spin->setEnabled(!running);
    // Adding a card needs both an idle sequence and room under CARD_COUNT.
    add_card_button->setEnabled(!running && visible_card_count < CARD_COUNT);
    play_button->setEnabled(!running);
    stop_button->setEnabled(running);
    _set_manual_controls(!running);
}

void RtuTab::_set_manual_controls(bool enabled) {
    for (const auto& row : manual_buttons) {
        for (QPushButton* button : row) button->setEnabled(enabled);
    }
    for (QPushButton* button : all_off_buttons) button->setEnabled(enabled);
    set_combo_enabled(target_baud_combo, enabled);
    change_baud_button->setEnabled(enabled);
}

void RtuTab::_set_baud_change_controls(bool running) {
    _set_sequence_controls(running);
    // The same lockout as a run, except that stop stays disabled too, so a baud change cannot be
    // stopped from this tab.
    if (running) stop_button->setEnabled(false);
}

void RtuTab::_refresh_all_manual_buttons() {
    for (int r = 0; r < visible_card_count; ++r) _refresh_card_buttons(r);
}

// Bit b of the mask drives relay K(b + 1): 0x05 lights K1 and K3. The mask text is set even for a
// card with no row yet, so a row added later shows it.
void RtuTab::_refresh_card_buttons(int card_index) {
    const int mask = card_masks[card_index];
    card_mask_vars[card_index].set(mask_text(mask));
    if (card_index >= static_cast<int>(manual_buttons.size())) return;
    for (int bit = 0; bit < RELAY_COUNT; ++bit) {
        paint_relay_button(manual_buttons[card_index][bit], (mask >> bit) & 1, 8, 3, 5);
    }
}

// ---- Reactions to the RTU side's events -----------------------------------------------------

void RtuTab::set_log_appender(std::function<void(const QString&)> append) { append_log_ = std::move(append); }

void RtuTab::append_log(const QString& text) {
    // An installed appender takes every line; otherwise it goes to the tab's own log, stamped with
    // the current HH:mm:ss time.
    if (append_log_) {
        append_log_(text);
    } else {
        append_log_entry(log, text, QTime::currentTime().toString("HH:mm:ss"));
    }
}

void RtuTab::apply_event(const ev::Relay& e) {
    // The card number and K number are 1-based and the bit is 0-based: bit 2 of card index 0 shows
    // "Tarjeta 1 ... K3 (bit 2)".
    current_var.set(QStringLiteral("Tarjeta %1, ID %2: K%3 (bit %4)")
                        .arg(e.card_index + 1)
                        .arg(e.slave_id)
                        .arg(e.bit + 1)
                        .arg(e.bit));
    // The progress bar's range follows each event's total, so it fits runs of any length.
    progress->setMaximum(e.total);
    progress->setValue(e.step);
}

void RtuTab::apply_event(const ev::Mask& e) {
    // Events for a card index outside 0 to CARD_COUNT - 1 are dropped.
    if (e.card_index < 0 || e.card_index >= CARD_COUNT) return;
    // Only the low eight bits, one per relay, are kept: 0x1A5 is stored as 0xA5.
    card_masks[e.card_index] = e.mask & 0xFF;
    _refresh_card_buttons(e.card_index);
}

void RtuTab::apply_event(const ev::Successful& e) { requests_var.set(QString::number(e.value)); }

void RtuTab::apply_event(const ev::Cycles& e) {
    cycles_var.set(QString::number(e.value));
    append_log(QStringLiteral("Ciclo global %1 completado.").arg(e.value));
}

void RtuTab::apply_event(const ev::Errors& e) { errors_var.set(QString::number(e.value)); }

void RtuTab::apply_event(const ev::Status& e) { status_var.set(q(e.text)); }

void RtuTab::apply_event(const ev::Log& e) { append_log(q(e.text)); }

void RtuTab::apply_event(const ev::Fatal& e) {
    const QString text = q(e.text);
    status_var.set(text);
    append_log(text);
}

// Same mask handling as a Mask event, plus a confirmation in the status line and the log.
void RtuTab::apply_event(const ev::ManualSuccess& e) {
    if (e.card_index < 0 || e.card_index >= CARD_COUNT) return;
    card_masks[e.card_index] = e.mask & 0xFF;
    _refresh_card_buttons(e.card_index);
    status_var.set(QStringLiteral("Tarjeta %1, ID %2: mascara 0x%3 confirmada")
                       .arg(e.card_index + 1)
                       .arg(e.slave_id)
                       .arg(hex_byte_text(e.mask)));
    append_log(QStringLiteral("Control manual tarjeta %1, ID %2: 0x%3.")
                   .arg(e.card_index + 1)
                   .arg(e.slave_id)
                   .arg(hex_byte_text(e.mask)));
}

void RtuTab::apply_event(const ev::ManualError& e) {
    const QString text = q(e.text);
    status_var.set(text);
    append_log(text);
}

// A baud-change step shows in the panel's baud line and in the tab's status line.
void RtuTab::apply_event(const ev::BaudChangeProgress& e) {
    const QString text = q(e.text);
    baud_change_status_var.set(text);
    status_var.set(text);
}

void RtuTab::apply_event(const ev::BaudActive& e) {
    // baud_var is the holder the baud combo is bound to, so the combo follows the rate now in use.
    baud_var.set(QString::number(e.value));
    status_var.set(QStringLiteral("Puerto y bus operando a %1 baudios; verificando tarjetas...").arg(e.value));
}

void RtuTab::apply_event(const ev::BaudChangeSuccess& e) {
    const QString message = QStringLiteral("Confirmado: IDs %1 guardaron y responden a %2 baudios, 8E1.")
                                .arg(join_ids(e.confirmed_ids), QString::number(e.baud_rate));
    baud_change_status_var.set(message);
    status_var.set(message);
    append_log(message);
}

void RtuTab::apply_event(const ev::BaudChangeError& e) {
    const QString message = QStringLiteral("Cambio de baud no confirmado: %1").arg(q(e.text));
    // The baud line gets a short notice, while the status line and the log get the full reason.
    baud_change_status_var.set("No confirmado; revise el registro de eventos");
    status_var.set(message);
    append_log(message);
}

}  // namespace velmora
