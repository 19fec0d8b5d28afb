#pragma once

#include <QObject>
#include <QString>

class QTabWidget;
class QWidget;

namespace velmora {

// The "Diagnostico" page: an inner notebook whose pages ("Resultados", "Trafico", "Buscar
// tarjetas") each belong to one diagnostics feature and are added by the application object.
class DiagnosticsTab : public QObject {
    Q_OBJECT
public:
    explicit DiagnosticsTab(QObject* parent = nullptr);

    QTabWidget* diagnostics_notebook = nullptr;

    void _build_diagnostics_ui(QWidget* parent);
    // Adds `page` as the next page of the inner notebook, captioned `caption`.
    void add_page(QWidget* page, const QString& caption);
};

}  // namespace velmora
