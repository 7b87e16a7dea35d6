// SPDX-License-Identifier: MIT
#include "window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "window/progress_area.h"
#include "window/step_runner.h"
#include "window/thumbnail_loader.h"
#include "workflows/paths.h"
#include "workflows/photo_drop.h"
#include "workflows/settings_file.h"
#include "workflows/publish.h"
#include "workflows/share_folder.h"

namespace parvelo {

namespace {

// Builds the window with its two tabs and connects buttons, drops and the context menu to handlers
// that run through runner_->guarded. The constructor makes the widgets first, then the runner that
// controls them, and last reads the settings and the OneDrive root; start() then opens the history
// and fills the share list. Handlers share the root in onedrive, the photo list and the progress
// area. They report through log(), which also lets events through while one of them is working.
QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The share table's icons fit its rows.
constexpr int SHARE_ICON_SIDE = 40;

// "Bilder (*.jpg *.jpeg …)": the file dialog offers the extensions that the photo list takes.
QString photo_filter() {
    QString patterns;
    for (const std::string& ext : SUPPORTED) {
        // The first extension gets no leading space: .jpg and then .jpeg give "*.jpg *.jpeg".
        patterns += QLatin1String(patterns.isEmpty() ? "*" : " *") + qs(ext);
    }
    return QStringLiteral("Bilder (") + patterns + QLatin1Char(')');
}

}  // namespace

void Main::_begin_cloud_wait() {
    progress->begin_wait(
        QStringLiteral("Warte auf Cloud-Sync … %1"), services_.now(), CLOUD_SYNC_WAIT,
        ProgressArea::Elapsed::seconds, true);
}

bool Main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table->viewport() && event->type() == QEvent::Resize) {
        _fit_share_columns();
    }
    return QWidget::eventFilter(watched, event);
}

void Main::closeEvent(QCloseEvent* event) {
    if (runner_->close_now()) {
        _end_upload_watch();
        event->accept();
    } else {
        event->ignore();
    }
}

Main::Main(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Parvelo"));
    resize(1200, 640);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(build_new_share_tab(), QStringLiteral("Neu teilen"));
    tabs->addTab(build_shares_tab(), QStringLiteral("Freigaben"));
    runner_ = std::make_unique<StepRunner>(*this, services_.now, services_.sleep,
                                           [this](const std::string& line) { log(line); });
    runner_->set_controls({btn_choose_onedrive, btn_pick, list, cmb_rights, cmb_expiry, customer,
                           btn_create, table, btn_reload, btn_delete});
    runner_->set_step_begins([this] { _end_upload_watch(); });
    progress = &runner_->area();
    progress->setObjectName(QStringLiteral("progress"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(progress);
    share_thumbnails = std::make_unique<ThumbnailLoader>(*table->model(), SHARE_ICON_SIDE, QIcon());

    // Before any other line: whoever reads the log should know it is not Microsoft's service.
    if (const auto local = local_service(read_settings_file("config.json"))) {
        setWindowTitle(qs(local->title));
        log(local->line);
    }
    _first_run_setup();
    _take_root();
}

void Main::start(bool sole) {
    runner_->guarded("Programmstart", [this, sole] {
        // Without a usable history there is nothing to clean up or list.
        if (_open_history()) {
            _name_unrecorded_folders();
            load_shares();
        }
        if (sole) {
            remove_share_area_leftovers(base_share, [this](const std::string& line) { log(line); });
        }
    });
}

void Main::_name_unrecorded_folders() {
    std::vector<std::string> recorded;
    try {
        for (ShareRow& share : history_.rows()) {
            recorded.push_back(std::move(share.path));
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

// Defined here because the unique_ptr members can delete StepRunner and ThumbnailLoader only where
// both are complete types.
Main::~Main() = default;

QWidget* Main::build_new_share_tab() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);

    // The label gets its text, and the chooser its visibility, from _apply_root.
    auto* root_row = new QHBoxLayout;
    lbl_onedrive = new QLabel;
    lbl_onedrive->setObjectName(QStringLiteral("onedrive_label"));
    btn_choose_onedrive = new QPushButton(QStringLiteral("OneDrive-Ordner wählen …"));
    btn_choose_onedrive->setObjectName(QStringLiteral("choose_onedrive"));
    btn_choose_onedrive->hide();
    connect(btn_choose_onedrive, &QPushButton::clicked, this, [this] {
        runner_->guarded("OneDrive-Ordner wählen", [this] { choose_onedrive_folder(); });
    });
    root_row->addWidget(lbl_onedrive);
    root_row->addWidget(btn_choose_onedrive);
    root_row->addStretch();
    v->addLayout(root_row);

    btn_pick = new QPushButton(QStringLiteral("Fotos aus OneDrive wählen"));
    btn_pick->setObjectName(QStringLiteral("pick"));
    connect(btn_pick, &QPushButton::clicked, this,
            [this] { runner_->guarded("Fotos aus OneDrive wählen", [this] { pick_files(); }); });
    v->addWidget(btn_pick);

    list = new PhotoList;
    list->setObjectName(QStringLiteral("photos"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAccessibleName(QStringLiteral("Gewählte Fotos"));
    // Photos are dropped where they could be picked.
    list->accepts_drops = [this] { return btn_pick->isEnabled(); };
    list->dropped = [this](const std::vector<std::filesystem::path>& dropped) {
        runner_->guarded("Fotos ablegen", [this, dropped] { add_dropped_photos(dropped); });
    };
    // A photo chosen by mistake goes again with the Delete key or from the context menu.
    list->remove_asked = [this] {
        runner_->guarded("Entfernen", [this] { remove_selected_photos(); });
    };
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        runner_->guarded("Entfernen", [this, pos] { open_photo_menu(pos); });
    });
    // The thumbnails want the room more than the log does.
    v->addWidget(list, 3);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Rechte:")));
    cmb_rights = new QComboBox;
    cmb_rights->setObjectName(QStringLiteral("rights"));
    cmb_rights->addItems({QStringLiteral("Nur lesen"), QStringLiteral("Bearbeiten")});
    cmb_rights->setAccessibleName(QStringLiteral("Rechte"));
    cmb_rights->setItemData(1,
                            QStringLiteral("Jeder mit dem Link kann die geteilten Fotos ändern "
                                           "und löschen; vor dem Teilen wird nachgefragt."),
                            Qt::ToolTipRole);
    row->addWidget(cmb_rights);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("Ablauf:")));
    cmb_expiry = new QComboBox;
    cmb_expiry->setObjectName(QStringLiteral("expiry"));
    cmb_expiry->addItems(
        {QStringLiteral("Kein"), QStringLiteral("7 Tage"), QStringLiteral("30 Tage")});
    cmb_expiry->setAccessibleName(QStringLiteral("Ablauf"));
    row->addWidget(cmb_expiry);
    row->addStretch();
    v->addLayout(row);

    customer = new QLineEdit;
    customer->setObjectName(QStringLiteral("customer"));
    customer->setPlaceholderText(QStringLiteral("Kunde / Projekt"));
    // The text names the share folder, whose name and path the file system bounds.
    connect(customer, &QLineEdit::textChanged, this, [this] { _bound_customer(); });
    v->addWidget(customer);
    customer_hint = new QLabel;
    customer_hint->setObjectName(QStringLiteral("customer_hint"));
    customer_hint->setWordWrap(true);
    customer_hint->hide();
    v->addWidget(customer_hint);

    btn_create = new QPushButton(QStringLiteral("Ordner erzeugen + Link erstellen"));
    btn_create->setObjectName(QStringLiteral("create"));
    connect(btn_create, &QPushButton::clicked, this, [this] {
        runner_->guarded("Ordner erzeugen + Link erstellen", [this] { create_and_share(); });
    });
    v->addWidget(btn_create);

    out = new QPlainTextEdit;
    out->setObjectName(QStringLiteral("log"));
    out->setReadOnly(true);
    out->setAccessibleName(QStringLiteral("Aktivitätsprotokoll"));
    v->addWidget(out, 1);
    return tab;
}

QWidget* Main::build_shares_tab() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);

    table = new QTableWidget(0, 7);
    table->setObjectName(QStringLiteral("shares"));
    table->setHorizontalHeaderLabels({QStringLiteral("Ausw."), QStringLiteral("ID"),
                                      QStringLiteral("Pfad"), QStringLiteral("Link"),
                                      QStringLiteral("Typ"), QStringLiteral("Scope"),
                                      QStringLiteral("Aktionen")});
    // The path, whose folder name is what the user looks for, takes the room that the others
    // leave; they take what their contents need, the link a fixed share that the user may change.
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, 60);
    for (const int column : {1, 4, 5, 6}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::Interactive);
    table->setColumnWidth(3, 250);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(SHARE_ICON_SIDE + 6);
    table->setIconSize(QSize(SHARE_ICON_SIDE, SHARE_ICON_SIDE));
    table->setWordWrap(false);
    // A cell too narrow loses its end: the path's time stamp, not the customer's name before
    // it. The tooltip holds the whole text.
    table->setTextElideMode(Qt::ElideRight);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setAccessibleName(QStringLiteral("Freigaben"));
    table->viewport()->installEventFilter(this);
    connect(table, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        runner_->guarded("Link kopieren", [this, pos] { open_context_menu(pos); });
    });
    v->addWidget(table);

    auto* row = new QHBoxLayout;
    btn_reload = new QPushButton(QStringLiteral("Liste aktualisieren"));
    btn_reload->setObjectName(QStringLiteral("reload"));
    connect(btn_reload, &QPushButton::clicked, this,
            [this] { runner_->guarded("Liste aktualisieren", [this] { load_shares(); }); });
    btn_delete = new QPushButton(QStringLiteral("Ausgewählte löschen"));
    btn_delete->setObjectName(QStringLiteral("delete"));
    connect(btn_delete, &QPushButton::clicked, this,
            [this] { runner_->guarded("Ausgewählte löschen", [this] { delete_selected(); }); });
    row->addWidget(btn_reload);
    row->addWidget(btn_delete);
    row->addStretch();
    v->addLayout(row);
    return tab;
}

void Main::_bound_customer() {
    const std::size_t limit = customer_text_limit(base_share);
    const std::string text = customer->text().toStdString();
    if (text.size() > limit) {
        const int cursor = customer->cursorPosition();
        const QSignalBlocker quiet(customer);
        customer->setText(qs(cut_to_bytes(text, limit)));
        customer->setCursorPosition(std::min(cursor, static_cast<int>(customer->text().size())));
    }
    // Shown from where one more character might no longer fit.
    const bool at_limit = text.size() + 4 > limit;
    customer_hint->setText(
        QStringLiteral("Der Name hat die größte mögliche Länge: höchstens %1 Zeichen (Umlaute und "
                       "Sonderzeichen zählen doppelt), damit der Ordnername ins Dateisystem "
                       "passt.")
            .arg(limit));
    customer_hint->setVisible(at_limit);
}

// Needs the log view, so it may be called only once the first tab is built. Events handled in here
// can run other code of the window, so a caller must not assume that its state is unchanged
// afterwards.
void Main::log(const std::string& msg) {
    out->appendPlainText(qs(msg));
    out->ensureCursorVisible();
    if (runner_ && runner_->busy()) {
        // A handler is working: show the line now, not when the handler returns.
        pump_pending_events();
    }
}

void Main::pick_files() {
    const QStringList chosen = services_.choose_files(
        this, QStringLiteral("Fotos wählen (nur OneDrive)"), qs(to_utf8(onedrive)), photo_filter());
    // Picking replaces the list, while dropping adds to it. This runs before the choice is looked
    // at, so an empty choice leaves an empty list.
    list->clear_photos();
    std::vector<std::filesystem::path> files;
    for (const QString& f : chosen) {
        files.push_back(from_utf8(f.toStdString()));
    }
    // The list and the logged number cover only what photos_in_root returns, which can be fewer
    // than the files chosen.
    const auto photos = photos_in_root(onedrive, files);
    list->add_photos(photos);
    log(std::to_string(photos.size()) + " Datei(en) gewählt.");
}

void Main::remove_selected_photos() {
    const std::size_t removed = list->remove_selected();
    if (removed > 0) {
        log(std::to_string(removed) + " Datei(en) entfernt, " + std::to_string(list->count()) +
            " Datei(en) gewählt.");
    }
}

void Main::open_photo_menu(const QPoint& pos) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Entfernen"));
    remove->setShortcut(QKeySequence::Delete);
    remove->setEnabled(!list->selectedItems().isEmpty());
    if (services_.popup_menu(menu, list->viewport()->mapToGlobal(pos)) == remove) {
        remove_selected_photos();
    }
}

void Main::add_dropped_photos(const std::vector<std::filesystem::path>& dropped) {
    // Gets the photos already listed as well as the dropped ones; the log counts only those added
    // now.
    const auto photos = dropped_photos(onedrive, dropped, list->photos());
    list->add_photos(photos);
    log(std::to_string(photos.size()) + " Datei(en) gewählt.");
}

SignedInDrive Main::_sign_in() {
    DriveSignIn how;
    how.store = services_.token_store.get();
    how.built_in_client_id = services_.built_in_client_id;
    how.open_browser = [this](const std::string& url) {
        // The upload watch asks in the background: a sign-in in the browser waits for the next
        // step that the user starts.
        if (upload_checking_) {
            throw std::runtime_error(
                "die Anmeldung ist abgelaufen, die nächste Aktion meldet im Browser neu an");
        }
        services_.open_browser(url);
    };
    how.while_waiting = [this] { runner_->tick(); };
    how.log = [this](const std::string& line) { log(line); };
    // The drive client keeps the notice for a renewal that signs in again, so the flag is the
    // window's, not a local of this call.
    signed_in_in_browser_ = false;
    how.notice = [this](const std::string& line, std::chrono::milliseconds limit) {
        signed_in_in_browser_ = true;
        log(line);
        progress->begin_wait(QStringLiteral("Warte auf Anmeldung im Browser … %1"), services_.now(),
                             limit, ProgressArea::Elapsed::minutes, true);
    };
    how.clock = runner_->wait_clock();
    auto drive = sign_in_to_drive(how);
    // Once a run, and after each sign-in in the browser (which may be another account's).
    if (signed_in_in_browser_ || !account_named_) {
        _name_account(drive);
    }
    return drive;
}

void Main::_name_account(const SignedInDrive& drive) {
    try {
        for (const std::string& line : drive.account_lines(onedrive)) {
            log(line);
        }
        account_named_ = true;
    } catch (const std::exception&) {
        // The drive did not answer; the action's own request says so, and the next sign-in
        // names the account.
    }
}

mail::Services Main::mail_services() {
    return mail::Services{*services_.urls, *services_.mail_automation, *services_.launcher,
                          services_.default_mail.get()};
}

}  // namespace parvelo
