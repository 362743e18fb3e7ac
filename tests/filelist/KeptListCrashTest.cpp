// The list survives a process killed outright: a window that has converted
// one row of three is killed with SIGKILL; the next start offers the list
// back, and a run then converts only what was left.
#include "tests/convert/ConvertTestSupport.h"

#include "filelist/ListKeeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using namespace converttest;
using testsupport::TestApp;
using testsupport::waitFor;

namespace {

const char kMp3Entry[] = "MP3 - Mpeg Layer3 Audio (*.mp3)";
// These variables carry the paths from the parent test to the child, which is the same test
// program started again.
const char kChildList[] = "CLIPVALE_TEST_KEPT_LIST";
const char kChildOut[] = "CLIPVALE_TEST_KEPT_OUT";
const char kChildSources[] = "CLIPVALE_TEST_KEPT_SOURCES";

// A file that is missing or cannot be opened reads as empty, so callers can poll for contents
// before the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int filesIn(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

}  // namespace

// The process that gets killed; runs only when the test below starts it.
TEST(KeptListChild, ConvertsOneRowAndWaitsToBeKilled)
{
    const QString path = qEnvironmentVariable(kChildList);
    // In an ordinary run the variable is unset and the test is skipped; without this guard it
    // would end in the endless loop below and hang the whole program.
    if (path.isEmpty()) GTEST_SKIP() << "started by KeptList.SurvivesAKilledProcess";
    auto app = TestApp::create(false, QString(), path);
    app->show();
    ASSERT_TRUE(waitFor([&] { return app->form->m_listKeeper != nullptr; }));
    TForm1* f = app->form;
    ASSERT_TRUE(chooseEntry(f, kMp3Entry));
    f->EditOutputFolder->setText(qEnvironmentVariable(kChildOut));
    QList<QByteArray> sources;
    // The parent joined the paths with line breaks, which its generated names do not contain. Rows
    // hold file names as bytes, hence the encoding.
    for (const QString& source : qEnvironmentVariable(kChildSources).split('\n')) sources << QFile::encodeName(source);
    f->AddChosenSourceFiles(sources);
    // Only row 0 stays checked, so the run below converts that one alone.
    f->ListView1->setChecked(1, false);
    f->ListView1->setChecked(2, false);
    // row 1 gets settings of its own (the lowest sound bitrate) and a cut
    const int bitrate = f->ComboAudioBitrate->currentIndex();
    ASSERT_TRUE(pickIndex(f->ComboAudioBitrate, 0));
    f->ListView1->selectRow(1);
    f->ApplySettingsToRows1Click();
    ASSERT_TRUE(pickIndex(f->ComboAudioBitrate, bitrate));
    convert::CutRange cut;
    // The cut starts at 0.25 s and has no end, so 0.75 s of the one-second source remain.
    cut.start = convert::CutPoint::atTimeUs(250000);
    ASSERT_EQ(f->controller().setCut(1, cut), QString());
    ASSERT_TRUE(runToEnd(*app));
    ASSERT_EQ(f->ListView1->cell(0, cellProgress), "Done");
    // Checked only after the run, row 1 is the work left over for the next start.
    f->ListView1->setChecked(1, true);  // row 2 stays unchecked by the user
    const QList<KeptRow> rows = f->keptRows();
    ASSERT_EQ(rows.size(), 3);
    // The finished row is still kept as checked; it is the restoring that brings it back
    // unchecked, as the parent test expects.
    EXPECT_EQ(rows[0], (KeptRow{sources[0], "", true, "Done"}));
    EXPECT_EQ(rows[2], (KeptRow{sources[2], "", false, ""}));
    EXPECT_FALSE(rows[1].settings.isEmpty());
    const QByteArray expected = serializeKeptRows(rows);
    // The file follows a change with some delay. The parent may kill this process only once the
    // last change is on disk, so the message waits until the bytes match.
    ASSERT_TRUE(waitFor([&] { return readFile(path) == expected; })) << readFile(path).constData();
    std::fputs("kept\n", stdout);
    // Output to a pipe is buffered, and this process never reaches the normal exit that would
    // write it out.
    std::fflush(stdout);
    // The window stays open and goes on holding the list until the kill, so no normal close gets
    // to remove the file.
    for (;;) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

TEST(KeptList, SurvivesAKilledProcess)
{
    const QString root = testsupport::freshDir("kept-crash");
    const QString path = root + "/state/Larkmoor/Clipvale.list";
    const QString out = root + "/out";
    QDir().mkpath(out);
    QStringList sources;
    for (const char* name : {"one", "two", "three"})
        sources << testsupport::makeMedia(root + "/" + name + ".wav",
                                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"});

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(kChildList, path);
    env.insert(kChildOut, out);
    env.insert(kChildSources, sources.join('\n'));
    child.setProcessEnvironment(env);
    // The filter matches the child's suite only; otherwise the child would run this test too and
    // start a child of its own.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KeptListChild.*"});
    ASSERT_TRUE(child.waitForStarted(60000));
    QByteArray childOut;
    // Output may arrive in pieces, so it is collected. A child that stops early ends the wait at
    // once instead of using up the four minutes, and the assertion below then shows what it
    // printed.
    waitFor(
        [&] {
            childOut += child.readAllStandardOutput();
            return child.state() != QProcess::Running || childOut.contains("kept\n");
        },
        240000);
    ASSERT_TRUE(childOut.contains("kept\n") && child.state() == QProcess::Running)
        << childOut.constData() << child.readAllStandardError().constData();
    // Taken while the child is alive, this is the yardstick for both later reads: after the second
    // window has closed and after the kill.
    const QByteArray kept = readFile(path);

    // an instance started beside the running one is not asked and keeps nothing
    {
        auto beside = TestApp::create(false, QString(), path);
        beside->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(beside->dialogs.shownMessages.empty());
        beside->form->close();
    }
    EXPECT_EQ(readFile(path), kept);

    ::kill(pid_t(child.processId()), SIGKILL);
    // The next window may start only when the process is really gone, or the list would still
    // count as held by it.
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(readFile(path), kept) << "the list outlives the process";
    EXPECT_EQ(filesIn(out), 1);

    auto app = TestApp::create(false, QString(), path);
    app->show();  // Yes is the default answer
    TForm1* f = app->form;
    ASSERT_TRUE(waitFor([&] { return f->m_listKeeper != nullptr && f->ListView1->rowCount() == 3; }));
    EXPECT_EQ(shownTexts(*app), QStringList{"The list from your last session was not closed normally. Restore it?"});
    EXPECT_EQ(f->ListView1->sourcePath(1), QFile::encodeName(sources[1]));
    EXPECT_FALSE(f->ListView1->isChecked(0)) << "a finished row comes back unchecked";
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "Done");
    EXPECT_TRUE(f->ListView1->isChecked(1));
    EXPECT_FALSE(f->ListView1->isChecked(2));
    EXPECT_EQ(f->ListView1->cell(2, cellDuration), "00:00:01") << "restored rows are probed as added ones";
    // the second row's own settings and cut came back with it
    const convert::SourceRow& own = f->controller().row(1);
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(own.own.has_value());
    EXPECT_EQ(own.own->state.lists[ListId::AudioBitrate].index, 0);
    EXPECT_EQ(own.cut.start, convert::CutPoint::atTimeUs(250000));
    EXPECT_FALSE(own.cut.end.has_value());

    // This is a new window, so the entry and output folder are chosen again just as in the child.
    ASSERT_TRUE(chooseEntry(f, kMp3Entry));
    f->EditOutputFolder->setText(out);
    ASSERT_TRUE(runToEnd(*app));
    // The run clears the progress of rows it does not convert, so the restored "Done" gives way to
    // an empty cell.
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "");
    EXPECT_EQ(f->ListView1->cell(1, cellProgress), "Done");
    EXPECT_EQ(f->ListView1->cell(2, cellProgress), "");
    EXPECT_EQ(filesIn(out), 2) << "only the rest was converted";
    EXPECT_TRUE(QFileInfo::exists(out + "/two.mp3"));
    // converted with its own cut: the last 0.75 s of the second
    const double seconds =
        testsupport::probe(out + "/two.mp3").value("format").toObject().value("duration").toString().toDouble();
    // MP3 sound comes in frames of 1152 samples, about 0.026 s at 44100 Hz, so the length cannot
    // be met exactly; the tolerance allows for about two frames.
    EXPECT_NEAR(seconds, 0.75, 0.06);
}
