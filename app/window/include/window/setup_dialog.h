// SPDX-License-Identifier: MIT
#pragma once
// "Parvelo einrichten": asked at start-up while config.json is missing. It explains the app
// registration, takes the application (client) id, shows what to register, and may name the
// OneDrive folder where no sync client sets the variable OneDrive.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/onedrive_accounts.h"
#include "window/readme.h"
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
    // folder (`accounts`), offers them with the variable's chosen. `readme`: the README that its
    // help link opens.
    SetupDialog(const std::filesystem::path& variable, FolderChooser choose_folder,
                QWidget* parent = nullptr,
                const std::optional<std::filesystem::path>& readme = installed_readme(),
                const std::vector<OneDriveAccount>& accounts = onedrive_accounts());

    SetupAnswer answer() const;

    QLineEdit* client_id = nullptr;
    QLabel* client_id_hint = nullptr;
    QLineEdit* onedrive = nullptr;  // null when the variable names the folder
    QPushButton* choose = nullptr;  // null when the variable names the folder
    QComboBox* account = nullptr;   // the system's OneDrive folders, where it knows several
    QPushButton* save = nullptr;

  private:
    void check_client_id();
    void choose_onedrive();

    FolderChooser choose_folder_;
};

}  // namespace parvelo
