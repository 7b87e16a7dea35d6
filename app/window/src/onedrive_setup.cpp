// SPDX-License-Identifier: MIT
// The first-run setup and the OneDrive root: the variable OneDrive where a sync client sets it,
// else the folder named in config.json, chosen in the setup dialog or beside the missing-root
// line.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <stdexcept>

#include "base/onedrive_accounts.h"
#include "window/main_window.h"
#include "workflows/paths.h"
#include "workflows/settings_file.h"
#include "workflows/share_folder.h"

namespace parvelo {

namespace {

// Sign-in reads the same file from the working directory.
const std::filesystem::path CONFIG_FILE = "config.json";

// The OneDrive root as the sync client sets it; read through Qt so that non-ASCII paths
// survive on Windows, where the narrow environment is in the ANSI code page.
std::filesystem::path onedrive_from_environment() {
    const QString value = qEnvironmentVariable("OneDrive");
    if (value.isEmpty()) {
        return {};
    }
    return from_utf8(value.toStdString());
}

// Replaces the file in one step, so that a crash leaves the old or the new file, never half of
// one; it holds the client id and folder names, so only the user may read it.
void write_private_file(const std::filesystem::path& file, const std::string& text) {
    QSaveFile out(QString::fromStdString(to_utf8(file)));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.commit()) {
        throw std::runtime_error(out.errorString().toStdString());
    }
}

}  // namespace

void Main::_first_run_setup() {
    const SettingsFile settings = read_settings_file(CONFIG_FILE);
    const std::filesystem::path variable = onedrive_from_environment();
    const bool built_in = !services_.built_in_client_id.empty();
    const SetupAsks asks = setup_asks(settings, built_in, !variable.empty());
    if (asks == SetupAsks::nothing) {
        return;
    }
    const auto answer = services_.setup(this, variable, asks == SetupAsks::client_id);
    if (!answer) {
        return;  // the start-up goes on as without the dialog, and its sign-in says what is missing
    }
    // With the build's id a blank answer keeps it; one typed still wins.
    const bool keep_built_in = built_in && trim_unicode_space(answer->client_id).empty();
    if (keep_built_in && answer->onedrive.empty()) {
        return;  // nothing was chosen, so nothing to write
    }
    const auto id =
        keep_built_in ? std::optional<std::string>("") : client_id_from(answer->client_id);
    if (!id) {
        log("Einrichtung nicht gespeichert: „" + answer->client_id +
            "“ ist keine Anwendungs-ID (erwartet: 8-4-4-4-12 Hexadezimalziffern).");
        return;
    }
    try {
        write_private_file(CONFIG_FILE, settings_after_setup(settings, *id, answer->onedrive));
        std::error_code ec;
        const std::filesystem::path written = std::filesystem::absolute(CONFIG_FILE, ec);
        log("Einrichtung gespeichert: " + to_utf8(ec ? CONFIG_FILE : written));
    } catch (const std::exception& e) {
        log(std::string("Einrichtung nicht gespeichert: config.json konnte nicht geschrieben "
                        "werden (") +
            e.what() + ")");
    }
}

void Main::_take_root() {
    const auto setting = onedrive_setting(read_settings_file(CONFIG_FILE));
    // The OneDrive folder chosen among the system's in the setup dialog wins over the variable.
    const std::filesystem::path variable =
        preferred_onedrive(onedrive_from_environment(), setting, onedrive_accounts());
    const OneDriveRoot root = onedrive_root(variable, setting);
    _apply_root(root, !variable.empty());
    if (!root.present) {
        log("Kein OneDrive-Ordner gefunden. OneDrive-Client prüfen.");
    }
}

void Main::_apply_root(const OneDriveRoot& root, bool variable_set) {
    onedrive = root.path;
    base_share = onedrive / "Bilder" / "Share";
    if (root.present) {
        std::error_code ec;
        std::filesystem::create_directories(base_share, ec);
    }
    lbl_onedrive->setText(QStringLiteral("OneDrive: ") +
                          (onedrive.empty() ? QStringLiteral("nicht gefunden")
                                            : QString::fromStdString(native_text(onedrive))));
    // Where the variable names the root it wins, so a chosen folder would not count.
    btn_choose_onedrive->setVisible(!root.present && !variable_set);
    btn_pick->setEnabled(root.present);
    btn_create->setEnabled(root.present);
    _bound_customer();  // the limit depends on where the share area lies
}

void Main::choose_onedrive_folder() {
    const QString chosen =
        services_.choose_folder(this, QStringLiteral("OneDrive-Ordner wählen"), QDir::homePath());
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path folder =
        from_utf8(QDir::fromNativeSeparators(chosen).toStdString());
    const OneDriveRoot root = onedrive_root({}, folder);
    if (!root.present) {
        log("OneDrive-Ordner nicht gefunden: " + native_text(folder));
        return;
    }
    log(_store_onedrive(folder));
    _apply_root(root, false);
}

std::string Main::_store_onedrive(const std::filesystem::path& folder) {
    const std::string shown = native_text(folder);
    const SettingsFile settings = read_settings_file(CONFIG_FILE);
    if (settings.state == SettingsFile::State::Broken) {
        return "OneDrive-Ordner " + shown +
               " gilt bis zum Beenden, gespeichert wird er nicht: config.json ist beschädigt "
               "und bleibt, wie sie ist (" +
               settings.problem + ")";
    }
    try {
        write_private_file(CONFIG_FILE, settings_with_onedrive(settings, folder));
    } catch (const std::exception& e) {
        return "OneDrive-Ordner " + shown +
               " gilt bis zum Beenden: config.json konnte nicht geschrieben werden (" + e.what() +
               ")";
    }
    return "OneDrive-Ordner gespeichert: " + shown;
}

}  // namespace parvelo
