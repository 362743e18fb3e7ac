// The built program started from a folder without its engine module.
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(Startup, MissingEngineShowsTheMessageOnceAndEnds)
{
    // The program is expected beside the test binary, so a build that left it out stops here
    // instead of looking like a failed start.
    const QString built = QCoreApplication::applicationDirPath() + "/clipvale";
    ASSERT_TRUE(QFile::exists(built));
    const QString folder = testsupport::freshDir("no-engine");
    const QString copy = folder + "/clipvale";
    // The executable is copied by itself, so the engine module stays behind and the start has to
    // fail.
    ASSERT_TRUE(QFile::copy(built, copy));
    ASSERT_FALSE(QFile::exists(folder + "/libclipvale-engine.so"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The message has to reach standard error, since the count below reads it from there and
    // nobody could close a dialog.
    env.insert("CLIPVALE_DIALOGS", "stderr");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(copy, {});
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // A normal exit with a non-zero code means the program ended itself and did not crash.
    EXPECT_NE(program.exitCode(), 0);
    const QString line = "Information: Some files are missing. Please re-install this software\n";
    EXPECT_EQ(err.count(line), 1) << qPrintable(err);
}
