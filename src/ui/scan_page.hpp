#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "common/event.hpp"
#include "widgets/bound_text.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

namespace velmora {

class TextSpinBox;

// The "Buscar tarjetas" page of the Diagnostico tab: its inputs, the search's progress and
// the table of the cards found. The application object wires its buttons to the starters and
// hands it the search's events; the page never reaches the bus itself.
class ScanPage : public QObject {
    Q_OBJECT
public:
    explicit ScanPage(QObject* parent = nullptr);

    BoundText scan_rates_var;
    BoundText scan_first_id_var{QStringLiteral("1")};
    BoundText scan_last_id_var{QStringLiteral("31")};
    BoundText scan_timeout_var{QString()};
    BoundText scan_auto_timeout_var;
    BoundText scan_progress_var{QStringLiteral("Sin busqueda")};
    BoundText scan_status_var{QStringLiteral("Elija las velocidades y los IDs, y pulse Buscar tarjetas.")};

    QWidget* page = nullptr;
    QComboBox* scan_rates_combo = nullptr;
    TextSpinBox* scan_first_id_spin = nullptr;
    TextSpinBox* scan_last_id_spin = nullptr;
    QLineEdit* scan_timeout_entry = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* scan_stop_button = nullptr;
    QProgressBar* scan_progress = nullptr;
    QTableWidget* scan_results_table = nullptr;
    QPushButton* scan_add_button = nullptr;
    QPushButton* scan_rescue_button = nullptr;

    // What the last search found, in the order found, and the bus rate it was made against.
    std::vector<ev::ScanFound> found;
    int found_bus_baud = 0;

    // Builds the page's widgets; the caller adds `page` to the inner notebook.
    QWidget* _build_scan_ui();
    // The automatic time-out beside its field, for the bus rate now chosen on the RTU tab
    // (its text, which may not be a rate) and the chosen velocities.
    void _update_auto_timeout(const QString& bus_baud_text);
    // Running: the inputs and every button but "Detener busqueda" are disabled.
    void _set_scan_controls(bool running);
    // A new search: empty table and bar, against `bus_baud`, `total` probes.
    void _begin_search(int bus_baud, int total);
    // A moved card now answers at the bus rate with its code: its row says so.
    void _mark_on_bus(int slave_id, int bus_baud);
    // The page's own events.
    void apply_event(const ev::ScanStatus& e);
    void apply_event(const ev::ScanFound& card);
    void apply_event(const ev::ScanProgress& p);

private:
    void add_row(const ev::ScanFound& card);
    QString last_bus_text_;
};

}  // namespace velmora
