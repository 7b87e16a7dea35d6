// SPDX-License-Identifier: MIT
#include <QTimer>
#include <set>

#include "e2e_fixture.h"
#include "graph/graph_client.h"
#include "window/progress_area.h"
#include "workflows/export_handoff.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

class Exports : public EndToEnd {
  protected:
    // One share of three photos, listed in the table.
    void make_share() {
        start_drive();
        make_photo(root / "Fotos" / "gross.jpg", 4000, 3000);
        make_photo(root / "Fotos" / "klein.png", 1000, 800);
        make_photo(root / "Fotos" / "IMG_3.jpg", 640, 480);
        open();
        choose({root / "Fotos" / "gross.jpg", root / "Fotos" / "klein.png",
                root / "Fotos" / "IMG_3.jpg"});
        folder = share("Export");
        rel = "/Bilder/Share/" + folder.filename().string();
        ASSERT_EQ(parts(*window).table->rowCount(), 1);
        parts(*window).out->clear();
    }

    QPushButton* row_button(int index) {
        return parts(*window).table->cellWidget(0, 6)->findChildren<QPushButton*>().at(index);
    }

    std::unique_ptr<parvelo::graph::GraphClient> client() {
        parvelo::WaitClock clock;
        clock.now = [this] { return stage.clock; };
        clock.sleep = [this](std::chrono::milliseconds d) { stage.clock += d; };
        return std::make_unique<parvelo::graph::GraphClient>(access_token(),
                                                             sim->base_url() + "/v1.0", clock);
    }

    fs::path folder;
    std::string rel;
};

TEST_F(Exports, PdfAndZipAreWrittenLinkedAndAttached) {
    make_share();
    row_button(1)->click();
    auto lines = log_lines();
    const fs::path pdf = folder / "Bilder.pdf";
    ASSERT_EQ(lines.size(), 3u) << last_line();
    EXPECT_EQ(lines[0], "PDF-Export gestartet …");
    EXPECT_EQ(lines[1], "PDF-Quelle: " + folder.string());
    EXPECT_EQ(lines[2], "PDF erzeugt: " + pdf.string());
    ASSERT_EQ(stage.automation->mails.size(), 1u);
    EXPECT_EQ(stage.automation->mails[0].attachment, pdf);
    EXPECT_EQ(stage.automation->mails[0].subject, "Freigabe");
    EXPECT_EQ(stage.automation->mails[0].body, "");
    EXPECT_TRUE(parts(*window).table->isEnabled());
    // A file that goes out as an attachment needs no link.
    EXPECT_EQ(requests("POST", "/createLink").size(), 1u);

    parts(*window).out->clear();
    row_button(2)->click();
    lines = log_lines();
    ASSERT_EQ(lines.size(), 3u) << last_line();
    EXPECT_EQ(lines[0], "ZIP (kompakt) gestartet …");
    EXPECT_EQ(lines[1], "ZIP-Quelle: " + folder.string());
    EXPECT_EQ(lines[2], "ZIP erzeugt: " + (folder / "Bilder.zip").string());
    ASSERT_EQ(stage.automation->mails.size(), 2u);
    EXPECT_EQ(stage.automation->mails[1].attachment, folder / "Bilder.zip");

    // A second PDF export replaces the file, and makes no link either.
    row_button(1)->click();
    EXPECT_EQ(requests("POST", "/createLink").size(), 1u);
    EXPECT_EQ(stage.automation->mails.size(), 3u);
}

TEST_F(Exports, FailuresAreReportedAndTheTableIsEnabledAgain) {
    make_share();
    // A file small enough to attach needs neither a sign-in nor the drive: one that would fail
    // keeps nothing from being mailed.
    control("POST", "/faults",
            {{"kind", "status"},
             {"method", "POST"},
             {"path_contains", "/oauth2/v2.0/token"},
             {"status", 400},
             {"count", 10}});
    stage.store->record.reset();
    const std::size_t asked = requests("GET", "/v1.0/").size();
    row_button(2)->click();
    EXPECT_EQ(last_line(), "ZIP erzeugt: " + (folder / "Bilder.zip").string());
    ASSERT_EQ(stage.automation->mails.size(), 1u);
    EXPECT_EQ(stage.automation->mails[0].attachment, folder / "Bilder.zip");
    EXPECT_EQ(requests("GET", "/v1.0/").size(), asked);
    EXPECT_TRUE(parts(*window).table->isEnabled());

    // A share folder deleted locally.
    fs::remove_all(folder);
    parts(*window).out->clear();
    row_button(1)->click();
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "PDF-Export gestartet …",
                  "Fehler beim PDF-Export: Ordner nicht vorhanden: " + folder.string()}));
    EXPECT_TRUE(parts(*window).table->isEnabled());
}

TEST_F(Exports, HandOffFollowsTheSizeRule) {
    make_share();
    std::vector<std::string> mailed_links;
    std::vector<fs::path> attached;
    std::vector<std::string> lines;
    HandoffDeps deps;
    deps.sign_in = [this] { return client(); };
    deps.send_link = [&](const std::string& l) { mailed_links.push_back(l); };
    deps.send_attachment = [&](const fs::path& f) { attached.push_back(f); };
    deps.log = [&](const std::string& m) { lines.push_back(m); };

    const fs::path big = folder / "Bilder.zip";
    { std::ofstream(big, std::ios::binary | std::ios::trunc); }
    fs::resize_file(big, 19136512);
    hand_off_export(root, big, deps);
    ASSERT_EQ(lines, std::vector<std::string>{
                         "Bilder.zip: 18.2 MB > 18 MB. Empfehlung: nur Link senden."});
    ASSERT_EQ(mailed_links.size(), 1u);
    EXPECT_EQ(mailed_links[0].rfind(sim->base_url() + "/s/", 0), 0u);
    EXPECT_TRUE(attached.empty());

    // The drive never shows the files: a large one goes nowhere, a small one is attached.
    control("POST", "/settings", {{"sync_delay", 3600}});
    lines.clear();
    mailed_links.clear();
    const fs::path big_pdf = folder / "Bilder.pdf";
    { std::ofstream(big_pdf, std::ios::binary | std::ios::trunc); }
    fs::resize_file(big_pdf, 18874369);
    hand_off_export(root, big_pdf, deps);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Bilder.pdf: 18.0 MB > 18 MB. Empfehlung: nur Link senden.",
                                        "Kein Cloud-Link verfügbar."}));
    EXPECT_TRUE(mailed_links.empty());
    EXPECT_TRUE(attached.empty());

    fs::resize_file(big_pdf, 18874368);
    lines.clear();
    hand_off_export(root, big_pdf, deps);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(attached, std::vector<fs::path>{big_pdf});
}

// What the progress area said while an export ran, each text once in the order it came; with
// `cancel_at`, "Abbrechen" is pressed as soon as that text shows.
std::vector<std::string> watch_progress(Main& w, QPushButton* button,
                                        const std::string& cancel_at = "") {
    std::vector<std::string> texts;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::string text = parts(w).progress->text().toStdString();
        if (parts(w).progress->isHidden() || (!texts.empty() && texts.back() == text)) {
            return;
        }
        texts.push_back(text);
        if (text == cancel_at) {
            EXPECT_TRUE(parts(w).progress->cancel->isEnabled());
            parts(w).progress->cancel->click();
        }
    });
    timer.start(0);
    button->click();
    return texts;
}

TEST_F(Exports, ProgressCountsThePhotosAndCancelKeepsTheEarlierFile) {
    make_share();
    Main& w = *window;
    const std::vector<std::string> texts = watch_progress(w, row_button(1));
    // Every count in order; then the wait for the cloud to show the file.
    std::vector<std::string> seen_counts;
    for (const auto& t : texts) {
        if (t.rfind("PDF: Foto", 0) == 0) {
            seen_counts.push_back(t);
        }
    }
    // Shown at least every 250 ms, each count can be seen; they come in order.
    ASSERT_FALSE(seen_counts.empty());
    EXPECT_TRUE(std::is_sorted(seen_counts.begin(), seen_counts.end()));
    EXPECT_EQ(seen_counts.back(), "PDF: Foto 3 von 3");
    // Small enough to attach: no wait for the cloud follows.
    EXPECT_EQ(texts.back(), "PDF: Foto 3 von 3");
    EXPECT_TRUE(parts(w).progress->isHidden());
    row_button(2)->click();
    ASSERT_EQ(stage.automation->mails.size(), 2u);

    const fs::path pdf = folder / "Bilder.pdf";
    const fs::path zip = folder / "Bilder.zip";
    // Marked, so that a file put in their place shows even where it has the same bytes.
    std::ofstream(pdf, std::ios::app) << "earlier";
    std::ofstream(zip, std::ios::app) << "earlier";
    const std::string pdf_before = test_support::read_file(pdf);
    const std::string zip_before = test_support::read_file(zip);
    const auto entries = [&] {
        std::set<fs::path> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.insert(e.path().filename());
        }
        return names;
    };
    const auto entries_before = entries();
    for (const auto& [button, text] :
         {std::pair{1, "PDF: Foto 1 von 3"}, std::pair{2, "ZIP: Foto 1 von 3"}}) {
        parts(w).out->clear();
        watch_progress(w, row_button(button), text);
        EXPECT_EQ(last_line(), "Abgebrochen.") << text;
        EXPECT_TRUE(parts(w).progress->isHidden()) << text;
        EXPECT_TRUE(parts(w).table->isEnabled()) << text;
        EXPECT_TRUE(parts(w).btn_create->isEnabled()) << text;
    }
    // The earlier exports stay as they were, and no temporary file is left beside them.
    EXPECT_EQ(test_support::read_file(pdf), pdf_before);
    EXPECT_EQ(test_support::read_file(zip), zip_before);
    EXPECT_EQ(entries(), entries_before);
    EXPECT_EQ(stage.automation->mails.size(), 2u);  // nothing handed to the mail program

    // A new share of the same three photos counts its previews the same way (not cancellable).
    stage.wall += std::chrono::seconds(1);
    QStringList seen_previews;
    for (const auto& t : watch_progress(w, parts(w).btn_create)) {
        if (t.rfind("Vorschauen", 0) == 0) {
            seen_previews << QString::fromStdString(t);
        }
    }
    ASSERT_FALSE(seen_previews.isEmpty());
    EXPECT_EQ(seen_previews.back(), "Vorschauen 3 von 3") << seen_previews.join(", ").toStdString();
    ASSERT_EQ(parts(w).table->rowCount(), 2);
}

}  // namespace
}  // namespace parvelo::testing
