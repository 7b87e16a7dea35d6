// SPDX-License-Identifier: MIT
#pragma once
// The strip below the activity log that shows what a long step is doing: a bar, a short German
// text and "Abbrechen". Hidden while nothing runs.
#include <QWidget>
#include <chrono>
#include <cstddef>

class QLabel;
class QProgressBar;
class QPushButton;

namespace parvelo {

class ProgressArea : public QWidget {
    Q_OBJECT

  public:
    using Clock = std::chrono::steady_clock;
    // How a wait shows its elapsed time: "14 s", or "4:12" for the longer ones.
    enum class Elapsed { seconds, minutes };

    explicit ProgressArea(QWidget* parent = nullptr);

    // A step that counts things; `format` holds %1 (done) and %2 (total), as in
    // "PDF: Foto %1 von %2".
    void begin_count(const QString& format, bool cancellable);
    void count(std::size_t done, std::size_t total);
    // A wait of at most `limit` that began at `started`; `format` holds %1, the time waited so
    // far, as in "Warte auf Cloud-Sync … %1". The bar fills up towards the limit.
    void begin_wait(const QString& format, Clock::time_point started,
                    std::chrono::milliseconds limit, Elapsed shown, bool cancellable);
    // Brings a wait's text and bar up to `now`.
    void refresh(Clock::time_point now);
    // Adds to the text what the step waits for besides, such as "OneDrive bittet zu warten:
    // 5 s"; empty text takes it away. The next step begins without it.
    void set_note(const QString& note);
    // Hides the area until the next step begins.
    void end();

    QString text() const;
    QProgressBar* bar = nullptr;
    QLabel* label = nullptr;
    QPushButton* cancel = nullptr;

  private:
    enum class Mode { idle, count, wait };
    Mode mode_ = Mode::idle;
    QString format_;
    Clock::time_point started_;
    std::chrono::milliseconds limit_{0};
    Elapsed shown_ = Elapsed::seconds;
    QString note_;
    QString base_;  // the text without the note
    void show_text(const QString& text);
};

}  // namespace parvelo
