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
#include <QVBoxLayout>

#include "workflows/paths.h"
#include "workflows/settings_file.h"

namespace parvelo {

namespace {

// Builds the setup dialog, which asks for an application id, a OneDrive folder or both, and turns
// the input into a SetupAnswer. The constructor creates just the fields that are needed;
// check_answer and answer tell from null pointers which ones were left out. Each change of the id
// or the chosen folder leads to check_answer, which decides whether Save can be pressed. answer
// reads the fields once the dialog has been accepted, and storing the result is left to the
// caller.
QLabel* selectable(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Built from SETUP_SCOPES, so the shown permissions follow that list. The guide's text names its
// scopes itself and has to be changed along with it.
QString scope_list() {
    QStringList scopes;
    for (const auto& s : SETUP_SCOPES) {
        scopes << QString::fromStdString(s);
    }
    return scopes.join(QLatin1Char(' '));
}

}  // namespace

// The text is HTML with one placeholder, %1, filled from the same function as the form's redirect
// row, so both show the same URI. Another percent sign followed by a digit would be taken for a
// placeholder too.
QString registration_guide() {
    // The labels are those of the admin center's German interface, in „…“.
    return QStringLiteral(
               "<b>So registrieren Sie Parvelo selbst</b> (einmalig, etwa fünf Minuten):"
               "<ol>"
               "<li>Öffnen Sie im Browser <b>entra.microsoft.com</b> (Microsoft Entra Admin "
               "Center) und melden Sie sich mit Ihrem Konto an.</li>"
               "<li>Wählen Sie links „Identität“ › „Anwendungen“ › „App-Registrierungen“ und "
               "oben „Neue Registrierung“.</li>"
               "<li>„Name“: Parvelo. Unter „Unterstützte Kontotypen“ wählen Sie „Konten in einem "
               "beliebigen Organisationsverzeichnis und persönliche Microsoft-Konten“.</li>"
               "<li>Unter „Umleitungs-URI“ wählen Sie die Plattform „Öffentlicher Client/nativ "
               "(mobil und Desktop)“ und tragen <b>%1</b> ein. Dann „Registrieren“.</li>"
               "<li>Unter „API-Berechtigungen“ › „Berechtigung hinzufügen“ › „Microsoft Graph“ › "
               "„Delegierte Berechtigungen“ wählen Sie <b>Files.ReadWrite</b> und "
               "<b>offline_access</b> und bestätigen mit „Berechtigungen hinzufügen“.</li>"
               "<li>Auf der Seite „Übersicht“ steht die „Anwendungs-ID (Client)“. Kopieren Sie "
               "sie in das Feld „Anwendungs-ID“ dieses Fensters und drücken Sie „Speichern“.</li>"
               "</ol>"
               "Ein Geheimnis (Client-Secret) braucht Parvelo nicht.")
        .arg(QString::fromLatin1(setup_redirect_uri()));
}

// variable decides the folder row: empty gives a chooser, set with two or more accounts gives a
// list, and otherwise its path is just shown. ask_client_id adds the id field, the notes on
// signing in and the guide. choose_folder is kept and called on a click, so what it captures has
// to outlive the dialog.
SetupDialog::SetupDialog(const std::filesystem::path& variable, FolderChooser choose_folder,
                         QWidget* parent, bool ask_client_id,
                         const std::vector<OneDriveAccount>& accounts)
    : QDialog(parent), choose_folder_(std::move(choose_folder)) {
    setWindowTitle(QStringLiteral("Parvelo einrichten"));
    auto* v = new QVBoxLayout(this);

    auto* intro = new QLabel(
        ask_client_id
            ? QStringLiteral(
                  "Parvelo meldet sich über eine App-Registrierung bei Microsoft an. Diese "
                  "Ausgabe bringt keine mit: Tragen Sie die Anwendungs-ID Ihrer eigenen ein.")
            : QStringLiteral("Wählen Sie den Ordner, den Ihr OneDrive-Programm mit der Cloud "
                             "abgleicht. Parvelo legt die Freigaben darin an."));
    intro->setWordWrap(true);
    v->addWidget(intro);

    auto* form = new QFormLayout;
    if (ask_client_id) {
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
        form->addRow(QStringLiteral("Berechtigungen:"),
                     selectable(scope_list() +
                                QStringLiteral("<br><small>offline_access hält Sie angemeldet: "
                                               "ohne sie fragt der Browser jede Stunde "
                                               "neu.</small>")));
    }

    if (variable.empty()) {
        auto* row = new QHBoxLayout;
        onedrive = new QLineEdit;
        // Read-only, so its text comes from choose_onedrive, which has to call check_answer
        // itself: no change signal of this field is connected.
        onedrive->setReadOnly(true);
        onedrive->setPlaceholderText(ask_client_id ? QStringLiteral("später wählen")
                                                   : QStringLiteral("noch nicht gewählt"));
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
            // The label is for reading; the folder itself travels as the item's data in UTF-8, and
            // answer takes it from there without parsing the label.
            account->addItem(QString::fromStdString(a.name + ": " + native_text(a.folder)),
                             QString::fromStdString(to_utf8(a.folder)));
            // The item just added is the last, so its index is count() - 1: the third account
            // gives 2. If none is primary, the box stays on its first item.
            if (a.primary) {
                account->setCurrentIndex(account->count() - 1);
            }
        }
        form->addRow(QStringLiteral("OneDrive-Ordner:"), account);
    } else {
        // No input field is created here, so answer returns an empty folder in this case.
        form->addRow(QStringLiteral("OneDrive-Ordner:"),
                     selectable(QString::fromStdString(native_text(variable)) +
                                QStringLiteral(" (Variable OneDrive)")));
    }
    v->addLayout(form);

    if (ask_client_id) {
        // The guide is part of the dialog, so it needs neither a browser nor a file beside the
        // program.
        show_guide = new QPushButton(QStringLiteral("&Anleitung: App-Registrierung anlegen"));
        show_guide->setCheckable(true);
        guide = new QLabel(registration_guide());
        guide->setWordWrap(true);
        guide->setTextInteractionFlags(Qt::TextSelectableByMouse);
        guide->setAccessibleName(QStringLiteral("Anleitung"));
        // A hidden widget takes no room in the layout, so the dialog opens without space for the
        // guide.
        guide->hide();
        connect(show_guide, &QPushButton::toggled, this, [this](bool on) {
            // Visibility has to change first, because the layout counts or skips the guide by it
            // when the new height is worked out. Closing the guide shrinks the window the same
            // way.
            guide->setVisible(on);
            // The wrapped text's height follows from the dialog's width.
            layout()->activate();
            resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                          : sizeHint().height());
        });
        v->addWidget(show_guide, 0, Qt::AlignLeft);
        v->addWidget(guide);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    save = buttons->button(QDialogButtonBox::Save);
    save->setText(QStringLiteral("Speichern"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);

    if (client_id != nullptr) {
        connect(client_id, &QLineEdit::textChanged, this, [this] { check_answer(); });
    }
    // Sets the first state of Save, as no signal has fired yet. save and, where the id is asked,
    // client_id_hint must exist by now.
    check_answer();
}

// Where the id is asked, it alone decides and the folder may stay empty, to be chosen later. A
// blank id shows no hint, so the message appears only once something wrong has been typed.
void SetupDialog::check_answer() {
    if (client_id == nullptr) {
        // Only the folder is asked: saving means having chosen one.
        save->setEnabled(account != nullptr ||
                         (onedrive != nullptr && !onedrive->text().isEmpty()));
        return;
    }
    const QString text = client_id->text();
    const bool valid = client_id_from(text.toStdString()).has_value();
    save->setEnabled(valid);
    client_id_hint->setText(valid || text.trimmed().isEmpty()
                                ? QString()
                                : QStringLiteral("Erwartet: 8-4-4-4-12 Hexadezimalziffern."));
}

// A cancelled chooser returns an empty string, and the earlier choice stays. The next search
// starts at that choice, or at the home folder if there is none.
void SetupDialog::choose_onedrive() {
    const QString folder =
        choose_folder_(this, QStringLiteral("OneDrive-Ordner wählen"),
                       onedrive->text().isEmpty() ? QDir::homePath() : onedrive->text());
    if (!folder.isEmpty()) {
        // On Windows C:/Photos is shown with backslashes; answer turns them back before it builds
        // the path.
        onedrive->setText(QDir::toNativeSeparators(folder));
    }
    check_answer();
}

// Whatever was not asked or not filled in stays empty, and the caller has to read that as no
// choice. The id is returned as typed, blanks included, so the caller must still run
// client_id_from on it.
SetupAnswer SetupDialog::answer() const {
    SetupAnswer a;
    if (client_id != nullptr) {
        a.client_id = client_id->text().toStdString();
    }
    if (account != nullptr) {
        a.onedrive = from_utf8(account->currentData().toString().toStdString());
    } else if (onedrive != nullptr && !onedrive->text().isEmpty()) {
        a.onedrive = from_utf8(QDir::fromNativeSeparators(onedrive->text()).toStdString());
    }
    return a;
}

}  // namespace parvelo
