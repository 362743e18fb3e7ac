// What the Linux desktop adds: files and folders dropped on the file list, and
// the sleep lock held while a conversion runs (against a private D-Bus daemon
// with stand-in logind and ScreenSaver services).
#include "app/MainWindow.h"
#include "app/SleepInhibitor.h"
#include "filelist/FileList.h"
#include "tests/support/PrivateBusTest.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

// Drops files on the list through hand-made drag events and checks the rows that result, then runs
// SleepInhibitor against fake bus services that record what they are asked. Adding goes on after
// the drop event returns, so the tests wait for the row count and for addInProgress to end before
// they read any cell. In the bus tests the fake is exported first, then the inhibitor gets its
// connections and is switched on and off. The services answer through the event loop, which is why
// locks and releases are mostly waited for.
void dropOn(FileListView* list, const QStringList& paths)
{
    // On the stack because sendEvent returns only after the event is handled, so the data outlives
    // all three events.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    // A scrolling view gets its drag events through the viewport, not through the outer widget.
    QWidget* target = list->viewport();
    const QPoint pos = target->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

QStringList captions(const FileListView* list)
{
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r) out << list->caption(r);
    return out;
}

}  // namespace

TEST(DesktopDrops, FilesAndFoldersAreAddedLikeTheAddCommand)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;

    const QString folder = testsupport::freshDir("dropped");
    QDir().mkpath(folder + "/sub/deeper");
    // The upper-case ending shows that a folder's files are matched without regard to case.
    ASSERT_TRUE(QFile::copy(testsupport::videoOnly(), folder + "/Clip One.MP4"));
    ASSERT_TRUE(QFile::copy(testsupport::audioOnly(), folder + "/sub/deeper/song.mp3"));
    ASSERT_TRUE(QFile::copy(testsupport::notMedia(), folder + "/sub/broken.avi"));
    // Must not become a row: its ending is not one that a dropped folder is searched for.
    QFile notes(folder + "/sub/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    const QString single = testsupport::videoWithSound();

    f->ListView1->appendRow("/earlier.mp4", true);
    f->ListView1->setCell(0, cellProgress, "Done");

    dropOn(f->ListView1, {folder, single});
    // Five rows are the earlier one, three from the folder and the single file. The count alone
    // could be reached before the adding has ended.
    ASSERT_TRUE(waitFor([&] { return f->ListView1->rowCount() == 5 && !f->controller().addInProgress(); }));
    // A folder's own files come before those of its subfolders, and the dropped items keep the
    // order they were dropped in.
    EXPECT_EQ(captions(f->ListView1),
              (QStringList{"/earlier.mp4", folder + "/Clip One.MP4", folder + "/sub/broken.avi",
                           folder + "/sub/deeper/song.mp3", single}));
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "") << "as the add command, earlier outcomes are cleared";
    EXPECT_EQ(f->ListView1->cell(1, cellVideoSize), "320x240");
    // Taken because of its .avi ending; that it is no media file shows only when it is read.
    EXPECT_EQ(f->ListView1->cell(2, cellProgress), "Error");
    // The size text of a file without video.
    EXPECT_EQ(f->ListView1->cell(3, cellVideoSize), "-1x-1");
    EXPECT_TRUE(f->ListView1->isChecked(4));
    // a dropped folder's files keep their place below the folder's parent; a file dropped by itself has none
    EXPECT_EQ(f->ListView1->baseFolder(1), QFile::encodeName(QFileInfo(folder).absolutePath()));
    // Row 3 lies two folders further down, yet its base is the parent of the folder that was
    // dropped, not its own folder.
    EXPECT_EQ(f->ListView1->baseFolder(3), QFile::encodeName(QFileInfo(folder).absolutePath()));
    EXPECT_EQ(f->ListView1->baseFolder(4), QByteArray());

    // refused while converting or adding, like the command
    f->run().queue.state.ConversionRunning = true;
    dropOn(f->ListView1, {single});
    f->run().queue.state.ConversionRunning = false;
    f->controller().setAddInProgress(true);
    dropOn(f->ListView1, {single});
    f->controller().setAddInProgress(false);
    // between two files of a run nothing converts, but the run's list and statuses stay
    f->LockCommands();
    dropOn(f->ListView1, {single});
    QCoreApplication::processEvents();
    // An accepted drop would have cleared this outcome, as it did for row 0 above, so "Error"
    // shows that the drop was refused.
    EXPECT_EQ(f->ListView1->cell(2, cellProgress), "Error");
    f->UnlockCommands();
    QCoreApplication::processEvents();
    // The events were processed once more after the unlock, so a drop merely put off would have
    // shown up as a sixth row.
    EXPECT_EQ(f->ListView1->rowCount(), 5);
}

TEST(DesktopDrops, FolderOfModernFilesTakesWhatTheSupportedFilterTakes)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;

    const QString folder = testsupport::freshDir("dropped-modern");
    QDir().mkpath(folder + "/sub");
    const QStringList lavfiVideo = {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1"};
    const QStringList lavfiAudio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
    testsupport::makeMedia(folder + "/a.mkv", lavfiVideo + QStringList{"-c:v", "mpeg4"});
    testsupport::makeMedia(folder + "/sub/b.FLAC", lavfiAudio + QStringList{"-c:a", "flac"});
    testsupport::makeMedia(folder + "/c.webm", lavfiVideo + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime"});
    // the "All Files" pattern is for the dialog only: these are not taken
    for (const QString& other : {folder + "/notes.txt", folder + "/no-extension"}) {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    dropOn(f->ListView1, {folder});
    ASSERT_TRUE(waitFor([&] { return f->ListView1->rowCount() == 3 && !f->controller().addInProgress(); }));
    // The files of the folder itself come first, then "sub", whose upper-case ending is matched
    // too.
    EXPECT_EQ(captions(f->ListView1), (QStringList{folder + "/a.mkv", folder + "/c.webm", folder + "/sub/b.FLAC"}));
    EXPECT_EQ(f->ListView1->cell(0, cellVideoSize), "64x64");
    EXPECT_EQ(f->ListView1->cell(1, cellVideoSize), "64x64");
    EXPECT_EQ(f->ListView1->cell(2, cellVideoSize), "-1x-1");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(f->ListView1->cell(row, cellProgress), "") << row;
}

namespace {

// Stand-ins for the two desktop services, exported on a private bus.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList calls;
    // The test's end of the pipe that plays the lock; -1 until Inhibit has been called.
    int readEnd = -1;
    ~FakeLogind() override
    {
        if (readEnd >= 0) ::close(readEnd);
    }
    // 1: the lock's descriptor is closed everywhere; 0: still held
    int lockReleased() const
    {
        char byte;
        // With every write end closed, read() reports end of file as 0. While one is open it gives
        // -1 at once, since the pipe is non-blocking; a blocking one would hang the test here.
        return ::read(readEnd, &byte, 1) == 0 ? 1 : 0;
    }
public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        calls << QStringList{what, who, why, mode}.join('|');
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
        readEnd = fds[0];
        // The original write end is closed right after this. Left open, it would keep the pipe
        // alive from inside the test, and lockReleased() would never see the end of file.
        QDBusUnixFileDescriptor lock(fds[1]);  // keeps a copy of its own
        ::close(fds[1]);
        return lock;
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
public slots:
    uint Inhibit(const QString& app, const QString&)
    {
        calls << "Inhibit " + app;
        // A fixed cookie, so that the test can recognise it when UnInhibit hands it back.
        return 42;
    }
    void UnInhibit(uint cookie) { calls << "UnInhibit " + QString::number(cookie); }
};

class SleepInhibitorTest : public testsupport::PrivateBusTest {
protected:
    // A connection under a name that was never registered is not connected, which stands for a bus
    // that does not exist.
    const QDBusConnection none{QStringLiteral("clipvale-no-bus")};
};

}  // namespace

TEST_F(SleepInhibitorTest, LogindLockIsHeldForTheRunAndClosedAfterIt)
{
    FakeLogind logind;
    exportService("org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    SleepInhibitor inhibitor;
    // The system bus comes first, where logind is looked for, and the session bus second.
    inhibitor.setBusesForTesting(client, none);

    inhibitor.setInhibited(true);
    ASSERT_TRUE(waitFor([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(logind.calls, QStringList{"sleep:idle|Clipvale|Converting media files|block"});
    // Checked while the lock is held, so that the 1 awaited below is known to be a change.
    EXPECT_EQ(logind.lockReleased(), 0);

    inhibitor.setInhibited(false);
    EXPECT_FALSE(inhibitor.isHeld());
    // isHeld() changes at once, but other copies of the descriptor may be closed a little later,
    // so this is waited for.
    EXPECT_TRUE(waitFor([&] { return logind.lockReleased() == 1; }));
}

TEST_F(SleepInhibitorTest, WithoutLogindTheScreenSaverIsAskedAndReleased)
{
    FakeScreenSaver screenSaver;
    exportService("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", &screenSaver);
    SleepInhibitor inhibitor;
    inhibitor.setBusesForTesting(client, client);  // the bus has no logind

    inhibitor.setInhibited(true);
    // Held only after two steps: logind is not found on the bus, then the ScreenSaver is asked and
    // answers.
    ASSERT_TRUE(waitFor([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(screenSaver.calls, QStringList{"Inhibit Clipvale"});
    inhibitor.setInhibited(false);
    EXPECT_TRUE(waitFor([&] { return screenSaver.calls.size() == 2; }));
    EXPECT_EQ(screenSaver.calls.value(1), "UnInhibit 42");

    // a run that ends before the bus answers gives the late lock straight back
    screenSaver.calls.clear();
    SleepInhibitor quick;
    quick.setBusesForTesting(none, client);  // no system bus: straight to the ScreenSaver
    quick.setInhibited(true);
    quick.setInhibited(false);
    // Both calls must arrive: the lock that was asked for cannot be dropped silently, because its
    // cookie comes only with the answer.
    EXPECT_TRUE(waitFor([&] { return screenSaver.calls.size() == 2; }));
    EXPECT_EQ(screenSaver.calls, (QStringList{"Inhibit Clipvale", "UnInhibit 42"}));
    EXPECT_FALSE(quick.isHeld());
}

TEST(SleepInhibition, NoBusIsHarmlessAndSilent)
{
    auto app = TestApp::create();
    // Static because a message handler is a plain function pointer: the lambda can capture nothing
    // and reaches only static variables. Cleared in case the test is repeated within one process.
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg && type != QtInfoMsg) warnings << msg;
    });
    {
        SleepInhibitor inhibitor;
        const QDBusConnection none(QStringLiteral("clipvale-no-bus"));
        inhibitor.setBusesForTesting(none, none);
        inhibitor.setInhibited(true);
        QCoreApplication::processEvents();
        EXPECT_FALSE(inhibitor.isHeld());
        inhibitor.setInhibited(false);
    }
    // the window's own, through the run's lock and unlock, on whatever buses this machine has
    app->form->LockCommands();
    ASSERT_NE(app->form->m_sleepInhibitor, nullptr);
    EXPECT_TRUE(app->form->m_sleepInhibitor->isInhibited());
    // The condition is never true, so this just runs the event loop for the whole time and lets
    // late answers or warnings come in.
    waitFor([] { return false; }, 300);
    app->form->UnlockCommands();
    EXPECT_FALSE(app->form->m_sleepInhibitor->isInhibited());
    EXPECT_FALSE(app->form->m_sleepInhibitor->isHeld());
    qInstallMessageHandler(previous);
    // With a session bus set, the machine's own services may cause warnings, so silence is
    // demanded only without one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        EXPECT_EQ(warnings, QStringList{});
    }
}

#include "DesktopIntegrationTest.moc"
