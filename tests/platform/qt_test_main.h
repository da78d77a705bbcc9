#pragma once

#include <gtest/gtest.h>

// The main of a test binary whose code needs a Qt application object (QCoreApplication, QGuiApplication
// or QApplication) on the main thread.
template <typename Application>
int runQtTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Application application(argc, argv);
    return RUN_ALL_TESTS();
}
