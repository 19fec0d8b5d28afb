/*
 * Checks the main window built by AppFixture: the values and accessible names of its fields at
 * start, the tab layout, adding card rows up to the limit of 31, which controls each RTU and TCP
 * situation enables, how confirmed masks are painted, the port list, how RTU actions are refused
 * without serial support, the baud pick message, wheel scrolling over card rows and a close
 * request while a job runs. The situation tests call TearDown and make_app for each row, so every
 * row starts from a freshly built window. fit_window, shrink_logo and TextSpinBox are also tested
 * on their own, without a window, through plain tables of inputs and expected results.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>

#include "app/brand_images.hpp"
#include "app/window_fit.hpp"
#include "common/job_thread.hpp"
#include "gui_test_support.hpp"
#include "widgets/text_spin_box.hpp"

namespace velmora::test {
namespace {

using WindowTest = AppFixture;

// A missing label gives "<missing name>" instead of a null dereference, so the failed comparison
// names the label.
std::string label_text(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromUtf8(name));
    return label ? label->text().toStdString() : std::string("<missing ") + name + ">";
}

TEST_F(WindowTest, StartsWithEveryFieldAtItsDefault) {
    // The title carries the version after the application name.
    EXPECT_EQ(root->windowTitle().toStdString(), "Velmora Modbus Tester 2.4.0");
    // refresh_ports has already replaced the initial text of the status line.
    EXPECT_EQ(label_text(root, "status_var"), "Listo: RS485 a 9600 baudios, 8E1");
    EXPECT_EQ(rtu().port_var.text(), "COM3");
    EXPECT_EQ(find<QComboBox>("baud_combo")->currentText().toStdString(), "9600");
    EXPECT_EQ(find<QComboBox>("target_baud_combo")->currentText().toStdString(), "19200");
    EXPECT_EQ(find<TextSpinBox>("pause_spin")->text().toStdString(), "500");
    EXPECT_TRUE(find<QCheckBox>("repeat_check")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("off_check")->isChecked());
    EXPECT_EQ(label_text(root, "baud_change_status_var"), "Baud de las tarjetas sin verificar");
    EXPECT_EQ(label_text(root, "cards_count_var"), "1 de 31 tarjetas");
    EXPECT_EQ(label_text(root, "current_var"), "Detenido");
    for (const char* counter : {"requests_var", "cycles_var", "errors_var"}) EXPECT_EQ(label_text(root, counter), "0");
    EXPECT_EQ(rtu().visible_card_count, 1);
    EXPECT_TRUE(find<QCheckBox>("card_enable_checks[0]")->isChecked());
    EXPECT_EQ(find<TextSpinBox>("card_id_spins[0]")->text().toStdString(), "1");
    EXPECT_EQ(label_text(root, "card_number[0]"), "1");
    EXPECT_EQ(label_text(root, "card_mask_vars[0]"), "Mascara: 0x00");
    for (QPushButton* relay : rtu().manual_buttons[0]) EXPECT_EQ(relay->text().toStdString(), "OFF");
    EXPECT_FALSE(rtu().card_enabled_vars[1].value());
    EXPECT_EQ(rtu().card_id_vars[30].text(), "31");
    // Each card row is made of 13 widgets.
    EXPECT_EQ(rtu().card_row_widgets[0].size(), 13u);
    // Every combo box in the window is a fixed list that cannot be typed into.
    for (QComboBox* combo : root->findChildren<QComboBox*>()) EXPECT_FALSE(combo->isEditable());

    EXPECT_EQ(find<QLineEdit>("tcp_host_entry")->text().toStdString(), "192.168.1.100");
    EXPECT_EQ(find<TextSpinBox>("tcp_port_spin")->text().toStdString(), "502");
    EXPECT_EQ(find<TextSpinBox>("tcp_unit_id_spin")->text().toStdString(), "1");
    EXPECT_EQ(find<TextSpinBox>("tcp_timeout_spin")->text().toStdString(), "1500");
    EXPECT_EQ(find<TextSpinBox>("tcp_pause_spin")->text().toStdString(), "500");
    EXPECT_TRUE(find<QCheckBox>("tcp_repeat_check")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("tcp_off_check")->isChecked());
    for (QPushButton* relay : tcp().tcp_manual_buttons) EXPECT_EQ(relay->text().toStdString(), "OFF");
    EXPECT_EQ(label_text(root, "tcp_mask_var"), "Mascara: 0x00");
    EXPECT_EQ(label_text(root, "tcp_health_var"), "Sin comprobar");
    EXPECT_EQ(label_text(root, "tcp_status_var"), "Listo para probar 192.168.1.100:502");

    // Every field widget of the tabs is enabled except the three stop buttons.
    int named = 0;
    // Unnamed widgets and Qt's own children are skipped; only widgets with an object name count as
    // fields.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith("qt_") || name.startsWith("Scroll")) continue;  // Qt internals
        ++named;
        if (name == "stop_button" || name == "tcp_stop_button" || name == "scan_stop_button") {
            EXPECT_FALSE(widget->isEnabled()) << name.toStdString();
        } else {
            EXPECT_TRUE(widget->isEnabled()) << name.toStdString();
        }
    }
    // More than 60 named widgets were checked, so the loop cannot pass by finding nothing.
    EXPECT_GT(named, 60);
    // Inputs carry their captions as accessible names.
    EXPECT_EQ(find<QComboBox>("port_combo")->accessibleName().toStdString(), "Puerto del adaptador RS485:");
    EXPECT_EQ(find<TextSpinBox>("tcp_timeout_spin")->accessibleName().toStdString(), "Timeout (ms):");
    EXPECT_EQ(find<TextSpinBox>("card_id_spins[0]")->accessibleName().toStdString(), "Tarjeta 1 ID");
    // The pause, repeat and off captions appear on both tabs; the lookup goes by object name, so
    // each tab's widget is checked on its own.
    const std::vector<std::pair<const char*, const char*>> accessible = {
        {"baud_combo", "Baud RS485:"},
        {"target_baud_combo", "Cambiar todo el bus a:"},
        {"pause_spin", "Pausa por relevador (ms):"},
        {"repeat_check", "Repetir continuamente"},
        {"off_check", "Apagar al detener"},
        {"refresh_button", "Actualizar"},
        {"change_baud_button", "Aplicar y verificar"},
        {"add_card_button", "Agregar tarjeta  +"},
        {"play_button", "\xE2\x96\xB6  Iniciar prueba"},
        {"stop_button", "\xE2\x96\xA0  Detener"},
        {"card_enable_checks[0]", "Tarjeta 1 Sec."},
        {"manual_buttons[0][2]", "Tarjeta 1 K3"},
        {"all_off_buttons[0]", "Tarjeta 1 Todo OFF"},
        {"tcp_host_entry", "Direccion IP / host:"},
        {"tcp_port_spin", "Puerto:"},
        {"tcp_unit_id_spin", "Unit ID:"},
        {"tcp_pause_spin", "Pausa por relevador (ms):"},
        {"tcp_repeat_check", "Repetir continuamente"},
        {"tcp_off_check", "Apagar al detener"},
        {"tcp_manual_buttons[2]", "TCP K3"},
        {"tcp_read_button", "Probar conexion / leer"},
        {"tcp_all_off_button", "Todo OFF"},
        {"tcp_play_button", "\xE2\x96\xB6  Iniciar prueba"},
        {"tcp_stop_button", "\xE2\x96\xA0  Detener"},
    };
    // Only widgets that find returns are compared.
    for (const auto& [name, expected] : accessible) {
        if (QWidget* widget = find<QWidget>(name)) {
            EXPECT_EQ(widget->accessibleName().toStdString(), expected) << name;
        }
    }
    // Buttons show exactly these texts; relay buttons are told apart by their accessible names.
    EXPECT_EQ(find<QPushButton>("add_card_button")->text().toStdString(), "Agregar tarjeta  +");
    EXPECT_EQ(find<QPushButton>("tcp_play_button")->text().toStdString(), "\xE2\x96\xB6  Iniciar prueba");
    EXPECT_EQ(label_text(root, "footer"),
              "Velmora Electronics  \xC2\xB7  Herramienta de servicio para equipos autorizados");
}

TEST_F(WindowTest, NotebookHasTheTwoTransportsThenDiagnosticsWithItsOwnInnerNotebook) {
    // Exactly three top-level tabs, in this order.
    auto* notebook = find<QTabWidget>("notebook");
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(0).toStdString(), "Modbus RTU");
    EXPECT_EQ(notebook->tabText(1).toStdString(), "Modbus TCP");
    EXPECT_EQ(notebook->tabText(2).toStdString(), "Diagnostico");
    // The start page stays the RTU tab; the inner notebook lives inside the third page.
    EXPECT_EQ(notebook->currentIndex(), 0);
    auto* inner = find<QTabWidget>("diagnostics_notebook");
    EXPECT_TRUE(notebook->widget(2)->isAncestorOf(inner));
}

TEST_F(WindowTest, AddsRowsUpToThirtyOneAndScrollsToTheNewest) {
    auto* add = find<QPushButton>("add_card_button");
    // Thirty presses on top of the initial row reach the limit of 31.
    for (int i = 0; i < 30; ++i) add->click();
    EXPECT_EQ(rtu().visible_card_count, 31);
    EXPECT_EQ(rtu().status_var.text(), "Tarjeta 31 agregada con ID 31");
    EXPECT_EQ(rtu().cards_count_var.text(), "31 de 31 tarjetas");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(rtu().card_enabled_vars[30].value());
    EXPECT_EQ(find<QPushButton>("manual_buttons[30][2]")->accessibleName().toStdString(), "Tarjeta 31 K3");
    EXPECT_EQ(find<QPushButton>("all_off_buttons[30]")->accessibleName().toStdString(), "Tarjeta 31 Todo OFF");
    EXPECT_EQ(find<QCheckBox>("card_enable_checks[30]")->accessibleName().toStdString(), "Tarjeta 31 Sec.");
    QScrollBar* bar = rtu().manual_scrollbar;
    // Polled rather than read at once, because the bar's range only grows once the new rows have
    // been laid out.
    EXPECT_TRUE(wait_until([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    // Called directly at the limit: no row is added and the status line explains why.
    rtu().add_rtu_card(false);
    EXPECT_EQ(rtu().visible_card_count, 31);
    EXPECT_EQ(rtu().status_var.text(), "Ya se agregaron las 31 tarjetas permitidas");
    // A sequence that starts and ends re-enables the other controls, but the add button stays off
    // at 31 rows.
    rtu()._set_sequence_controls(true);
    rtu()._set_sequence_controls(false);
    EXPECT_FALSE(add->isEnabled());
}

TEST_F(WindowTest, NewRowTakesItsRowNumberAsIdWhateverOthersHold) {
    // Row 1 already holds ID 2, yet the new second row still gets ID 2: duplicate IDs are not
    // prevented here.
    rtu().card_id_vars[0].set("2");
    find<QPushButton>("add_card_button")->click();
    EXPECT_EQ(rtu().status_var.text(), "Tarjeta 2 agregada con ID 2");
    EXPECT_EQ(find<TextSpinBox>("card_id_spins[1]")->text().toStdString(), "2");
    EXPECT_TRUE(find<QCheckBox>("card_enable_checks[1]")->isChecked());
}

// One situation and the enabled state expected for each group of RTU controls.
struct RtuSituation {
    const char* name;
    std::function<void(ModbusRelayApp&)> enter;
    bool inputs, add, play, stop, manual;
};

// "close request" keeps the inputs and the add button enabled but disables play and the manual
// group; "manual command" disables only the manual group.
TEST_F(WindowTest, RtuSituationsEnableExactlyTheirControls) {
    const std::vector<RtuSituation> table = {
        {"idle after build", [](ModbusRelayApp&) {}, true, true, true, false, true},
        {"sequence", [](ModbusRelayApp& a) { a.rtu()._set_sequence_controls(true); }, false, false, false, true, false},
        {"sequence stop pressed",
         [](ModbusRelayApp& a) {
             a.rtu()._set_sequence_controls(true);
             a.stop_sequence();
         },
         false, false, false, false, false},
        {"sequence ended",
         [](ModbusRelayApp& a) {
             a.rtu()._set_sequence_controls(true);
             a.rtu()._set_sequence_controls(false);
         },
         true, true, true, false, true},
        {"manual command", [](ModbusRelayApp& a) { a.rtu()._set_manual_controls(false); }, true, true, true, false,
         false},
        {"baud change", [](ModbusRelayApp& a) { a.rtu()._set_baud_change_controls(true); }, false, false, false, false,
         false},
        {"baud change ended",
         [](ModbusRelayApp& a) {
             a.rtu()._set_baud_change_controls(true);
             a.rtu()._set_baud_change_controls(false);
         },
         true, true, true, false, true},
        {"close request", [](ModbusRelayApp& a) { a._on_close(); }, true, true, false, false, false},
    };
    for (const RtuSituation& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh window for each row, so one situation cannot leak into the next.
        TearDown();
        make_app();
        // A second card is added so the widgets of row index 1 exist before the situation is
        // entered.
        find<QPushButton>("add_card_button")->click();
        row.enter(*app);
        RtuTab& r = rtu();
        for (QWidget* w :
             std::initializer_list<QWidget*>{r.port_combo, r.baud_combo, r.pause_spin, r.repeat_check, r.off_check,
                                             r.refresh_button, r.card_enable_checks[1], r.card_id_spins[1]}) {
            EXPECT_EQ(w->isEnabled(), row.inputs) << w->objectName().toStdString();
        }
        EXPECT_EQ(r.add_card_button->isEnabled(), row.add);
        EXPECT_EQ(r.play_button->isEnabled(), row.play);
        EXPECT_EQ(r.stop_button->isEnabled(), row.stop);
        for (QWidget* w :
             std::initializer_list<QWidget*>{r.manual_buttons[1][7], r.manual_buttons[0][0], r.all_off_buttons[1],
                                             r.target_baud_combo, r.change_baud_button}) {
            EXPECT_EQ(w->isEnabled(), row.manual) << w->objectName().toStdString();
        }
        for (QComboBox* combo : {r.port_combo, r.baud_combo, r.target_baud_combo}) EXPECT_FALSE(combo->isEditable());
        // The RTU side never touches the TCP tab.
        EXPECT_EQ(tcp().tcp_host_entry->isEnabled(), true);
    }
}

// One situation and the enabled state expected for each group of TCP controls.
struct TcpSituation {
    const char* name;
    std::function<void(ModbusRelayApp&)> enter;
    bool inputs, play, stop, manual;
};

TEST_F(WindowTest, TcpSituationsEnableExactlyTheirControls) {
    const std::vector<TcpSituation> table = {
        {"idle after build", [](ModbusRelayApp&) {}, true, true, false, true},
        {"sequence", [](ModbusRelayApp& a) { a.tcp()._set_tcp_sequence_controls(true); }, false, false, true, false},
        {"sequence stop pressed",
         [](ModbusRelayApp& a) {
             a.tcp()._set_tcp_sequence_controls(true);
             a.stop_tcp_sequence();
         },
         false, false, false, false},
        {"manual command", [](ModbusRelayApp& a) { a.tcp()._set_tcp_manual_controls(false); }, true, true, false,
         false},
        {"close request", [](ModbusRelayApp& a) { a._on_close(); }, true, false, false, false},
    };
    for (const TcpSituation& row : table) {
        SCOPED_TRACE(row.name);
        TearDown();
        make_app();
        row.enter(*app);
        TcpTab& t = tcp();
        for (QWidget* w :
             std::initializer_list<QWidget*>{t.tcp_host_entry, t.tcp_port_spin, t.tcp_unit_id_spin, t.tcp_timeout_spin,
                                             t.tcp_pause_spin, t.tcp_repeat_check, t.tcp_off_check}) {
            EXPECT_EQ(w->isEnabled(), row.inputs) << w->objectName().toStdString();
        }
        EXPECT_EQ(t.tcp_play_button->isEnabled(), row.play);
        EXPECT_EQ(t.tcp_stop_button->isEnabled(), row.stop);
        for (QWidget* w : std::initializer_list<QWidget*>{t.tcp_manual_buttons[0], t.tcp_manual_buttons[7],
                                                          t.tcp_read_button, t.tcp_all_off_button}) {
            EXPECT_EQ(w->isEnabled(), row.manual) << w->objectName().toStdString();
        }
        // The RTU play button stays enabled in every TCP situation except the close request, which
        // disables it as well.
        if (std::string(row.name) != "close request") {
            EXPECT_TRUE(rtu().play_button->isEnabled());
        }
    }
}

TEST_F(WindowTest, PaintsConfirmedMasksOnRelayButtons) {
    // 0x05 sets bits 0 and 2, so K1 and K3 show ON and the other six show OFF.
    rtu().card_masks[0] = 0x05;
    rtu()._refresh_card_buttons(0);
    const std::vector<std::string> rtu_expected = {"ON", "OFF", "ON", "OFF", "OFF", "OFF", "OFF", "OFF"};
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(rtu().manual_buttons[0][bit]->text().toStdString(), rtu_expected[bit]);
    EXPECT_EQ(label_text(root, "card_mask_vars[0]"), "Mascara: 0x05");
    // The ON and OFF buttons differ in their stylesheet colour.
    EXPECT_TRUE(rtu().manual_buttons[0][0]->styleSheet().contains("#16A34A"));
    EXPECT_TRUE(rtu().manual_buttons[0][1]->styleSheet().contains("#E8EDF5"));

    // 0x81 sets bits 0 and 7: only the first and the last TCP relay show ON.
    tcp().tcp_mask = 0x81;
    tcp()._refresh_tcp_buttons();
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(tcp().tcp_manual_buttons[bit]->text().toStdString(), (bit == 0 || bit == 7) ? "ON" : "OFF");
    }
    EXPECT_EQ(label_text(root, "tcp_mask_var"), "Mascara: 0x81");
    // Painting leaves the enabled state alone.
    tcp()._set_tcp_manual_controls(false);
    tcp()._refresh_tcp_buttons();
    EXPECT_FALSE(tcp().tcp_manual_buttons[0]->isEnabled());
}

TEST_F(WindowTest, ListsPortsSortedAsTextsAndKeepsTheChoice) {
    auto* combo = find<QComboBox>("port_combo");
    auto items = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
        return out;
    };
    // Sorted as text, so COM10 comes before COM3.
    facility.ports = {"COM3", "COM4", "COM10"};
    rtu().port_var.set("COM4");
    find<QPushButton>("refresh_button")->click();
    EXPECT_EQ(items(), (std::vector<std::string>{"COM10", "COM3", "COM4"}));
    EXPECT_EQ(rtu().port_var.text(), "COM4");
    EXPECT_EQ(combo->currentText().toStdString(), "COM4");

    // Once COM4 is gone, the choice falls to COM10, the first port in the sorted list, and the
    // ready message is shown.
    facility.ports = {"COM3", "COM10"};
    app->refresh_ports();
    EXPECT_EQ(rtu().port_var.text(), "COM10");
    EXPECT_EQ(rtu().status_var.text(), "Listo: RS485 a 9600 baudios, 8E1");

    // With no ports, the choice is empty and the status line says so.
    facility.ports = {};
    app->refresh_ports();
    EXPECT_EQ(rtu().port_var.text(), "");
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(rtu().status_var.text(), "No se encontraron puertos seriales");

    // A user's pick reaches the bound value.
    facility.ports = {"COM3", "COM4"};
    app->refresh_ports();
    // A pick made in the combo is written back to port_var.
    combo->setCurrentIndex(1);
    EXPECT_EQ(rtu().port_var.text(), "COM4");
}

TEST_F(WindowTest, MissingSerialSupportShowsNoticeAndWarningAndRefusesRtuActions) {
    // The facility's flag is set before the window is rebuilt, so the window is built without
    // serial support.
    facility.usable = false;
    TearDown();
    make_app();
    app->schedule_dependency_warning();
    EXPECT_EQ(find<QComboBox>("port_combo")->count(), 0);
    EXPECT_TRUE(rtu().status_var.value().startsWith("No se encontro el soporte de puertos serie"));
    EXPECT_TRUE(rtu().status_var.value().contains("sudo apt-get install"));
    // The warning arrives later, so it is polled for.
    ASSERT_TRUE(wait_until([&] { return !dialogs.calls.empty(); }));
    EXPECT_EQ(dialogs.calls[0].rfind("warning|Dependencia necesaria|", 0), 0u) << dialogs.calls[0];
    EXPECT_NE(dialogs.calls[0].find("\n\n"), std::string::npos);

    dialogs.calls.clear();
    // Each of the three starters refuses with its own error dialog and starts no thread.
    app->start_sequence();
    app->manual_all_off(0);
    app->start_baud_change();
    ASSERT_EQ(dialogs.calls.size(), 3u);
    for (const std::string& call : dialogs.calls) EXPECT_EQ(call.rfind("error|Soporte serie no disponible|", 0), 0u);
    EXPECT_FALSE(app->sequence_thread || app->manual_thread || app->baud_change_thread);
}

TEST_F(WindowTest, BaudPickShowsSelectionMessageOnlyForTheUser) {
    auto* combo = find<QComboBox>("baud_combo");
    const int index = combo->findText("19200");
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, so the test emits it to stand for a user's
    // pick, which shows the selection message.
    emit combo->activated(index);
    EXPECT_EQ(rtu().baud_var.text(), "19200");
    EXPECT_EQ(rtu().status_var.text(), "RS485 seleccionado: 19200 baudios, 8E1; se aplicara en el siguiente comando.");
    rtu().status_var.set("x");
    // Set in code, the new baud reaches the combo but the status line stays "x".
    rtu().baud_var.set("38400");
    EXPECT_EQ(combo->currentText().toStdString(), "38400");
    EXPECT_EQ(rtu().status_var.text(), "x");
}

TEST(FitWindow, SizesPlacesAndMaximisesPerScreen) {
    struct Row {
        QSize requested, screen;
        WindowPlacement expected;
    };
    // Placement is x, y, width, height and maximised. A size that fits is centred across and set
    // 20 px above the vertical centre: (1920 − 1100) / 2 = 410 and (1080 − 900) / 2 − 20 = 70. On
    // 1366x768 the height is cut to 668 and the window is maximised. On 800x600 it becomes 960x640
    // at 0,0, still maximised.
    const std::vector<Row> rows = {
        {{1100, 900}, {1920, 1080}, {410, 70, 1100, 900, false}},
        {{1100, 900}, {1366, 768}, {133, 30, 1100, 668, true}},
        {{1100, 900}, {800, 600}, {0, 0, 960, 640, true}},
        {{700, 500}, {1920, 1080}, {610, 270, 700, 500, false}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fit_window(row.requested, row.screen), row.expected)
            << row.screen.width() << "x" << row.screen.height();
    }
}

TEST(ShrinkLogo, KeepsOnePixelInEveryFactorStartingWithTheFirst) {
    struct Row {
        int width, expected_width, factor;
    };
    // The factor is 1 up to a width of 139, then 2 at 140 and 4 at 300. Height is 9 rounded up
    // after division: 5 rows at factor 2, 3 rows at factor 4.
    for (const Row& row : std::vector<Row>{{139, 139, 1}, {140, 70, 2}, {300, 75, 4}, {50, 50, 1}, {70, 70, 1}}) {
        QImage image(row.width, 9, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            // The colour changes with both x and y, so sampling a wrong pixel shows up as a
            // mismatch.
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y, (x * 7 + y) % 256));
        }
        const QImage shrunk = shrink_logo(image);
        EXPECT_EQ(shrunk.width(), row.expected_width) << row.width;
        EXPECT_EQ(shrunk.height(), (9 + row.factor - 1) / row.factor);
        for (int y = 0; y < shrunk.height(); ++y) {
            for (int x = 0; x < shrunk.width(); ++x) {
                // Each kept pixel is the source pixel at (x·factor, y·factor), which starts the
                // sampling at the first pixel.
                ASSERT_EQ(QColor(shrunk.pixel(x, y)), QColor(image.pixel(x * row.factor, y * row.factor)));
            }
        }
    }
}

// Sends a vertical wheel step to the widget's centre and returns whether the event was taken.
bool send_wheel(QWidget* target, int delta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    return QApplication::sendEvent(target, &wheel);
}

TEST_F(WindowTest, WheelOverCardRowScrollsTheTableByOneUnitAndIsConsumed) {
    // Ten more rows so the card table becomes tall enough to scroll.
    for (int i = 0; i < 10; ++i) rtu().add_rtu_card(false);
    QScrollBar* bar = rtu().manual_scrollbar;
    ASSERT_TRUE(wait_until([&] { return bar->maximum() > 0; }));
    bar->setValue(0);
    TextSpinBox* spin = rtu().card_id_spins[2];
    // A step down of -120 moves the bar by one singleStep, and the spin box keeps its value of 3.
    EXPECT_TRUE(send_wheel(spin, -120));
    EXPECT_EQ(bar->value(), bar->singleStep());
    EXPECT_EQ(spin->text().toStdString(), "3");
    EXPECT_TRUE(send_wheel(rtu().manual_buttons[1][0], 120));
    EXPECT_EQ(bar->value(), 0);
    // Delta 0 is consumed but moves neither the bar nor the value.
    EXPECT_TRUE(send_wheel(spin, 0));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(spin->text().toStdString(), "3");
    // The tab's own container: delta 0 is consumed too and moves nothing.
    QWidget* content = root->findChild<QWidget*>("rtu_page_content");
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(send_wheel(content, 0));
}

TEST(TextSpinBoxTest, ArrowsStepWithinTheRangeAndAnyTextIsAccepted) {
    struct Row {
        long long low, high, step;
        const char* text;
        int steps;
        const char* expected;
    };
    // Stepping clamps to the range: 9950 + 100 gives 10000. " 502 " is trimmed before the step
    // down to 501. "abc" steps up to 2, one above the low end. "40" is first clamped to 31 and
    // then stepped down to 30.
    const std::vector<Row> rows = {
        {100, 10000, 100, "1500", 1, "1600"},
        {100, 10000, 100, "10000", 1, "10000"},
        {100, 10000, 100, "100", -1, "100"},
        {100, 10000, 100, "9950", 1, "10000"},
        {1, 65535, 1, "65535", 1, "65535"},
        {1, 65535, 1, " 502 ", -1, "501"},
        {1, 31, 1, "abc", 1, "2"},
        {1, 31, 1, "40", -1, "30"},
    };
    for (const Row& row : rows) {
        TextSpinBox spin(row.low, row.high, row.step);
        spin.setText(row.text);
        spin.stepBy(row.steps);
        EXPECT_EQ(spin.text().toStdString(), row.expected) << row.text;
    }
    TextSpinBox spin(0, 60000, 1);
    QString typed = "12.5 ms";
    int pos = 0;
    // Text is not restricted: a value with a decimal and a unit still validates as Acceptable.
    EXPECT_EQ(spin.validate(typed, pos), QValidator::Acceptable);
}

TEST_F(WindowTest, CloseRequestStopsJobsDisablesControlsAndKeepsTheWindowWhileAJobRuns) {
    ManualResetEvent release;
    // A TCP job that blocks until released, for up to 30 s, so a job is running when the close
    // arrives.
    app->tcp_sequence_thread = JobThread::start([&release] { release.wait_for(30.0); });
    // A running job keeps the window open: close returns false and both stop events are set.
    EXPECT_FALSE(root->close());
    EXPECT_TRUE(app->closing);
    EXPECT_TRUE(app->stop_event.is_set());
    EXPECT_TRUE(app->tcp_stop_event.is_set());
    EXPECT_EQ(rtu().status_var.text(), "Cerrando...");
    EXPECT_EQ(tcp().tcp_status_var.text(), "Cerrando...");
    for (QWidget* w :
         std::initializer_list<QWidget*>{rtu().play_button, rtu().stop_button, rtu().manual_buttons[0][0],
                                         rtu().all_off_buttons[0], rtu().change_baud_button, tcp().tcp_play_button,
                                         tcp().tcp_stop_button, tcp().tcp_read_button, tcp().tcp_manual_buttons[3]}) {
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    // Inputs such as the pause spin stay enabled; only the action buttons are disabled.
    EXPECT_TRUE(rtu().pause_spin->isEnabled());
    // Released and waited for, so the thread has ended before the fixture destroys the window.
    release.set();
    ASSERT_TRUE(app->tcp_sequence_thread->wait_for(5.0));
}

}  // namespace
}  // namespace velmora::test
