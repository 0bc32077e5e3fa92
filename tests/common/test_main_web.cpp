#include "framework/RqEngine.h"

#include <QApplication>
#include <gtest/gtest.h>

// Widget tests of the engine and of windows with browsers: the program's own
// URL schemes are registered before the application object, as the program
// entry does.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
