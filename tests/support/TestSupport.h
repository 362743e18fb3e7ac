// Shared helpers of the GUI test suites: media fixtures made with the ffmpeg
// program, ffprobe as the judge, and the program's windows wired to scripted
// dialogs.
#pragma once

#include "app/DialogLayer.h"
#include "app/Startup.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

namespace testsupport {

// A folder that lives for the whole test process.
QString scratchDir();
// A fresh empty folder under scratchDir().
QString freshDir(const QString& name);

// Runs `ffmpeg -y -hide_banner -loglevel error <args> <output>`; fails the test on error.
QString makeMedia(const QString& output, const QStringList& args);

// Small fixtures, made once per process.
QString videoWithSound();  // 2 s, 320x240, 25 fps, H.264 + AAC stereo 44100 Hz, .mp4
QString audioOnly();       // 2 s MP3, 44100 Hz stereo
QString videoOnly();       // 2 s, 320x240, 25 fps, MPEG-4 Part 2, no audio, .mp4
QString notMedia();        // a text file named .avi
QString subtitlesOnly();   // a Matroska file holding one SRT stream and nothing else

// ffprobe -show_streams -show_format as JSON.
QJsonObject probe(const QString& file);
// the first stream of that kind ("video"/"audio"), empty when none
QJsonObject probeStream(const QJsonObject& probed, const QString& codecType);

// Processes events until pred() is true or the timeout passes; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20000);

// A session bus of the test's own (a dbus-daemon), so desktop services can be
// stood in for without reaching the user's session. The address stays empty
// where no dbus-daemon can start.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const QString& address() const { return m_address; }

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
};

// The program's windows as start-up creates them, with scripted dialogs and
// a recording open action. Stored settings are off unless asked for.
struct TestApp {
    ScriptedDialogLayer dialogs;
    RecordingOpener opener;
    AppWindows windows;
    TForm1* form = nullptr;
    TForm4* form4 = nullptr;
    TFormAbout* about = nullptr;

    static std::unique_ptr<TestApp> create(bool useStoredSettings = false,
                                           const QString& programFolder = QString(),
                                           const QString& listFilePath = QString());
    // shows the main window as the message loop would (first show handler runs)
    void show();
};

}  // namespace testsupport
