// SPDX-License-Identifier: MIT
#pragma once
// The window's widgets, found as accessibility tools and Qt tests find them: by their object
// names. A widget that is gone or renamed fails the test that asks for it, with its name.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <stdexcept>
#include <string>

#include "window/main_window.h"
#include "window/photo_list.h"
#include "window/progress_area.h"

namespace parvelo::testing {

// Looks up the window's widgets once, on construction, and keeps them as typed pointers that a
// test can read and drive directly. The members are filled through find, so construction either
// ends with every pointer non-null or throws at the first name that does not match. The window
// owns the widgets, so a Parts must not be used once its window is gone.
struct Parts {
    explicit Parts(const Main& w)
        : lbl_onedrive(find<QLabel>(w, "onedrive_label")),
          btn_choose_onedrive(find<QPushButton>(w, "choose_onedrive")),
          btn_pick(find<QPushButton>(w, "pick")),
          list(find<PhotoList>(w, "photos")),
          cmb_rights(find<QComboBox>(w, "rights")),
          cmb_expiry(find<QComboBox>(w, "expiry")),
          customer(find<QLineEdit>(w, "customer")),
          customer_hint(find<QLabel>(w, "customer_hint")),
          btn_create(find<QPushButton>(w, "create")),
          out(find<QPlainTextEdit>(w, "log")),
          table(find<QTableWidget>(w, "shares")),
          btn_reload(find<QPushButton>(w, "reload")),
          btn_delete(find<QPushButton>(w, "delete")),
          progress(find<ProgressArea>(w, "progress")) {}

    QLabel* lbl_onedrive;
    QPushButton* btn_choose_onedrive;
    QPushButton* btn_pick;
    PhotoList* list;
    QComboBox* cmb_rights;
    QComboBox* cmb_expiry;
    QLineEdit* customer;
    QLabel* customer_hint;
    QPushButton* btn_create;
    QPlainTextEdit* out;
    QTableWidget* table;
    QPushButton* btn_reload;
    QPushButton* btn_delete;
    ProgressArea* progress;

  private:
    template <class W>
    static W* find(const Main& w, const char* name) {
        // The search covers all descendants and matches name and class together, so a widget with
        // the right name but another type comes back null too.
        W* widget = w.findChild<W*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            throw std::logic_error(std::string("the window has no widget named ") + name);
        }
        return widget;
    }
};

// Searches the window afresh on each call, so nothing is cached between calls.
inline Parts parts(const Main& w) {
    return Parts(w);
}

}  // namespace parvelo::testing
