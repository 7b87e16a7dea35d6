// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <QApplication>

#include "imaging/imaging.h"

// Runs all tests inside one QApplication; the platform must be chosen before that is constructed,
// and a preset one wins.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    parvelo::imaging::startup(argv[0]);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    return status;
}
