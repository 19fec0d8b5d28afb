/*
 * Builds the window's one Qt style sheet from a template in which %WORD% markers stand for palette
 * colours, the UI font and a semibold font snippet, then replaces each marker with its value.
 * Selectors pick looks by widget type and by the dynamic properties style and themed, so a widget
 * changes look by setting a property rather than a sheet of its own. The result is a plain string,
 * and applying it is left to the caller.
 */
#include "widgets/style_sheet.hpp"

#include "widgets/palette.hpp"

namespace velmora {

QString build_style_sheet() {
    // Semibold is asked by family and by weight, so a substitute font still looks semibold.
    const QString semibold = QStringLiteral("font-family: \"%1\", \"%2\"; font-weight: 600;")
                                 .arg(QString::fromUtf8(FONT_UI_SEMIBOLD), QString::fromUtf8(FONT_UI));
    // Markers may repeat, as %BG% does on many rules, and replace substitutes every occurrence. A
    // marker added to the template without a matching replace call below stays in the sheet as
    // literal text.
    QString sheet = QStringLiteral(R"(
QWidget { font-family: "%FONT%"; font-size: 9pt; color: %TEXT%; }
QWidget#root_window, QWidget[themed="frame"], QFrame[themed="frame"], QScrollArea, QScrollArea > QWidget,
QTabWidget, QStackedWidget { background-color: %BG%; }
QLabel { background-color: %BG%; color: %TEXT%; }
QLabel[style="Muted"] { color: %MUTED%; }
QGroupBox { background-color: %BG%; border: 1px solid %BORDER%; margin-top: 10px; padding: 8px; padding-top: 14px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0 3px;
  background-color: %BG%; color: %NAVY%; %SEMIBOLD% font-size: 9pt; }
QTabWidget::pane { border: none; background-color: %BG%; margin: 0; }
QTabWidget::tab-bar { left: 0; }
QTabBar::tab { background-color: %TAB%; color: %MUTED%; %SEMIBOLD% font-size: 10pt; padding: 10px 22px; border: none; }
QTabBar::tab:hover { background-color: %TAB_HOVER%; color: %NAVY%; }
QTabBar::tab:selected, QTabBar::tab:selected:hover { background-color: %CARD%; color: %BLUE%; }
QPushButton { padding: 6px 10px; background-color: %BUTTON%; color: %TEXT%; border: none; }
QPushButton:hover { background-color: %BUTTON_HOVER%; }
QPushButton[style="Primary"] { background-color: %BLUE%; color: %WHITE%; %SEMIBOLD% font-size: 9pt; }
QPushButton[style="Primary"]:hover { background-color: %BLUE_HOVER%; }
QPushButton[style="Primary"]:disabled { background-color: %PRIMARY_DISABLED%; color: %PRIMARY_DISABLED_TEXT%; }
QPushButton[style="Danger"] { background-color: %RED%; color: %WHITE%; %SEMIBOLD% font-size: 9pt; }
QPushButton[style="Danger"]:hover { background-color: %RED_HOVER%; }
QPushButton[style="Danger"]:disabled { background-color: %DANGER_DISABLED%; color: %DANGER_DISABLED_TEXT%; }
QLabel[style="Status"] { background-color: %BG%; color: %BLUE%; %SEMIBOLD% font-size: 9pt; }
QLabel[style="Footer"] { background-color: %BG%; color: %MUTED%; font-size: 8pt; }
QProgressBar { border: 1px solid %TROUGH%; background-color: %TROUGH%; max-height: 14px; text-align: center; color: transparent; }
QProgressBar::chunk { background-color: %BLUE%; }
QCheckBox { background-color: %BG%; }
QCheckBox:disabled, QLabel:disabled { color: %PRIMARY_DISABLED%; }
)");
    // Each marker ends with a percent sign, so %BLUE% can never match inside %BLUE_HOVER% and the
    // order of these calls does not change the result. None of the inserted values contains a
    // percent sign, so a substitution cannot create a new marker. Each replace edits sheet in
    // place and returns it, which lets the calls chain.
    sheet.replace("%SEMIBOLD%", semibold)
        .replace("%FONT%", QString::fromUtf8(FONT_UI))
        .replace("%TEXT%", QString::fromUtf8(COLOR_TEXT))
        .replace("%BG%", QString::fromUtf8(COLOR_BG))
        .replace("%MUTED%", QString::fromUtf8(COLOR_MUTED))
        .replace("%BORDER%", QString::fromUtf8(COLOR_BORDER))
        .replace("%NAVY%", QString::fromUtf8(COLOR_NAVY))
        .replace("%CARD%", QString::fromUtf8(COLOR_CARD))
        .replace("%BLUE_HOVER%", QString::fromUtf8(COLOR_BLUE_HOVER))
        .replace("%BLUE%", QString::fromUtf8(COLOR_BLUE))
        .replace("%RED_HOVER%", QString::fromUtf8(COLOR_RED_HOVER))
        .replace("%RED%", QString::fromUtf8(COLOR_RED))
        .replace("%TAB_HOVER%", QString::fromUtf8(COLOR_TAB_HOVER))
        .replace("%TAB%", QString::fromUtf8(COLOR_TAB))
        .replace("%BUTTON_HOVER%", QString::fromUtf8(COLOR_BUTTON_HOVER))
        .replace("%BUTTON%", QString::fromUtf8(COLOR_BUTTON))
        .replace("%WHITE%", QString::fromUtf8(COLOR_WHITE))
        .replace("%PRIMARY_DISABLED_TEXT%", QString::fromUtf8(COLOR_PRIMARY_DISABLED_TEXT))
        .replace("%PRIMARY_DISABLED%", QString::fromUtf8(COLOR_PRIMARY_DISABLED))
        .replace("%DANGER_DISABLED_TEXT%", QString::fromUtf8(COLOR_DANGER_DISABLED_TEXT))
        .replace("%DANGER_DISABLED%", QString::fromUtf8(COLOR_DANGER_DISABLED))
        .replace("%TROUGH%", QString::fromUtf8(COLOR_TROUGH));
    return sheet;
}

}  // namespace velmora
