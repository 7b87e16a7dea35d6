// SPDX-License-Identifier: MIT
#pragma once
// "Parvelo einrichten": asked at start-up while config.json names no application (client) id,
// or, where the build names one, while no OneDrive folder is known. It takes the id, with a
// step-by-step guide to the app registration shown in the dialog itself (no browser needed), and
// may name the OneDrive folder where no sync client sets the variable OneDrive.
#include <QDialog>
#include <filesystem>
#include <functional>

#include "base/onedrive_accounts.h"
#include "window/services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvelo {

class SetupDialog : public QDialog {
    Q_OBJECT

  public:
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

    // `variable`: the folder that the variable OneDrive names, empty when it is unset; it wins,
    // so the dialog then only shows it, or, where the system knows more than one OneDrive
    // folder (`accounts`), offers them with the variable's chosen. `ask_client_id`: false where
    // the build names the id, so that only the folder is asked.
    SetupDialog(const std::filesystem::path& variable, FolderChooser choose_folder,
                QWidget* parent = nullptr, bool ask_client_id = true,
                const std::vector<OneDriveAccount>& accounts = onedrive_accounts());

    SetupAnswer answer() const;

    QLineEdit* client_id = nullptr;     // null when the id is not asked
    QLabel* client_id_hint = nullptr;   // null when the id is not asked
    QPushButton* show_guide = nullptr;  // null when the id is not asked
    QLabel* guide = nullptr;            // hidden until show_guide is pressed
    QLineEdit* onedrive = nullptr;      // null when the variable names the folder
    QPushButton* choose = nullptr;      // null when the variable names the folder
    QComboBox* account = nullptr;       // the system's OneDrive folders, where it knows several
    QPushButton* save = nullptr;

  private:
    void check_answer();
    void choose_onedrive();

    FolderChooser choose_folder_;
};

// The guide to registering the app, as rich text with the admin center's German labels.
QString registration_guide();

}  // namespace parvelo
