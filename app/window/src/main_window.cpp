// SPDX-License-Identifier: MIT
#include "window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "window/progress_area.h"
#include "window/thumbnail_loader.h"
#include "workflows/drive_sign_in.h"
#include "workflows/paths.h"
#include "workflows/photo_drop.h"
#include "workflows/share_folder.h"

namespace parvelo {

namespace {

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The share table's icons fit its rows.
constexpr int SHARE_ICON_SIDE = 40;

// "Bilder (*.jpg *.jpeg …)": the file dialog offers the extensions that the photo list takes.
QString photo_filter() {
    QString patterns;
    for (const std::string& ext : SUPPORTED) {
        patterns += QLatin1String(patterns.isEmpty() ? "*" : " *") + qs(ext);
    }
    return QStringLiteral("Bilder (") + patterns + QLatin1Char(')');
}

}  // namespace

Main::Busy::Busy(Main& m) : m_(m) {
    if (m_.busy_depth_++ > 0) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_.cancel_requested_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_.btn_choose_onedrive, m_.btn_pick, m_.list, m_.cmb_rights, m_.cmb_expiry,
             m_.customer, m_.btn_create, m_.table, m_.btn_reload, m_.btn_delete}) {
        controls_.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
}

Main::Busy::~Busy() {
    if (--m_.busy_depth_ > 0) {
        return;
    }
    for (const auto& [w, enabled] : controls_) {
        w->setEnabled(enabled);
    }
    m_.progress->end();
    m_.cancel_requested_ = false;
    QApplication::restoreOverrideCursor();
    if (m_.close_when_idle_) {
        QMetaObject::invokeMethod(&m_, &QWidget::close, Qt::QueuedConnection);
    }
}

void Main::StepProgress::count(std::size_t done, std::size_t total) {
    m_.progress->count(done, total);
    m_.tick();
}

void Main::StepProgress::tick() {
    m_.tick();
}

void Main::tick() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    progress->refresh(services_.now());
    if (cancel_requested_) {
        cancel_requested_ = false;  // one cancel ends one step
        throw Cancelled{};
    }
}

void Main::request_cancel() {
    if (busy_depth_ > 0) {
        cancel_requested_ = true;
    }
}

void Main::_sleep(std::chrono::milliseconds d) {
    constexpr std::chrono::milliseconds slice(100);
    tick();
    for (auto left = d; left > std::chrono::milliseconds(0); left -= slice) {
        services_.sleep(std::min(left, slice));
        tick();
    }
}

void Main::_begin_cloud_wait() {
    progress->begin_wait(
        QStringLiteral("Warte auf Cloud-Sync … %1"), services_.now(),
        std::chrono::milliseconds(static_cast<long long>(graph::SYNC_TIMEOUT_SECONDS * 1000)),
        ProgressArea::Elapsed::seconds, true);
}

graph::WaitClock Main::wait_clock() {
    return {services_.now, [this](std::chrono::milliseconds d) { _sleep(d); }, [this] { tick(); }};
}

void Main::closeEvent(QCloseEvent* event) {
    if (busy_depth_ == 0) {
        event->accept();
        return;
    }
    // The step ends at its next safe point; the window closes once the handler has returned.
    close_when_idle_ = true;
    request_cancel();
    event->ignore();
}

void Main::guarded(const char* action, const std::function<void()>& handler) noexcept {
    if (handler_running_) {
        return;
    }
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(handler_running_);
    std::string problem;  // empty when the user cancelled
    try {
        handler();
        return;
    } catch (const Cancelled&) {
        problem.clear();
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "unbekannter Fehler";
    }
    try {
        log(problem.empty() ? std::string("Abgebrochen.")
                            : std::string("Fehler bei „") + action + "“: " + problem);
    } catch (...) {
        // Nothing more can be said; the window goes on.
    }
}

Main::Main(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Parvelo"));
    resize(1200, 640);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(build_new_share_tab(), QStringLiteral("Neu teilen"));
    tabs->addTab(build_shares_tab(), QStringLiteral("Freigaben"));
    progress = new ProgressArea;
    connect(progress->cancel, &QPushButton::clicked, this, [this] { request_cancel(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (progress->cancel->isEnabled()) {
            request_cancel();
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(progress);
    share_thumbnails = std::make_unique<ThumbnailLoader>(*table->model(), SHARE_ICON_SIDE, QIcon());

    _first_run_setup();
    _take_root();
}

void Main::start() {
    guarded("Programmstart", [this] {
        // Without a usable history there is nothing to clean up or list.
        if (_open_history()) {
            _name_unrecorded_folders();
            load_shares();
        }
        remove_share_area_leftovers(base_share, [this](const std::string& line) { log(line); });
    });
}

void Main::_name_unrecorded_folders() {
    std::vector<std::string> recorded;
    try {
        for (const auto& rec : history_.records()) {
            recorded.push_back(rec.path);
        }
    } catch (const std::exception&) {
        return;  // without the records nothing is known; the share list says why
    }
    const auto names = unrecorded_share_folders(onedrive, recorded);
    if (!names.empty()) {
        log(unrecorded_share_folders_line(names));
    }
}

bool Main::_open_history() {
    return history_.open([this](const std::string& line) { log(line); });
}

Main::~Main() = default;

QWidget* Main::build_new_share_tab() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);

    // The label gets its text, and the chooser its visibility, from _apply_root.
    auto* root_row = new QHBoxLayout;
    lbl_onedrive = new QLabel;
    btn_choose_onedrive = new QPushButton(QStringLiteral("OneDrive-Ordner wählen …"));
    btn_choose_onedrive->hide();
    connect(btn_choose_onedrive, &QPushButton::clicked, this,
            [this] { guarded("OneDrive-Ordner wählen", [this] { choose_onedrive_folder(); }); });
    root_row->addWidget(lbl_onedrive);
    root_row->addWidget(btn_choose_onedrive);
    root_row->addStretch();
    v->addLayout(root_row);

    btn_pick = new QPushButton(QStringLiteral("Fotos aus OneDrive wählen"));
    connect(btn_pick, &QPushButton::clicked, this,
            [this] { guarded("Fotos aus OneDrive wählen", [this] { pick_files(); }); });
    v->addWidget(btn_pick);

    list = new PhotoList;
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAccessibleName(QStringLiteral("Gewählte Fotos"));
    // Photos are dropped where they could be picked.
    list->accepts_drops = [this] { return btn_pick->isEnabled(); };
    list->dropped = [this](const std::vector<std::filesystem::path>& dropped) {
        guarded("Fotos ablegen", [&] { add_dropped_photos(dropped); });
    };
    // The thumbnails want the room more than the log does.
    v->addWidget(list, 3);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Rechte:")));
    cmb_rights = new QComboBox;
    cmb_rights->addItems({QStringLiteral("Nur lesen"), QStringLiteral("Bearbeiten")});
    cmb_rights->setAccessibleName(QStringLiteral("Rechte"));
    row->addWidget(cmb_rights);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("Ablauf:")));
    cmb_expiry = new QComboBox;
    cmb_expiry->addItems(
        {QStringLiteral("Kein"), QStringLiteral("7 Tage"), QStringLiteral("30 Tage")});
    cmb_expiry->setAccessibleName(QStringLiteral("Ablauf"));
    row->addWidget(cmb_expiry);
    row->addStretch();
    v->addLayout(row);

    customer = new QLineEdit;
    customer->setPlaceholderText(QStringLiteral("Kunde / Projekt"));
    v->addWidget(customer);

    btn_create = new QPushButton(QStringLiteral("Ordner erzeugen + Link erstellen"));
    connect(btn_create, &QPushButton::clicked, this, [this] {
        guarded("Ordner erzeugen + Link erstellen", [this] { create_and_share(); });
    });
    v->addWidget(btn_create);

    out = new QPlainTextEdit;
    out->setReadOnly(true);
    out->setAccessibleName(QStringLiteral("Aktivitätsprotokoll"));
    v->addWidget(out, 1);
    return tab;
}

QWidget* Main::build_shares_tab() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);

    table = new QTableWidget(0, 7);
    table->setHorizontalHeaderLabels({QStringLiteral("Ausw."), QStringLiteral("ID"),
                                      QStringLiteral("Pfad"), QStringLiteral("Link"),
                                      QStringLiteral("Typ"), QStringLiteral("Scope"),
                                      QStringLiteral("Aktionen")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 60);
    // Wide enough for a share's folder name and its link; the buttons take the rest.
    table->setColumnWidth(1, 50);
    table->setColumnWidth(2, 330);
    table->setColumnWidth(3, 250);
    table->setColumnWidth(4, 60);
    table->setColumnWidth(5, 90);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(SHARE_ICON_SIDE + 6);
    table->setIconSize(QSize(SHARE_ICON_SIDE, SHARE_ICON_SIDE));
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setAccessibleName(QStringLiteral("Freigaben"));
    connect(table, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        guarded("Link kopieren", [this, pos] { open_context_menu(pos); });
    });
    v->addWidget(table);

    auto* row = new QHBoxLayout;
    btn_reload = new QPushButton(QStringLiteral("Liste aktualisieren"));
    connect(btn_reload, &QPushButton::clicked, this,
            [this] { guarded("Liste aktualisieren", [this] { load_shares(); }); });
    btn_delete = new QPushButton(QStringLiteral("Ausgewählte löschen"));
    connect(btn_delete, &QPushButton::clicked, this,
            [this] { guarded("Ausgewählte löschen", [this] { delete_selected(); }); });
    row->addWidget(btn_reload);
    row->addWidget(btn_delete);
    row->addStretch();
    v->addLayout(row);
    return tab;
}

void Main::log(const std::string& msg) {
    out->appendPlainText(qs(msg));
    out->ensureCursorVisible();
    if (busy_depth_ > 0) {
        // A handler is working: show the line now, not when the handler returns.
        pump_pending_events();
    }
}

std::string Main::_to_rel(const std::filesystem::path& local_path) const {
    return to_rel(onedrive, local_path);
}

std::filesystem::path Main::_ensure_rel_under_share(const std::string& rel_path) const {
    return ensure_rel_under_share(onedrive, rel_path);
}

void Main::pick_files() {
    const QStringList chosen = services_.choose_files(
        this, QStringLiteral("Fotos wählen (nur OneDrive)"), qs(to_utf8(onedrive)), photo_filter());
    list->clear_photos();
    std::vector<std::filesystem::path> files;
    for (const QString& f : chosen) {
        files.push_back(from_utf8(f.toStdString()));
    }
    const auto photos = photos_in_root(onedrive, files);
    list->add_photos(photos);
    log(std::to_string(photos.size()) + " Datei(en) gewählt.");
}

void Main::add_dropped_photos(const std::vector<std::filesystem::path>& dropped) {
    const auto photos = dropped_photos(onedrive, dropped, list->photos());
    list->add_photos(photos);
    log(std::to_string(photos.size()) + " Datei(en) gewählt.");
}

std::unique_ptr<graph::Drive> Main::_sign_in() {
    DriveSignIn how;
    how.store = services_.token_store.get();
    how.open_browser = services_.open_browser;
    how.while_waiting = [this] { tick(); };
    how.notice = [this](const std::string& line, std::chrono::milliseconds limit) {
        log(line);
        progress->begin_wait(QStringLiteral("Warte auf Anmeldung im Browser … %1"), services_.now(),
                             limit, ProgressArea::Elapsed::minutes, true);
    };
    how.clock = wait_clock();
    return sign_in_to_drive(how);
}

mail::Services Main::mail_services() {
    return mail::Services{*services_.urls, *services_.mail_automation, *services_.launcher};
}

}  // namespace parvelo
