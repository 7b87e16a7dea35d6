// SPDX-License-Identifier: MIT
#pragma once
// A window on a temporary OneDrive root, with a temporary working directory for its settings,
// token file and history.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <filesystem>
#include <fstream>

#include "test_support/temp_dir.h"
#include "window/main_window.h"
#include "window_test/fakes.h"
#include "window_test/parts.h"

namespace parvelo::testing {

// Gives each test a window over fresh temporary folders and restores the process afterwards. SetUp
// moves the process into work, a test calls set_root before open if the window is to see a
// OneDrive folder, and open builds the window on stage's services and starts it. The working
// directory and the OneDrive variable belong to the whole process, so TearDown puts the first back
// and removes the second.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
    }
    void TearDown() override {
        window.reset();
        // Windows does not remove a folder that is a process's current directory, so this must
        // come before tmp is destroyed.
        std::filesystem::current_path(previous_cwd);
        qunsetenv("OneDrive");
    }

    void set_root(const std::filesystem::path& p) {
        qputenv("OneDrive", QByteArray::fromStdString(p.string()));
    }

    Main& open() {
        window = std::make_unique<Main>(stage.services());
        window->start();
        return *window;
    }

    // Needs a window from open. Blank lines are dropped, so "a\n\nb" gives two entries.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const QStringList text = parts(*window).out->toPlainText().split('\n');
        for (const QString& l : text) {
            if (!l.isEmpty()) {
                lines.push_back(l.toStdString());
            }
        }
        return lines;
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    const test_support::TempDir tmp{"parvelo_window_"};
    const std::filesystem::path work = tmp / "work";
    const std::filesystem::path root = tmp / "OneDrive";
    // Read while the members are initialised, before SetUp changes directory.
    const std::filesystem::path previous_cwd = std::filesystem::current_path();
    Stage stage;
    std::unique_ptr<Main> window;
};

}  // namespace parvelo::testing
