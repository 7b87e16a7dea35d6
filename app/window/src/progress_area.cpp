// SPDX-License-Identifier: MIT
#include "window/progress_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace parvelo {

// Shows how a running step advances, as a bar, a line of text and a cancel button, in a widget
// that stays hidden while nothing runs. begin_count or begin_wait sets the mode and the text
// pattern, then count or refresh moves the bar, and each of these two does nothing outside its own
// mode. The text goes through show_text, which appends the note. end returns to idle, so a late
// count or refresh changes nothing.
ProgressArea::ProgressArea(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("Fortschritt"));
    label = new QLabel;
    cancel = new QPushButton(QStringLiteral("Abbrechen"));
    cancel->setToolTip(QStringLiteral("Bricht den laufenden Schritt ab (Esc)"));
    row->addWidget(bar, 1);
    row->addWidget(label, 2);
    row->addWidget(cancel);
    hide();
}

void ProgressArea::begin_count(const QString& format, bool cancellable) {
    mode_ = Mode::count;
    format_ = format;
    bar->setRange(0, 0);  // busy until the first count arrives
    note_.clear();
    show_text(format_.arg(0).arg(QStringLiteral("…")));
    cancel->setEnabled(cancellable);
    show();
}

void ProgressArea::count(std::size_t done, std::size_t total) {
    if (mode_ != Mode::count) {
        return;
    }
    // A range of 0 to 0 would show the busy bar, so a total of 0 becomes 0 to 1.
    bar->setRange(0, static_cast<int>(std::max<std::size_t>(total, 1)));
    bar->setValue(static_cast<int>(done));
    show_text(format_.arg(done).arg(total));
}

void ProgressArea::begin_wait(const QString& format, Clock::time_point started,
                              std::chrono::milliseconds limit, Elapsed shown, bool cancellable) {
    mode_ = Mode::wait;
    format_ = format;
    started_ = started;
    limit_ = limit;
    shown_ = shown;
    note_.clear();
    bar->setRange(0, static_cast<int>(std::max<long long>(limit.count() / 1000, 1)));
    cancel->setEnabled(cancellable);
    refresh(started);
    show();
}

void ProgressArea::refresh(Clock::time_point now) {
    if (mode_ != Mode::wait) {
        return;
    }
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // Whole seconds, kept between 0 and the limit: with a limit of 90 s, 95 s waited shows as 90.
    // The limit must not be negative, since clamp needs ordered bounds.
    const auto waited = std::clamp(duration_cast<seconds>(now - started_), seconds(0),
                                   duration_cast<seconds>(limit_));
    const auto s = static_cast<int>(waited.count());
    bar->setValue(s);
    // A wait of 125 s reads as "125 s" or as "2:05", with the seconds padded to two digits.
    show_text(format_.arg(shown_ == Elapsed::seconds ? QStringLiteral("%1 s").arg(s)
                                                     : QStringLiteral("%1:%2").arg(s / 60).arg(
                                                           s % 60, 2, 10, QLatin1Char('0'))));
}

void ProgressArea::set_note(const QString& note) {
    note_ = note;
    show_text(base_);
}

void ProgressArea::show_text(const QString& text) {
    // Kept without the note, so that set_note can swap the note without adding it twice.
    base_ = text;
    label->setText(note_.isEmpty() ? base_ : base_ + QStringLiteral(" – ") + note_);
}

void ProgressArea::end() {
    mode_ = Mode::idle;
    note_.clear();
    cancel->setEnabled(false);
    hide();
}

QString ProgressArea::text() const {
    return label->text();
}

}  // namespace parvelo
