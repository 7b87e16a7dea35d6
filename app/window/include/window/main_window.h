// SPDX-License-Identifier: MIT
#pragma once
// The program's one window: two tabs, the activity log, and a handler per button. Each handler
// reads its widgets, calls a workflow, and puts the outcome back into the widgets. The widgets
// are the window's own; tests find them by their object names (window_test/parts.h), as
// accessibility tools do.
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/photo_list.h"
#include "window/services.h"
#include "workflows/drive_sign_in.h"
#include "workflows/share_history.h"
#include "workflows/upload_watch.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QPoint;

namespace parvelo {

struct ExportKind;
struct OneDriveRoot;
class ThumbnailLoader;
class ProgressArea;
class StepRunner;

class Main : public QWidget {
    Q_OBJECT

  public:
    explicit Main(Services services = Services::real(), QWidget* parent = nullptr);
    ~Main() override;

    // The start-up's check of the history and the first load of the share list. The program
    // calls it once the window is shown, so that the sign-in's and the cleanup's progress can
    // be seen and cancelled. Only the one Parvelo of its user (`sole`) sweeps the share area for
    // what crashed exports left behind: another one could be writing such a file right now.
    void start(bool sole = true);

    void log(const std::string& msg);

    // Handlers of the buttons and of the share table's rows.
    void pick_files();
    void add_dropped_photos(const std::vector<std::filesystem::path>& dropped);
    // Takes the selected photos out of the photo list (Delete key, "Entfernen").
    void remove_selected_photos();
    void open_photo_menu(const QPoint& pos);
    void choose_onedrive_folder();
    void create_and_share();
    void load_shares();
    void open_context_menu(const QPoint& pos);
    void delete_selected();
    void send_email_link(const std::string& link);
    void send_email_with_attachment(const std::filesystem::path& filepath,
                                    const std::string& subject = "Freigabe",
                                    const std::string& body = "");
    void export_pdf_and_mail(const std::string& rel_path);
    void export_zip_and_mail(const std::string& rel_path);

    // The OneDrive folder in use (empty while none is found).
    const std::filesystem::path& onedrive_folder() const { return onedrive; }
    // The share table's first previews asked for and not shown yet.
    std::size_t share_thumbnails_pending() const;
    // How often the watch over a new share's upload asks the drive; tests shorten it.
    void set_upload_check_interval(std::chrono::milliseconds interval) {
        upload_check_interval = interval;
    }

  protected:
    // Closing the window while a step runs cancels the step; the window closes when it ended.
    void closeEvent(QCloseEvent* event) override;
    // The share table's columns follow its width.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A share row's record, kept on its "ID" cell: its number, its drive path, its link, and the
    // drive it names (absent for older records). The handlers read these, never the cells' text.
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;
    static constexpr int DRIVE_ID_ROLE = Qt::UserRole + 1;
    static constexpr int PATH_ROLE = Qt::UserRole + 2;
    static constexpr int LINK_ROLE = Qt::UserRole + 3;

    std::filesystem::path onedrive;
    std::filesystem::path base_share;  // the share area in it, Bilder/Share

    QLabel* lbl_onedrive = nullptr;
    QPushButton* btn_choose_onedrive = nullptr;  // shown while no root is found
    QPushButton* btn_pick = nullptr;
    PhotoList* list = nullptr;
    QComboBox* cmb_rights = nullptr;
    QComboBox* cmb_expiry = nullptr;
    QLineEdit* customer = nullptr;
    QLabel* customer_hint = nullptr;  // shown once the customer text reaches its limit
    QPushButton* btn_create = nullptr;
    QPlainTextEdit* out = nullptr;  // plain text: file names and messages shown as they are
    QTableWidget* table = nullptr;
    QPushButton* btn_reload = nullptr;
    QPushButton* btn_delete = nullptr;
    // The first preview of each share, as the icon of its "Pfad" cell.
    std::unique_ptr<ThumbnailLoader> share_thumbnails;
    ProgressArea* progress = nullptr;
    std::chrono::milliseconds upload_check_interval = UPLOAD_CHECK_INTERVAL;

    // Shows the wait for the drive to show a new folder or file, cancellable.
    void _begin_cloud_wait();
    // Readies the share history: creates its table when missing and checks that the file takes
    // a write. When it cannot be used, the reason is kept, and no history operation touches the
    // file until a reload of the share list finds it usable again.
    bool _open_history();
    // Names in the log the share folders that no record knows of, so that the user can find them.
    void _name_unrecorded_folders();

    // Cuts the customer text to what the share folder's name can take, and says so.
    void _bound_customer();
    void _first_run_setup();
    void _take_root();
    void _apply_root(const OneDriveRoot& root, bool variable_set);
    std::string _store_onedrive(const std::filesystem::path& folder);
    QWidget* build_new_share_tab();
    QWidget* build_shares_tab();
    void add_share_row(const ShareRow& share);
    // Gives the path column what its longest path needs, out of the link column's room.
    void _fit_share_columns();
    // The "ID" cell of the record's row, or null when the table shows no such record.
    QTableWidgetItem* _share_row_id_item(std::int64_t rec_id) const;
    void _remove_share_row(std::int64_t rec_id);
    // Links for people in the organization, in the rights choice, on a work or school drive.
    void _offer_organization_links(bool offered);
    // The row's path (what its actions work on) and the text its path cell shows.
    void _show_share_path(std::int64_t rec_id, const std::string& path, const std::string& shown);
    void _show_first_preview(int row, const std::string& rel_path);
    SignedInDrive _sign_in();
    // Writes which account is signed in, as the drive names its owner.
    void _name_account(const SignedInDrive& drive);
    // The cloud half of the create action; true when it got as far as the link step.
    bool _publish(const std::filesystem::path& share_folder);
    // The watch over the latest share's upload, between the steps: the progress area counts its
    // photos in the cloud, a timer asks the drive; a step that begins, or closing, ends it.
    void _start_upload_watch();
    void _check_upload();
    void _end_upload_watch();
    void _hand_off(const std::filesystem::path& file);
    void _export_and_mail(const std::string& rel_path, const ExportKind& kind);
    mail::Services mail_services();

    Services services_;
    // The busy state, the ticks, cancel and the progress area of every handler.
    std::unique_ptr<StepRunner> runner_;
    ShareHistory history_;
    bool account_named_ = false;         // the log has named the signed-in account in this run
    bool signed_in_in_browser_ = false;  // the latest sign-in went through the browser
    std::optional<UploadWatch> upload_watch_;
    SignedInDrive upload_drive_;  // the watch's, kept from the publication
    QTimer* upload_timer_ = nullptr;
    bool upload_checking_ = false;   // a check is asking the drive, whose ticks let events in
    bool upload_end_asked_ = false;  // end the watch once that check returns
};

}  // namespace parvelo
