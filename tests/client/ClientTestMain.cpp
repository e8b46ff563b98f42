/*
 * Runs every client test under a temporary HOME and the Qt standard-path test mode.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include "ClientHarness.h"

int main(int argc, char** argv)
{
    // Created before QCoreApplication and the tests, so anything that reads HOME already sees the
    // temporary folder.
    oskel::test::TemporaryHome home;
    // Makes QStandardPaths return test locations instead of the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
