/*
 * Builds the status panel and status line that the tabs share; each value label is bound to the
 * caller's BoundText, so later set() calls show up with no further wiring.
 */
#include "ui/tab_blocks.hpp"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include "rtu/frames.hpp"
#include "widgets/bindings.hpp"
#include "widgets/bound_text.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

// The counts get eight characters each and only the current-output width comes from the caller;
// the progress bar under them spans all eight columns.
RunStatusPanel run_status_panel(const QString& object_name, const QString& prefix, RunStatusVars vars,
                                int current_chars) {
    QGroupBox* box = panel("Estado", object_name);
    auto* grid = static_cast<QGridLayout*>(box->layout());
    place(grid, label("Salida actual:"), 0, 0, 1, 1, Qt::AlignLeft);
    place(grid, value_label(vars.current, prefix + "current_var", current_chars), 0, 1, 1, 1, Qt::AlignLeft,
          space_x(8, 16));
    place(grid, label("Comandos correctos:"), 0, 2, 1, 1, Qt::AlignLeft);
    place(grid, value_label(vars.requests, prefix + "requests_var", 8), 0, 3, 1, 1, Qt::AlignLeft, space_x(6, 14));
    place(grid, label("Ciclos:"), 0, 4, 1, 1, Qt::AlignLeft);
    place(grid, value_label(vars.cycles, prefix + "cycles_var", 8), 0, 5, 1, 1, Qt::AlignLeft, space_x(6, 14));
    place(grid, label("Errores:"), 0, 6, 1, 1, Qt::AlignLeft);
    place(grid, value_label(vars.errors, prefix + "errors_var", 8), 0, 7, 1, 1, Qt::AlignLeft, space_x(6, 0));
    auto* progress = new QProgressBar;
    progress->setObjectName(prefix + "progress");
    progress->setOrientation(Qt::Horizontal);
    progress->setTextVisible(false);
    progress->setMinimumWidth(780);
    // The range starts at 0..RELAY_COUNT; a tab may change the maximum later, as TcpTab does on
    // each relay event.
    progress->setRange(0, RELAY_COUNT);
    progress->setValue(0);
    place(grid, progress, 1, 0, 1, 8, {}, space(0, 7, 0, 0));
    return {box, progress};
}

QLabel* status_line(BoundText& var, const QString& object_name) {
    QLabel* status = label(QString(), "Status");
    status->setObjectName(object_name);
    bind_label(status, var);
    return status;
}

}  // namespace velmora
