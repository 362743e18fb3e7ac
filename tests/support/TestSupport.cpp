/*
 * Makes media files with ffmpeg, inspects results with ffprobe, and builds the program's windows
 * around scripted dialogs. Fixtures share one temporary folder under fixed names, so the first
 * caller makes a file and later callers get the same one. Both media tools run to their end before
 * a helper returns, whereas waitFor keeps the event loop turning, and the private bus uses it to
 * wait for its daemon's address.
 */
#include "tests/support/TestSupport.h"

#include "app/AboutBox.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/RunNotifier.h"
#include "engine/FFComponents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace testsupport {

// The static object creates the folder on the first call and removes it with its contents at
// process exit.
QString scratchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/clipvale-test-XXXXXX");
    return dir.path();
}

// The counter is shared by all names, so "out" followed by "in" gives out-1 and in-2, and no
// folder is handed out twice.
QString freshDir(const QString& name)
{
    static int counter = 0;
    QString path = scratchDir() + "/" + name + "-" + QString::number(++counter);
    QDir().mkpath(path);
    return path;
}

// The order counts, since ffmpeg applies options to the file named after them. A failed run is
// recorded as a test failure, but the path is still returned.
QString makeMedia(const QString& output, const QStringList& args)
{
    QProcess p;
    QStringList all = {"-y", "-hide_banner", "-loglevel", "error"};
    all << args << output;
    p.start("ffmpeg", all);
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << "ffmpeg " << all.join(' ').toStdString() << "\n"
                               << p.readAllStandardError().toStdString();
    return output;
}

// The file name is the whole key: two fixtures with the same name but different arguments would
// share the first one's file.
static QString cached(const QString& name, const QStringList& args)
{
    QString path = scratchDir() + "/fixture-" + name;
    if (!QFile::exists(path)) makeMedia(path, args);
    return path;
}

QString videoWithSound()
{
    return cached("av.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                             "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-shortest"});
}

QString audioOnly()
{
    return cached("audio.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                "-ac", "2", "-c:a", "libmp3lame"});
}

QString videoOnly()
{
    return cached("video.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                "-c:v", "mpeg4", "-an"});
}

QString subtitlesOnly()
{
    const QString srt = scratchDir() + "/fixture-lines.srt";
    if (!QFile::exists(srt)) {
        QFile f(srt);
        f.open(QIODevice::WriteOnly);
        f.write("1\n00:00:00,100 --> 00:00:00,900\nHello\n");
    }
    return cached("subtitles.mkv", {"-i", srt, "-c:s", "srt"});
}

QString notMedia()
{
    QString path = scratchDir() + "/fixture-notmedia.avi";
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("this is not a video file\n");
    }
    return path;
}

// Output that is not valid JSON gives an empty object, so callers then find no streams.
QJsonObject probe(const QString& file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", file});
    p.waitForFinished(60000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject probeStream(const QJsonObject& probed, const QString& codecType)
{
    for (const auto& s : probed.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == codecType) return s.toObject();
    return {};
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // Asks once more, so a condition met during the last round still counts.
        if (timer.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from taking a whole core when no events arrive.
        QThread::msleep(2);
    }
    return true;
}

std::unique_ptr<TestApp> TestApp::create(bool useStoredSettings, const QString& programFolder,
                                         const QString& listFilePath)
{
    // Created before the windows because the context takes the addresses of its dialogs and
    // opener. They stay valid when the returned pointer moves, and the windows, declared after
    // them, are destroyed first.
    auto app = std::make_unique<TestApp>();
    AppContext context;
    context.programFolder = programFolder.isEmpty() ? clipvale::engine::programFolder() : programFolder;
    context.dialogs = &app->dialogs;
    context.opener = &app->opener;
    context.useStoredSettings = useStoredSettings;
    context.listFilePath = listFilePath;
    app->windows = createAppWindows(context);
    // Plain pointers for convenience; the windows member keeps ownership.
    app->form = app->windows.form1.get();
    app->form4 = app->windows.form4.get();
    app->about = app->windows.about.get();
    // no test tells the user's desktop about its runs
    if (app->form && app->form->m_runNotifier)
        app->form->m_runNotifier->setBusForTesting(QDBusConnection(QStringLiteral("clipvale-no-bus")));
    return app;
}

void TestApp::show()
{
    form->show();
    QCoreApplication::processEvents();
}

PrivateSessionBus::PrivateSessionBus() : m_daemon(std::make_unique<QProcess>())
{
    // Without forking, the daemon stays the process that the destructor kills. It prints its
    // address on standard output, where the next step reads it.
    m_daemon->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    // On either timeout the address stays empty, which PrivateBusTest takes as the reason to skip.
    if (!m_daemon->waitForStarted(10000) || !waitFor([this] { return m_daemon->canReadLine(); }, 10000)) return;
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    m_daemon->kill();
    m_daemon->waitForFinished();
}

}  // namespace testsupport
