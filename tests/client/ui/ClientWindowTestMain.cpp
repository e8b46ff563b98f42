#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "ClientHarness.h"

int main(int argc, char** argv)
{
    // Window tests run on the offscreen platform, also when ctest lists them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    oskel::test::TemporaryHome home;
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
