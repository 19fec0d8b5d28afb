/*
 * Builds the main window and connects job threads to it through an event queue that a single-shot
 * timer pump drains on the UI thread. Job threads post events into `events`; each pump run takes
 * what is queued, drops events that a later one in the same batch makes redundant, and sends each
 * remaining event to the application's own handlers or to the RTU, TCP, scan or results object.
 * Log lines produced during a run are collected and written to each pane in one edit, and new
 * traffic frames reach the traffic page once per run. A close request only sets the stop signals
 * and locks the controls. The pump closes the serial port and the window once no job thread runs,
 * and it is not restarted after that.
 */
#include "app/modbus_relay_app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTime>
#include <QWheelEvent>
#include <cmath>
#include <deque>
#include <iterator>
#include <set>

#include "app/brand_images.hpp"
#include "app/constants.hpp"
#include "app/dialogs.hpp"
#include "app/service_results.hpp"
#include "app/window_fit.hpp"
#include "jobs/rtu_jobs.hpp"
#include "jobs/scan_jobs.hpp"
#include "jobs/scan_validation.hpp"
#include "rtu/capturing_serial_port.hpp"
#include "rtu/serial_port.hpp"
#include "tcp/modbus_tcp_client.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/results_page.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/scan_page.hpp"
#include "ui/tcp_tab.hpp"
#include "ui/traffic_page.hpp"
#include "widgets/content_scroll_area.hpp"
#include "widgets/log_pane.hpp"
#include "widgets/style_sheet.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// Events whose whole reaction is to set fields: the key names those fields (the kind, and the
// card for a mask), following each kind's coalescing rule. A mask for a card outside the table
// sets nothing and so cannot stand in for an earlier one.
std::optional<int> coalesce_key(const Event& event) {
    // Keys fall into two disjoint ranges: the kind's number for by-kind events, and
    // EVENT_KIND_COUNT plus the card index for by-card events. For example, a mask for card 3 gets
    // key EVENT_KIND_COUNT + 3, so it can never collide with a kind key.
    return event.visit([](const auto& e) -> std::optional<int> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (E::coalesce == Coalesce::by_kind) {
            return static_cast<int>(E::kind);
        } else if constexpr (E::coalesce == Coalesce::by_card) {
            // An event with no key is never marked superseded and never marks another event, so it
            // is still applied.
            if (e.card_index < 0 || e.card_index >= CARD_COUNT) return std::nullopt;
            return static_cast<int>(EVENT_KIND_COUNT) + e.card_index;
        } else {
            return std::nullopt;
        }
    });
}

// True for an event that only sets fields which a later event of the batch sets again: the
// window ends the batch in the same state without it. Events that log, count a cycle, end a
// job or carry a manual result always stay.
std::vector<bool> superseded_in_batch(const std::deque<Event>& batch) {
    // Example: for the batch [X1, M2, X3], where X1 and X3 have the same kind and M2 is a mask for
    // card 2, the backward walk keeps X3, keeps M2 and marks X1. The remaining events keep their
    // original order.
    std::vector<bool> superseded(batch.size(), false);
    // Sized to cover both key ranges that coalesce_key returns.
    std::vector<bool> set_later(EVENT_KIND_COUNT + CARD_COUNT, false);
    // Counts down with an unsigned index: the test runs before the decrement, so the loop ends
    // after index 0 without wrapping. An empty batch never enters the loop.
    for (std::size_t i = batch.size(); i-- > 0;) {
        const std::optional<int> key = coalesce_key(batch[i]);
        if (!key) continue;
        // An event is superseded exactly when a later event with the same key has already been
        // seen by the walk.
        superseded[i] = set_later[*key];
        set_later[*key] = true;
    }
    return superseded;
}

}  // namespace

ModbusRelayApp::ModbusRelayApp(QWidget* root_window, SerialFacility& facility, Dialogs& dialogs, AppHooks hooks)
    : root(root_window), facility_(facility), dialogs_(dialogs), hooks_(std::move(hooks)) {
    root->setObjectName("root_window");
    root->setWindowTitle(QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION)));
    root->setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    root->setAttribute(Qt::WA_StyledBackground, true);
    // The style is set before any widget is built, so the root style sheet cascades to every child
    // as it is created.
    _configure_style();
    logo_image.reset();
    app_icon_image.reset();
    _load_brand_assets();

    // The shared port and the jobs open ports through this wrapper, so their frames land in
    // traffic_log. The RTU tab is given the raw facility.
    capturing_facility_ = std::make_unique<CapturingSerialFacility>(facility_, traffic_log);
    // Every TCP client a job makes records its connection's traffic.
    if (hooks_.tcp_client_factory) {
        // Only a factory that is set gets wrapped; an empty one stays empty. The wrapper captures
        // `this`, so clients record into this object's traffic_log. A null client is returned
        // unchanged.
        hooks_.tcp_client_factory = [make = std::move(hooks_.tcp_client_factory),
                                     this](const TcpConnectionSettings& settings) {
            std::unique_ptr<ModbusTcpClient> client = make(settings);
            if (client) client->set_traffic(traffic_log);
            return client;
        };
    }
    // The shared port takes the capturing facility, posts into the same queue the pump drains, and
    // uses the sleep from the hooks.
    shared = std::make_unique<SharedSerialPort>(*capturing_facility_, events, hooks_.serial_sleep);
    rtu_ = std::make_unique<RtuTab>(facility_);
    tcp_ = std::make_unique<TcpTab>();
    diagnostics_ = std::make_unique<DiagnosticsTab>();
    // Needs the RTU and TCP tabs, so it has to be created after them.
    results_ = std::make_unique<ServiceResults>(*rtu_, *tcp_, dialogs_);
    scan_ = std::make_unique<ScanPage>();

    // The buttons and log panes only exist once the UI is built, so wiring the buttons and
    // creating the log batches both come after this call.
    _build_ui();
    connect_buttons();
    log_batch_ = std::make_unique<LogBatch>(rtu_->log);
    tcp_log_batch_ = std::make_unique<LogBatch>(tcp_->tcp_log);
    // Routing each tab's log through the application means an entry written while events are being
    // applied goes to the batch rather than straight to the pane.
    rtu_->set_log_appender([this](const QString& text) { _append_log(text); });
    tcp_->set_log_appender([this](const QString& text) { _append_tcp_log(text); });
    // Runs after the UI is built, so the size hint includes every tab's content.
    _fit_window_to_screen();
    refresh_ports();

    // Being single-shot, the timer is restarted at the end of each run. Runs therefore never
    // overlap, and the gap is measured from the end of the previous run.
    pump_timer_.setSingleShot(true);
    connect(&pump_timer_, &QTimer::timeout, this, &ModbusRelayApp::_process_events);
    pump_timer_.start(EVENT_PUMP_PERIOD_MS);
    // Lets eventFilter intercept the window's close request.
    root->installEventFilter(this);
}

ModbusRelayApp::~ModbusRelayApp() {
    // The timer is stopped first so that no pump run touches members while the object is being
    // destroyed.
    pump_timer_.stop();
    // The window goes only once no job runs; this wait matters only when the object is
    // destroyed without a close request (tests), and keeps the jobs' references valid.
    stop_event.set();
    tcp_stop_event.set();
    scan_stop_event.set();
    // Threads that were never started are null and are skipped. Each started thread is waited on
    // in turn with a bound of 30.0.
    for (const auto& thread : {sequence_thread, manual_thread, baud_change_thread, tcp_sequence_thread,
                               tcp_manual_thread, scan_thread, rescue_thread}) {
        if (thread) thread->wait_for(30.0);
    }
    // root is a QPointer, so the filter is removed only while the window still exists.
    if (root) root->removeEventFilter(this);
}

void ModbusRelayApp::_configure_style() {
    // When the Fusion style cannot be created, the default style stays.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    root->setStyleSheet(build_style_sheet());
}

void ModbusRelayApp::_load_brand_assets() {
    // The logo is shrunk before being stored. When the icon file cannot be loaded, the shrunk logo
    // serves as the icon. When neither image loads, no icon is set.
    if (auto logo = load_png(resource_path("velmora-logo.png"))) logo_image = shrink_logo(*logo);
    std::optional<QImage> icon = load_png(resource_path("velmora-app-icon.png"));
    if (!icon) icon = logo_image;
    if (icon) {
        app_icon_image = icon;
        const QIcon window_icon(QPixmap::fromImage(*icon));
        root->setWindowIcon(window_icon);
        QApplication::setWindowIcon(window_icon);
    }
}

void ModbusRelayApp::_build_ui() {
    // The grid has three rows: header band at row 0, notebook at row 1, footer at row 2. Only row
    // 1 stretches.
    auto* layout = new QGridLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QFrame;
    header->setObjectName("header_band");
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setStyleSheet(QStringLiteral("QFrame#header_band { background-color: %1; }").arg(COLOR_NAVY));
    auto* hgrid = new QGridLayout(header);
    hgrid->setContentsMargins(20, 12, 20, 12);
    hgrid->setSpacing(0);
    const QString navy_bg = QStringLiteral("background-color: %1;").arg(COLOR_NAVY);
    if (logo_image) {
        auto* logo = new QLabel;
        logo->setObjectName("logo_label");
        logo->setPixmap(QPixmap::fromImage(*logo_image));
        // The 16 px to the logo's right are a style-sheet margin, outside the white ground, so
        // the navy band shows between the logo and the title.
        logo->setStyleSheet(
            QStringLiteral("QLabel { background-color: %1; border: none; margin-right: 16px; }").arg(COLOR_CARD));
        // The fixed width adds the 16 px style-sheet margin to the image width, so the margin does
        // not cut into the image.
        logo->setFixedSize(logo_image->width() + 16, logo_image->height());
        // Spans both header rows, so it sits beside both the title and the subtitle.
        hgrid->addWidget(logo, 0, 0, 2, 1, Qt::AlignCenter);
    }
    auto* title = new QLabel(QString::fromUtf8(APP_NAME));
    title->setObjectName("header_title");
    title->setStyleSheet(QStringLiteral("QLabel { %1 color: %4; font-family: \"%2\", \"%3\"; font-weight: 600; "
                                        "font-size: 19pt; }")
                             .arg(navy_bg, FONT_UI_SEMIBOLD, FONT_UI, COLOR_WHITE));
    hgrid->addWidget(title, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    auto* subtitle = new QLabel("Diagnostico y control profesional de tarjetas RTU y TCP");
    subtitle->setObjectName("header_subtitle");
    subtitle->setStyleSheet(QStringLiteral("QLabel { %1 color: %3; font-family: \"%2\"; font-size: 10pt; }")
                                .arg(navy_bg, FONT_UI, COLOR_HEADER_SUBTITLE));
    hgrid->addWidget(subtitle, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    auto* version = new QLabel(QStringLiteral("v%1").arg(APP_VERSION));
    version->setObjectName("header_version");
    version->setStyleSheet(QStringLiteral("QLabel { %1 color: %4; font-family: \"%2\", \"%3\"; font-weight: 600; "
                                          "font-size: 9pt; margin-left: 30px; }")
                               .arg(navy_bg, FONT_UI_SEMIBOLD, FONT_UI, COLOR_HEADER_VERSION));
    // Also spans both rows. Because column 1 stretches, the version label is pushed to the right
    // edge.
    hgrid->addWidget(version, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    hgrid->setColumnStretch(1, 1);
    layout->addWidget(header, 0, 0);

    notebook = new QTabWidget;
    notebook->setObjectName("notebook");
    notebook->setDocumentMode(false);
    auto* rtu_page = themed_frame();
    rtu_page->setObjectName("rtu_page");
    auto* tcp_page = themed_frame();
    tcp_page->setObjectName("tcp_page");
    notebook->addTab(rtu_page, "Modbus RTU");
    notebook->addTab(tcp_page, "Modbus TCP");
    auto* diagnostics_page = themed_frame();
    diagnostics_page->setObjectName("diagnostics_page");
    notebook->addTab(diagnostics_page, "Diagnostico");
    // The diagnostics page hosts three sub-pages after its own content: results, traffic and card
    // search.
    diagnostics_->_build_diagnostics_ui(diagnostics_page);
    diagnostics_->add_page(results_->build_page(nullptr), "Resultados");
    // The window owns this page; the traffic_page QPointer lets the pump notice when it has been
    // destroyed.
    traffic_page = new TrafficPage(traffic_log);
    diagnostics_->add_page(traffic_page, "Trafico");
    diagnostics_->add_page(scan_->_build_scan_ui(), "Buscar tarjetas");
    // The scroll areas are created before the tabs build into them, so each tab's widgets end up
    // inside the scrolled content.
    QWidget* rtu_content = _create_scrollable_tab(rtu_page);
    QWidget* tcp_content = _create_scrollable_tab(tcp_page);
    rtu_->_build_rtu_ui(rtu_content);
    tcp_->_build_tcp_ui(tcp_content);
    // The automatic probe time-out follows the bus rate chosen on the RTU tab.
    scan_->_update_auto_timeout(rtu_->baud_var.value());
    connect(&rtu_->baud_var, &BoundText::changed, scan_.get(), &ScanPage::_update_auto_timeout);
    notebook->setCurrentIndex(0);
    place(layout, notebook, 1, 0, 1, 1, {}, space(18, 16, 18, 8));

    auto* footer =
        new QLabel(QString::fromUtf8("Velmora Electronics  ·  Herramienta de servicio para equipos autorizados"));
    footer->setObjectName("footer");
    footer->setProperty("style", "Footer");
    place(layout, footer, 2, 0, 1, 1, Qt::AlignRight, space(20, 0, 20, 10));
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);
}

// Returns the frame that the caller fills. The scroll area's position in tab_scrolls_ is stored as
// the "tab_scroll" property, which eventFilter uses to find the bar to move. The RTU tab, created
// first, gets 0 and the TCP tab gets 1.
QWidget* ModbusRelayApp::_create_scrollable_tab(QWidget* parent) {
    QGridLayout* page = grid_of(parent);
    page->setRowStretch(0, 1);
    page->setColumnStretch(0, 1);
    auto* scroll = new ContentScrollArea;
    scroll->setObjectName(parent->objectName() + "_canvas");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The content spans the visible width and is never made narrower than it asks for.
    scroll->setWidgetResizable(true);
    auto* content = themed_frame();
    content->setObjectName(parent->objectName() + "_content");
    grid_of(content)->setRowStretch(1, 1);
    grid_of(content)->setColumnStretch(1, 1);
    scroll->setWidget(content);
    page->addWidget(scroll, 0, 0);
    const int index = static_cast<int>(tab_scrolls_.size());
    tab_scrolls_.push_back(scroll);
    // Both the viewport and the content carry the property and the filter, so the wheel is caught
    // whether the pointer is over the content or over the viewport around it.
    for (QWidget* target : {scroll->viewport(), content}) {
        target->setProperty("tab_scroll", index);
        target->installEventFilter(this);
    }
    return content;
}

void ModbusRelayApp::_fit_window_to_screen() {
    // The layout is activated first so the size hint is computed from the finished widget tree.
    if (QLayout* layout = root->layout()) layout->activate();
    const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    // With no screen to measure against, the window keeps its current size and position.
    if (!screen) return;
    const WindowPlacement placement = fit_window(root->sizeHint(), screen->geometry().size());
    root->resize(placement.width, placement.height);
    root->move(placement.x, placement.y);
    // The maximised flag is added to the current window state rather than replacing it.
    if (placement.maximise) root->setWindowState(root->windowState() | Qt::WindowMaximized);
}

void ModbusRelayApp::refresh_ports() { rtu_->refresh_ports(); }

void ModbusRelayApp::schedule_dependency_warning() {
    if (facility_.available()) return;
    // The 100 ms delay lets the window appear and the event loop start before the dialog. With
    // `this` as the context object, the call is dropped if the application object is destroyed
    // first.
    QTimer::singleShot(100, this, [this] {
        dialogs_.warning("Dependencia necesaria", QString::fromUtf8(SERIAL_MISSING_LEAD) + "\n\n" +
                                                      QString::fromStdString(serial_facility_missing_dialog().text));
    });
}

void ModbusRelayApp::connect_buttons() {
    RtuTab* r = rtu_.get();
    TcpTab* t = tcp_.get();
    connect(r->refresh_button, &QPushButton::clicked, this, &ModbusRelayApp::refresh_ports);
    connect(r->change_baud_button, &QPushButton::clicked, this, &ModbusRelayApp::start_baud_change);
    connect(r->play_button, &QPushButton::clicked, this, &ModbusRelayApp::start_sequence);
    connect(r->stop_button, &QPushButton::clicked, this, &ModbusRelayApp::stop_sequence);
    connect(r, &RtuTab::relay_button_clicked, this, &ModbusRelayApp::toggle_manual_relay);
    connect(r, &RtuTab::all_off_button_clicked, this, &ModbusRelayApp::manual_all_off);
    connect(t->tcp_play_button, &QPushButton::clicked, this, &ModbusRelayApp::start_tcp_sequence);
    connect(t->tcp_stop_button, &QPushButton::clicked, this, &ModbusRelayApp::stop_tcp_sequence);
    connect(t->tcp_read_button, &QPushButton::clicked, this, &ModbusRelayApp::read_tcp_status);
    connect(t->tcp_all_off_button, &QPushButton::clicked, this, &ModbusRelayApp::tcp_manual_all_off);
    connect(t, &TcpTab::relay_button_clicked, this, &ModbusRelayApp::toggle_tcp_manual_relay);
    ScanPage* p = scan_.get();
    connect(p->scan_button, &QPushButton::clicked, this, &ModbusRelayApp::start_scan);
    connect(p->scan_stop_button, &QPushButton::clicked, this, &ModbusRelayApp::stop_scan);
    connect(p->scan_add_button, &QPushButton::clicked, this, &ModbusRelayApp::add_found_to_bus);
    connect(p->scan_rescue_button, &QPushButton::clicked, this, &ModbusRelayApp::start_rescue);
}

bool ModbusRelayApp::eventFilter(QObject* watched, QEvent* event) {
    // Until closing_check allows it, a close request is ignored and only starts the stop sequence.
    // Once window_may_close_ is set, the close goes through.
    if (watched == root && event->type() == QEvent::Close && !window_may_close_) {
        event->ignore();
        _on_close();
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        const QVariant index = watched->property("tab_scroll");
        // Only widgets registered by _create_scrollable_tab carry the property. For those, the
        // result of scroll_one_unit decides whether the wheel event is consumed.
        if (index.isValid()) {
            return scroll_one_unit(tab_scrolls_.at(index.toInt())->verticalScrollBar(),
                                   static_cast<QWheelEvent*>(event));
        }
    }
    return QObject::eventFilter(watched, event);
}

// The finished handlers call this again while closing, because their own control resets run first
// and would otherwise undo the locking.
void ModbusRelayApp::disable_for_closing() {
    rtu_->play_button->setEnabled(false);
    rtu_->stop_button->setEnabled(false);
    rtu_->_set_manual_controls(false);
    tcp_->tcp_play_button->setEnabled(false);
    tcp_->tcp_stop_button->setEnabled(false);
    tcp_->_set_tcp_manual_controls(false);
    // The scan stop button is disabled after this call, so the call cannot leave it enabled.
    scan_->_set_scan_controls(true);
    scan_->scan_stop_button->setEnabled(false);
}

void ModbusRelayApp::_on_close() {
    // The window is not closed here. The pump sees `closing` and closes the window once every job
    // thread has ended.
    closing = true;
    stop_event.set();
    tcp_stop_event.set();
    // A search ends after the probe under way; the window waits for it like for any job.
    scan_stop_event.set();
    rtu_->status_var.set("Cerrando...");
    tcp_->tcp_status_var.set("Cerrando...");
    disable_for_closing();
}

bool ModbusRelayApp::any_job_running() const {
    return is_running(sequence_thread) || is_running(manual_thread) || is_running(baud_change_thread) ||
           is_running(tcp_sequence_thread) || is_running(tcp_manual_thread) || is_running(scan_thread) ||
           is_running(rescue_thread);
}

// ---- Event pump ---------------------------------------------------------------------------

void ModbusRelayApp::_process_events() {
    // The clock is read only when a timing hook is set.
    const double started = hooks_.pump_run_timed ? monotonic_s() : 0.0;
    // Only what is queued now: the jobs can post faster than widgets can be updated (a TCP
    // sequence on loopback posts over 100,000 events a second), and a run that also took the
    // events posted while it runs might never hand the UI thread back. They wait for the next
    // run, 50 ms after this one ends.
    const std::deque<Event> batch = events.take_all();
    // While this flag is set, log entries that event handlers write go into the batches instead of
    // the panes.
    in_pump_run_ = true;
    // Computed over the whole batch before anything is applied, so it can see every later event.
    const std::vector<bool> superseded = superseded_in_batch(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!superseded[i]) apply_event(batch[i]);
    }
    in_pump_run_ = false;
    // Nothing is painted during a run: the entries reach each pane in one edit.
    log_batch_->flush();
    tcp_log_batch_->flush();
    results_->after_pump_run(monotonic_s());
    // The capture's new frames, one insert into the traffic table.
    if (traffic_page) traffic_page->pump();
    if (hooks_.pump_run_timed) hooks_.pump_run_timed(monotonic_s() - started);
    // When closing and no job runs, closing_check closes the window and the timer is not
    // restarted, so the pump stops for good. Otherwise the next run is scheduled.
    if (closing && closing_check()) return;
    pump_timer_.start(EVENT_PUMP_PERIOD_MS);
}

bool ModbusRelayApp::closing_check() {
    // Returning false keeps the pump running, so it checks again after the next period.
    if (any_job_running()) return false;
    {
        // The serial port is closed under serial_lock, the lock that the _locked function expects
        // its caller to hold.
        std::lock_guard<std::mutex> lock(shared->serial_lock);
        shared->_close_serial_locked();
    }
    // Set before close() so that eventFilter lets this close through instead of starting the stop
    // sequence again.
    window_may_close_ = true;
    if (root) {
        // The window is deleted once it closes; root is a QPointer, so it then reads as null.
        root->setAttribute(Qt::WA_DeleteOnClose, true);
        root->close();
    }
    return true;
}

// The finished events return a side to idle and touch the application's own flags, so they
// stay here; every other kind goes to its tab, which must have a reaction for it (a kind
// without one does not compile).
void ModbusRelayApp::apply_event(const Event& event) {
    // Dispatch is chosen at compile time. The finished, card-result and rescue types are tested
    // before the name prefixes, so they are handled here whatever their names start with. Any
    // other kind goes by the prefix of its name to the scan page, the TCP tab or, by default, the
    // RTU tab.
    event.visit([this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::SequenceFinished> || std::is_same_v<E, ev::ManualFinished> ||
                      std::is_same_v<E, ev::BaudChangeFinished> || std::is_same_v<E, ev::TcpSequenceFinished> ||
                      std::is_same_v<E, ev::TcpManualFinished> || std::is_same_v<E, ev::ScanFinished> ||
                      std::is_same_v<E, ev::RescueFinished>) {
            apply_finished(e);
        } else if constexpr (std::is_same_v<E, ev::CardResult> || std::is_same_v<E, ev::TcpCardResult>) {
            results_->apply(e);
        } else if constexpr (std::is_same_v<E, ev::RescueResult> || std::is_same_v<E, ev::RescueError>) {
            apply_rescue(e);
        } else if constexpr (E::name.starts_with("scan_")) {
            scan_->apply_event(e);
        } else if constexpr (E::name.starts_with("tcp_")) {
            tcp_->apply_event(e);
        } else {
            rtu_->apply_event(e);
        }
    });
}

void ModbusRelayApp::apply_finished(const ev::SequenceFinished& e) {
    RtuTab& r = *rtu_;
    // The results are told the sequence ended before the tab's labels and controls are reset.
    results_->sequence_finished();
    sequence_running = false;
    r.current_var.set("Detenido");
    // After a fatal end the status line keeps whatever the job set last; only a normal end
    // overwrites it.
    if (!e.fatal) r.status_var.set("Secuencia detenida; puerto conectado");
    r._set_sequence_controls(false);
    if (closing) disable_for_closing();
}

void ModbusRelayApp::apply_finished(const ev::ManualFinished&) {
    // The manual controls come back only when neither a sequence nor a baud change holds the bus.
    // During closing they are set to disabled.
    if (!sequence_running && !baud_change_running) rtu_->_set_manual_controls(!closing);
}

void ModbusRelayApp::apply_finished(const ev::BaudChangeFinished&) {
    baud_change_running = false;
    rtu_->_set_baud_change_controls(false);
    if (closing) disable_for_closing();
}

void ModbusRelayApp::apply_finished(const ev::TcpSequenceFinished& e) {
    TcpTab& t = *tcp_;
    results_->tcp_sequence_finished();
    tcp_sequence_running = false;
    t.tcp_current_var.set("Detenido");
    // As with the RTU sequence, a fatal end keeps the status the job set.
    if (!e.fatal) t.tcp_status_var.set("Secuencia detenida; comprobaciones finalizadas");
    t._set_tcp_sequence_controls(false);
    if (closing) disable_for_closing();
}

void ModbusRelayApp::apply_finished(const ev::TcpManualFinished&) {
    // The manual controls are re-enabled only when no TCP sequence runs, and stay disabled while
    // closing.
    if (!tcp_sequence_running) tcp_->_set_tcp_manual_controls(!closing);
}

void ModbusRelayApp::apply_finished(const ev::ScanFinished&) {
    scan_running = false;
    scan_->_set_scan_controls(false);
    if (closing) disable_for_closing();
}

void ModbusRelayApp::apply_finished(const ev::RescueFinished&) {
    rescue_running = false;
    scan_->_set_scan_controls(false);
    if (closing) disable_for_closing();
}

// The rescue's outcome also opens a dialog; it opens after the pump run, once its log lines
// are in the pane.
void ModbusRelayApp::rescue_dialog_later(bool warning, const QString& message) {
    // A zero-delay single shot runs after the current pump run has returned to the event loop, so
    // the log batches have already been flushed. The message is captured by value.
    QTimer::singleShot(0, this, [this, warning, message] {
        if (warning)
            dialogs_.warning("Mover al baud del bus", message);
        else
            dialogs_.info("Mover al baud del bus", message);
    });
}

void ModbusRelayApp::apply_rescue(const ev::RescueResult& result) {
    ScanPage& p = *scan_;
    const QString message = q(rescue_result_text(result));
    // Each card that answered is marked as on the bus at the result's baud rate.
    for (int id : result.answering) p._mark_on_bus(id, result.baud_rate);
    p.scan_status_var.set(message);
    // A warning appears when any card stayed silent; otherwise an information dialog is shown.
    rescue_dialog_later(!result.silent.empty(), message);
}

void ModbusRelayApp::apply_rescue(const ev::RescueError& error) {
    // An error always leads to a warning dialog.
    const QString message = QStringLiteral("Mover al baud del bus no confirmado: %1").arg(q(error.text));
    scan_->scan_status_var.set(message);
    rescue_dialog_later(true, message);
}

void ModbusRelayApp::_append_log(const QString& text) {
    // The time is taken when the entry is logged, not when a batch is flushed, so batched entries
    // keep their own times.
    const QString timestamp = QTime::currentTime().toString("HH:mm:ss");
    if (in_pump_run_) {
        log_batch_->append(text, timestamp);
    } else {
        append_log_entry(rtu_->log, text, timestamp);
    }
}

void ModbusRelayApp::_append_tcp_log(const QString& text) {
    const QString timestamp = QTime::currentTime().toString("HH:mm:ss");
    if (in_pump_run_) {
        tcp_log_batch_->append(text, timestamp);
    } else {
        append_log_entry(tcp_->tcp_log, text, timestamp);
    }
}

// ---- Validation ---------------------------------------------------------------------------

void ModbusRelayApp::show_invalid(const DialogText& dialog) { dialogs_.error(q(dialog.title), q(dialog.text)); }

std::optional<std::string> ModbusRelayApp::_selected_port() {
    // Without serial support the port field is not read; the validator is told the facility is
    // missing, and its result, usually an error dialog, is passed through checked.
    if (!facility_.available()) return checked(validate_port(false, ""));
    return checked(validate_port(true, rtu_->port_var.text()));
}

std::optional<int> ModbusRelayApp::_selected_baud_rate() { return checked(validate_baud_rate(rtu_->baud_var.text())); }

std::optional<int> ModbusRelayApp::_selected_target_baud_rate() {
    return checked(validate_target_baud_rate(rtu_->target_baud_var.text()));
}

std::optional<int> ModbusRelayApp::_card_id(int card_index) {
    return checked(validate_card_id(card_index, rtu_->card_id_vars.at(card_index).text()));
}

std::optional<std::vector<CardConfig>> ModbusRelayApp::_baud_change_cards() {
    // Gathers the enabled flag and ID text for each card in index order 0 to CARD_COUNT - 1, so
    // the two lists line up for select_cards.
    std::vector<bool> enabled;
    std::vector<std::string> ids;
    for (int i = 0; i < CARD_COUNT; ++i) {
        enabled.push_back(rtu_->card_enabled_vars[i].value());
        ids.push_back(rtu_->card_id_vars[i].text());
    }
    return checked(select_cards(enabled, ids, SelectionPurpose::BaudChange));
}

std::optional<SequenceSettings> ModbusRelayApp::_sequence_settings() {
    // Collects the raw texts and flags of the RTU tab. The validator either turns them into
    // settings or returns the dialog that checked shows.
    RtuFieldTexts fields;
    fields.facility_available = facility_.available();
    fields.port = rtu_->port_var.text();
    fields.baud = rtu_->baud_var.text();
    fields.pause = rtu_->pause_var.text();
    fields.repeat = rtu_->repeat_var.value();
    fields.turn_off = rtu_->turn_off_var.value();
    for (int i = 0; i < CARD_COUNT; ++i) {
        fields.card_enabled.push_back(rtu_->card_enabled_vars[i].value());
        fields.card_ids.push_back(rtu_->card_id_vars[i].text());
    }
    return checked(validate_sequence_settings(fields));
}

namespace {
// Both TCP validators read their fields through this one helper, so they always see the same
// fields.
TcpFieldTexts tcp_fields(TcpTab& t) {
    TcpFieldTexts fields;
    fields.host = t.tcp_host_var.text();
    fields.port = t.tcp_port_var.text();
    fields.unit_id = t.tcp_unit_id_var.text();
    fields.timeout = t.tcp_timeout_var.text();
    fields.pause = t.tcp_pause_var.text();
    fields.repeat = t.tcp_repeat_var.value();
    fields.turn_off = t.tcp_turn_off_var.value();
    return fields;
}
}  // namespace

std::optional<TcpConnectionSettings> ModbusRelayApp::_tcp_connection_settings() {
    return checked(validate_tcp_connection_settings(tcp_fields(*tcp_)));
}

std::optional<TcpSequenceSettings> ModbusRelayApp::_tcp_sequence_settings() {
    return checked(validate_tcp_sequence_settings(tcp_fields(*tcp_)));
}

}  // namespace velmora
