#include "ui/diagnostics_tab.hpp"

#include <QLayout>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora {

DiagnosticsTab::DiagnosticsTab(QObject* parent) : QObject(parent) {}

void DiagnosticsTab::_build_diagnostics_ui(QWidget* parent) {
    // The page may come with a layout of its own (a themed frame's grid); the notebook fills it.
    QLayout* layout = parent->layout();
    if (layout == nullptr) layout = new QVBoxLayout(parent);
    layout->setContentsMargins(12, 12, 12, 12);
    diagnostics_notebook = new QTabWidget(parent);
    diagnostics_notebook->setObjectName("diagnostics_notebook");
    diagnostics_notebook->setAccessibleName("Diagnostico");
    layout->addWidget(diagnostics_notebook);
}

void DiagnosticsTab::add_page(QWidget* page, const QString& caption) { diagnostics_notebook->addTab(page, caption); }

}  // namespace velmora
