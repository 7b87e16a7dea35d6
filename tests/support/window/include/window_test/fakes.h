// SPDX-License-Identifier: MIT
#pragma once
// Fakes of the window's seams: an in-memory token store, recording mail and URL services,
// answered dialogs and a clock that the waits advance instead of sleeping.
#include <QAction>
#include <QMenu>
#include <QStringList>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "window/services.h"

namespace parvelo::testing {

class MemoryTokenStore : public parvelo::oauth::TokenStore {
  public:
    std::optional<std::string> load() override {
        if (load_error) {
            throw parvelo::oauth::Error(*load_error);
        }
        return record;
    }
    void save(const std::string& r) override { record = r; }
    std::string name() const override { return "memory"; }
    std::optional<std::string> record;
    std::optional<std::string> load_error;  // set: every load fails with it
};

class RecordingUrls : public mail::UrlOpener {
  public:
    bool open_default(const std::string& url) override {
        if (fail) {
            throw std::runtime_error("keine Arbeitsumgebung");
        }
        opened.push_back(url);
        return default_works;
    }
    void open_in_browser(const std::string& url) override {
        if (fail) {
            throw std::runtime_error("kein Browser");
        }
        browser.push_back(url);
    }
    bool default_works = true;
    bool fail = false;
    std::vector<std::string> opened;
    std::vector<std::string> browser;
};

class RecordingAutomation : public mail::MailAutomation {
  public:
    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment, const mail::Tick&) override {
        if (fail) {
            throw std::runtime_error("keine Automation");
        }
        mails.push_back({subject, body, attachment});
    }
    struct Mail {
        std::string subject, body;
        std::filesystem::path attachment;
    };
    bool fail = false;
    std::vector<Mail> mails;
};

class RecordingLauncher : public mail::ProcessLauncher {
  public:
    void start(const std::string& program, const std::vector<std::string>& args) override {
        if (fail) {
            throw std::runtime_error(program + " nicht gefunden");
        }
        started.push_back({program, args});
    }
    bool fail = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
};

// What a test wants to see of and say to the window; owned by the test, outliving the window.
struct Stage {
    // Seams that throw when used: "choose_files", "confirm", "popup_menu", "open_browser";
    // "confirm" throws something that is no std::exception.
    std::set<std::string> failing;
    void fail_if(const char* seam) const {
        if (failing.count(seam) == 0) {
            return;
        }
        if (std::string(seam) == "confirm") {
            throw 42;
        }
        throw std::runtime_error(std::string(seam) + " kaputt");
    }

    // Runs inside every dialog and menu, while the handler that opened it waits for the answer.
    std::function<void()> during_dialog;
    void in_dialog() const {
        if (during_dialog) {
            during_dialog();
        }
    }

    std::deque<QStringList> file_choices;       // one per dialog; empty deque = cancel
    std::vector<QString> file_filters;          // the filter each file dialog was given
    std::deque<QString> folder_choices;         // one per folder dialog; empty deque = cancel
    int folder_dialogs = 0;                     // folder dialogs shown
    std::optional<SetupAnswer> setup_answer;    // what the first-run dialog says; none = cancel
    std::vector<std::filesystem::path> setups;  // the variable's folder, once per dialog shown
    std::vector<bool> setups_asking_id;         // whether each dialog asked for the client id
    std::string built_in_client_id;             // the build's id as the window is told it
    bool answer_yes = true;
    int questions = 0;
    int choice = 0;                     // the index that every question with several answers gets
    std::vector<QString> choice_texts;  // the text of each such question asked
    std::vector<QStringList> choice_answers;  // and its answers
    std::optional<QString> menu_choice;       // text of the action to pick; none = dismiss
    int menus = 0;
    std::vector<std::string> browser_urls;
    std::function<void(const std::string&)> browser;  // follows the sign-in redirect
    std::chrono::steady_clock::time_point clock =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::chrono::milliseconds slept{0};
    std::function<void()> on_sleep;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();

    // Set: the token store fails, so that a sign-in stops there without a browser or a network.
    std::optional<std::string> token_store_error;

    MemoryTokenStore* store = nullptr;
    RecordingUrls* urls = nullptr;
    RecordingAutomation* automation = nullptr;
    RecordingLauncher* launcher = nullptr;

    Services services() {
        Services s;
        s.choose_files = [this](QWidget*, const QString&, const QString&, const QString& filter) {
            file_filters.push_back(filter);
            fail_if("choose_files");
            in_dialog();
            if (file_choices.empty()) {
                return QStringList{};
            }
            QStringList next = file_choices.front();
            file_choices.pop_front();
            return next;
        };
        s.choose_folder = [this](QWidget*, const QString&, const QString&) {
            ++folder_dialogs;
            in_dialog();
            if (folder_choices.empty()) {
                return QString{};
            }
            QString next = folder_choices.front();
            folder_choices.pop_front();
            return next;
        };
        s.setup = [this](QWidget*, const std::filesystem::path& variable, bool asks_id) {
            setups.push_back(variable);
            setups_asking_id.push_back(asks_id);
            return setup_answer;
        };
        s.confirm = [this](QWidget*, const QString&, const QString&) {
            fail_if("confirm");
            ++questions;
            in_dialog();
            return answer_yes;
        };
        s.choose = [this](QWidget*, const QString&, const QString& text,
                          const QStringList& answers) {
            choice_texts.push_back(text);
            choice_answers.push_back(answers);
            in_dialog();
            return choice;
        };
        s.popup_menu = [this](QMenu& menu, const QPoint&) -> QAction* {
            fail_if("popup_menu");
            ++menus;
            in_dialog();
            if (!menu_choice) {
                return nullptr;
            }
            for (QAction* a : menu.actions()) {
                if (a->text() == *menu_choice) {
                    return a;
                }
            }
            return nullptr;
        };
        s.open_browser = [this](const std::string& url) {
            fail_if("open_browser");
            browser_urls.push_back(url);
            if (browser) {
                browser(url);
            }
        };
        s.built_in_client_id = built_in_client_id;
        auto st = std::make_unique<MemoryTokenStore>();
        st->load_error = token_store_error;
        store = st.get();
        s.token_store = std::move(st);
        auto u = std::make_unique<RecordingUrls>();
        urls = u.get();
        s.urls = std::move(u);
        auto a = std::make_unique<RecordingAutomation>();
        automation = a.get();
        s.mail_automation = std::move(a);
        auto l = std::make_unique<RecordingLauncher>();
        launcher = l.get();
        s.launcher = std::move(l);
        s.now = [this] { return clock; };
        s.sleep = [this](std::chrono::milliseconds d) {
            clock += d;
            slept += d;
            pump_pending_events();
            if (on_sleep) {
                on_sleep();
            }
        };
        s.wall_now = [this] { return wall; };
        return s;
    }
};

}  // namespace parvelo::testing
