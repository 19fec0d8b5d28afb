#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QProgressBar;

namespace velmora {

class BoundText;

// The parts that the RTU and TCP tabs build alike.

// The "Estado" panel: the current output, confirmed commands, cycles and errors on one row
// and the progress bar under them. Object names are `prefix` + "current_var", ...,
// `prefix` + "progress".
struct RunStatusPanel {
    QGroupBox* box;
    QProgressBar* progress;
};
struct RunStatusVars {
    BoundText& current;
    BoundText& requests;
    BoundText& cycles;
    BoundText& errors;
};
RunStatusPanel run_status_panel(const QString& object_name, const QString& prefix, RunStatusVars vars,
                                int current_chars);

// The tab's status line (look "Status") bound to `var`.
QLabel* status_line(BoundText& var, const QString& object_name);

}  // namespace velmora
