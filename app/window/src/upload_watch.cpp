// SPDX-License-Identifier: MIT
// The watch over a new share's upload after its link was handed over: between the steps, with
// the window usable, a timer asks the drive how many of the share's photos it shows.
#include "workflows/upload_watch.h"

#include <QTimer>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "window/step_runner.h"

namespace parvelo {

void Main::_start_upload_watch() {
    if (!upload_watch_ || !upload_drive_) {
        _end_upload_watch();
        return;
    }
    if (upload_timer_ == nullptr) {
        upload_timer_ = new QTimer(this);
        connect(upload_timer_, &QTimer::timeout, this,
                [this] { runner_->in_background("Upload verfolgen", [this] { _check_upload(); }); });
    }
    progress->begin_count(QStringLiteral("%1 von %2 Fotos in OneDrive"), false);
    upload_timer_->start(static_cast<int>(upload_check_interval.count()));
}

void Main::_check_upload() {
    if (!upload_watch_ || !upload_drive_ || upload_checking_) {
        return;
    }
    UploadCheck check;
    upload_checking_ = true;
    try {
        check = check_upload(*upload_watch_, *upload_drive_, services_.now(),
                             [this](const std::string& line) { log(line); });
    } catch (...) {
        // A click cut the check short (Cancelled): it runs now, and the next check asks again,
        // unless the click began a step, which ends the watch.
        upload_checking_ = false;
        if (upload_end_asked_) {
            _end_upload_watch();
        }
        throw;
    }
    upload_checking_ = false;
    if (check.over || upload_end_asked_) {
        _end_upload_watch();
        return;
    }
    progress->count(check.present, upload_watch_->photos.size());
}

void Main::_end_upload_watch() {
    if (upload_checking_) {
        // The drive is in the middle of a request: it goes once that returns.
        upload_end_asked_ = true;
        return;
    }
    upload_end_asked_ = false;
    if (upload_timer_ != nullptr) {
        upload_timer_->stop();
    }
    const bool watching = upload_watch_.has_value();
    upload_watch_.reset();
    upload_drive_ = {};
    if (watching) {
        progress->end();
    }
}

}  // namespace parvelo
