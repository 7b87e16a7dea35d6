// SPDX-License-Identifier: MIT
#include "window/setup_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "workflows/paths.h"
#include "workflows/settings_file.h"

namespace parvelo {

namespace {

// Where the README explains the app registration.
constexpr const char* REGISTRATION_SECTION = "„Using it with your Microsoft account“";

// A link to the README installed with the program, or its name where none was installed.
QString help_text(const std::optional<std::filesystem::path>& readme) {
    const QString section = QString::fromUtf8(REGISTRATION_SECTION);
    if (!readme) {
        return QStringLiteral("Anleitung: README von Parvelo, Abschnitt ") + section + '.';
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(to_utf8(*readme)));
    return QStringLiteral("<a href=\"%1\">Anleitung im README</a> (Abschnitt %2)")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), section);
}

QLabel* selectable(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

SetupDialog::SetupDialog(const std::filesystem::path& variable, FolderChooser choose_folder,
                         QWidget* parent, const std::optional<std::filesystem::path>& readme,
                         const std::vector<OneDriveAccount>& accounts)
    : QDialog(parent), choose_folder_(std::move(choose_folder)) {
    setWindowTitle(QStringLiteral("Parvelo einrichten"));
    auto* v = new QVBoxLayout(this);

    auto* intro = new QLabel(
        QStringLiteral(
            "Parvelo meldet sich über eine eigene App-Registrierung bei Microsoft an.<br>"
            "Sie legen sie einmal im Microsoft Entra Admin Center an (App-Registrierungen, "
            "Neue Registrierung, Plattform „Mobile und Desktopanwendungen“).<br>"
            "Tragen Sie dort die Umleitungs-URI unten ein und hier die Anwendungs-ID. ") +
        help_text(readme));
    intro->setWordWrap(true);
    intro->setOpenExternalLinks(true);
    v->addWidget(intro);

    auto* form = new QFormLayout;
    client_id = new QLineEdit;
    client_id->setPlaceholderText(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    client_id->setAccessibleName(QStringLiteral("Anwendungs-ID"));
    form->addRow(QStringLiteral("Anwendungs-ID (Client-ID):"), client_id);
    client_id_hint = new QLabel;
    form->addRow(QString(), client_id_hint);
    form->addRow(QStringLiteral("Umleitungs-URI:"),
                 selectable(QString::fromLatin1(setup_redirect_uri())));
    form->addRow(QString(), new QLabel(QStringLiteral(
                                "<small>Ist Port 5000 belegt, meldet sich Parvelo über einen "
                                "freien Port an: Microsoft lässt bei localhost jeden Port zu, "
                                "eine zweite URI ist nicht nötig.</small>")));
    QStringList scopes;
    for (const auto& s : SETUP_SCOPES) {
        scopes << QString::fromStdString(s);
    }
    auto* scope_text =
        selectable(scopes.join(QLatin1Char(' ')) +
                   QStringLiteral("<br><small>offline_access hält Sie angemeldet: ohne "
                                  "sie fragt der Browser jede Stunde neu.</small>"));
    form->addRow(QStringLiteral("Berechtigungen:"), scope_text);

    if (variable.empty()) {
        auto* row = new QHBoxLayout;
        onedrive = new QLineEdit;
        onedrive->setReadOnly(true);
        onedrive->setPlaceholderText(QStringLiteral("später wählen"));
        onedrive->setAccessibleName(QStringLiteral("OneDrive-Ordner"));
        choose = new QPushButton(QStringLiteral("Wählen …"));
        connect(choose, &QPushButton::clicked, this, [this] { choose_onedrive(); });
        row->addWidget(onedrive);
        row->addWidget(choose);
        form->addRow(QStringLiteral("OneDrive-Ordner:"), row);
    } else if (accounts.size() > 1) {
        // A personal and a work account, say: the user picks the one whose photos are shared.
        account = new QComboBox;
        account->setAccessibleName(QStringLiteral("OneDrive-Ordner"));
        for (const auto& a : accounts) {
            account->addItem(QString::fromStdString(a.name + ": " + native_text(a.folder)),
                             QString::fromStdString(to_utf8(a.folder)));
            if (a.primary) {
                account->setCurrentIndex(account->count() - 1);
            }
        }
        form->addRow(QStringLiteral("OneDrive-Ordner:"), account);
    } else {
        form->addRow(QStringLiteral("OneDrive-Ordner:"),
                     selectable(QString::fromStdString(native_text(variable)) +
                                QStringLiteral(" (Variable OneDrive)")));
    }
    v->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    save = buttons->button(QDialogButtonBox::Save);
    save->setText(QStringLiteral("Speichern"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);

    connect(client_id, &QLineEdit::textChanged, this, [this] { check_client_id(); });
    check_client_id();
}

void SetupDialog::check_client_id() {
    const QString text = client_id->text();
    const bool valid = client_id_from(text.toStdString()).has_value();
    save->setEnabled(valid);
    client_id_hint->setText(valid || text.trimmed().isEmpty()
                                ? QString()
                                : QStringLiteral("Erwartet: 8-4-4-4-12 Hexadezimalziffern."));
}

void SetupDialog::choose_onedrive() {
    const QString folder =
        choose_folder_(this, QStringLiteral("OneDrive-Ordner wählen"),
                       onedrive->text().isEmpty() ? QDir::homePath() : onedrive->text());
    if (!folder.isEmpty()) {
        onedrive->setText(QDir::toNativeSeparators(folder));
    }
}

SetupAnswer SetupDialog::answer() const {
    SetupAnswer a;
    a.client_id = client_id->text().toStdString();
    if (account != nullptr) {
        a.onedrive = from_utf8(account->currentData().toString().toStdString());
    } else if (onedrive != nullptr && !onedrive->text().isEmpty()) {
        a.onedrive = from_utf8(QDir::fromNativeSeparators(onedrive->text()).toStdString());
    }
    return a;
}

}  // namespace parvelo
