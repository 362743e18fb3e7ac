// Hostile input and faults through the built program: outputs cut short by
// a crash, FIFOs whose other end never comes, links to devices where a file
// belongs, lists and presets that break their own rules, and sound that
// cannot reach its loudness target. Fixtures are made at test time.
#include "tests/convert/ConvertTestSupport.h"

#include "app/WindowState.h"
#include "filelist/BoundedRead.h"
#include "filelist/ListKeeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built program as a child process and judges it by its exit status, its output rows, its
// error text and the files it leaves. Runs that end by themselves go through runClipvale, which
// returns an Outcome. Runs that must be signalled while blocked use spawnClipvale, then
// waitsForPartner to see the block and waitBounded to collect the end. Two tests build the window
// inside this process with TestApp instead, to look at its menu and list. The environment table
// declared here is what spawnClipvale copies for its child.
extern char** environ;

using namespace converttest;

namespace {

QString programPath()
{
    // The program is looked for in the folder of the running test binary, so the two have to be
    // built side by side.
    return QCoreApplication::applicationDirPath() + "/clipvale";
}

struct Outcome {
    // Stays -1 when the program timed out, did not start or crashed, so it never equals a real
    // exit status.
    int exitCode = -1;
    QString out;
    QString err;
    // per list row, as the batch mode prints them
    QStringList statuses;
    // Runs parallel to statuses: the same index in both belongs to the same printed row.
    QStringList outputs;
};

Outcome runClipvale(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable picks Qt's platform plugin. The child must not inherit the test's choice, so
    // that batch mode is tried without one.
    env.remove("QT_QPA_PLATFORM");
    // A state folder of its own keeps the run away from the state of the user who runs the tests.
    env.insert("XDG_STATE_HOME", testsupport::freshDir("hostile-state"));
    process.setProcessEnvironment(env);
    process.start(programPath(), arguments);
    Outcome run;
    // The bound is ten minutes. A program that could not be started also lands here, since
    // waitForFinished returns false for it, and the caller gets the default Outcome with empty
    // texts.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() has no meaning, so the exit kind is checked first and a crash
    // becomes -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        // Rows are told from other output by having at least eight tab-separated fields. Empty
        // fields keep their place in the split, so index 5 is the status and index 7 the output
        // path even when a field between them is blank.
        if (fields.size() < 8) continue;
        run.statuses << fields[5];
        run.outputs << fields[7];
    }
    return run;
}

QString flat(const Outcome& run)
{
    // Both texts go in through one arg call. With two calls in a row, a "%3" that happened to
    // stand in the program's output would be taken for a placeholder.
    return QStringLiteral("exit %1\n%2%3").arg(run.exitCode).arg(run.out, run.err);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT in a helper leaves only the helper; the calling test goes on. The file is closed
    // when the helper returns, so a program started afterwards sees the whole content.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as one that holds nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void cutTo(const QString& path, double share)
{
    const qint64 size = QFileInfo(path).size();
    // An empty file has nothing to cut, so the case would prove nothing.
    ASSERT_GT(size, 0);
    // Keeps the front of the file and rounds down: a share of 0.5 of 1001 bytes leaves 500.
    // Whatever the format stores at the start, such as its stated length, survives the cut.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(double(size) * share)), 0);
}

void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

void makeLink(const QString& target, const QString& link)
{
    // A symbolic link is made without looking at its target, so devices and FIFOs serve as well as
    // files. It fails when the link's name is already taken.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

const char kMp3Entry[] = "MP3 - Mpeg Layer3 Audio (*.mp3)";
const char kWavEntry[] = "WAV - Waveform Audio (*.wav)";
const char kFlacEntry[] = "FLAC - Free Lossless Audio (*.flac)";
const char kMkvCopy[] = "MKV - Copy Streams, No Re-encoding (*.mkv)";
const char kMp4Copy[] = "MP4 - Copy Streams, No Re-encoding (*.mp4)";

// 4 s of picture and sound: long enough that a cut loses whole seconds.
QString avSource()
{
    // Made by the first call and shared by later ones in the same process, so tests must not
    // change the file. At 25 frames a second, "-g 25" puts a key frame at least once a second.
    static const QString path = testsupport::makeMedia(
        testsupport::scratchDir() + "/hostile-av.mkv",
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
         "-c:a", "aac", "-shortest"});
    return path;
}

double lufsOf(const QString& file)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-nostats", "-i", file, "-map", "0:a:0", "-af", "ebur128", "-f", "null",
                            "-"});
    ffmpeg.waitForFinished(120000);
    const QString out = QString::fromUtf8(ffmpeg.readAllStandardError());
    // The filter also logs running values while it measures. Searching from the last "Summary:" on
    // picks the figure for the whole file instead of one of those.
    const qsizetype summary = out.lastIndexOf("Summary:");
    const QRegularExpressionMatch m = QRegularExpression(R"(I:\s+(-?[0-9.]+|-inf) LUFS)").match(out, summary);
    // -1000 stands for no reading and lies far outside the tolerance of the callers' comparisons,
    // so a failed measurement cannot pass as a good one.
    return m.hasMatch() ? m.captured(1).toDouble() : -1000;
}

}  // namespace

// An earlier output cut short (its index still naming the full length) is
// converted again under the next free name with --if-exists skip; a whole
// one is skipped.
TEST(HostileInputs, CutOutputsAreConvertedAgainNotSkipped)
{
    struct Case {
        const char* name;
        const char* entry;
        const char* extension;
        double keptShare;  // of the output's bytes; 1: whole
        const char* status;
    };
    const Case cases[] = {
        {"MP4 copy, whole", kMp4Copy, "mp4", 1.0, "Skipped"},
        {"MP4 copy cut to 50% (index at the front)", kMp4Copy, "mp4", 0.5, "Done"},
        {"MKV copy, whole", kMkvCopy, "mkv", 1.0, "Skipped"},
        {"MKV copy cut to 90%", kMkvCopy, "mkv", 0.9, "Done"},
        {"MP3, whole", kMp3Entry, "mp3", 1.0, "Skipped"},
        {"MP3 cut to 60% (Xing frame count)", kMp3Entry, "mp3", 0.6, "Done"},
        {"WAV cut to 60% (RIFF sizes)", kWavEntry, "wav", 0.6, "Done"},
        {"FLAC cut to 60% (STREAMINFO)", kFlacEntry, "flac", 0.6, "Done"},
    };
    const QString source = avSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The share is part of the folder name, so the whole and the cut case of one format do not
        // meet: the MP4 cases use "hostile-cut-mp4-100" and "hostile-cut-mp4-50".
        const QString out = testsupport::freshDir(QString("hostile-cut-%1-%2").arg(QString::fromLatin1(c.extension)).arg(int(c.keptShare * 100)));
        const Outcome first = runClipvale({"--batch", "--format", c.entry, "--output-folder", out, source});
        ASSERT_EQ(first.exitCode, 0) << qPrintable(flat(first));
        const QString earlier = out + "/hostile-av." + c.extension;
        ASSERT_TRUE(QFileInfo::exists(earlier));
        if (c.keptShare < 1) cutTo(earlier, c.keptShare);
        // Read after the cut and before the second run, so the comparison at the end of the loop
        // shows whether that run touched the file.
        const QByteArray earlierBytes = readBytes(earlier);

        const Outcome again = runClipvale({"--batch", "--format", c.entry, "--output-folder", out, "--if-exists", "skip",
                                       source});
        EXPECT_EQ(again.exitCode, 0) << qPrintable(flat(again));
        EXPECT_EQ(again.statuses, QStringList{c.status}) << qPrintable(flat(again));
        const bool redone = QString(c.status) == "Done";
        // A skipped row still names the file it was skipped for. A cut one gets a neighbour:
        // beside the short hostile-av.mp4 the new output is hostile-av-1.mp4.
        EXPECT_EQ(again.outputs, QStringList{redone ? out + "/hostile-av-1." + c.extension : earlier});
        EXPECT_EQ(readBytes(earlier), earlierBytes) << "the earlier file is left as it was";
    }
}

namespace {

// The program started directly, so that its death by a signal shows.
pid_t spawnClipvale(const QStringList& arguments)
{
    // The byte arrays own the text, while argv holds only pointers into them, so they have to live
    // until posix_spawn has returned. Both pointer lists need a closing null.
    std::vector<QByteArray> args{QFile::encodeName(programPath())};
    for (const QString& a : arguments) args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env;
    // Copies the environment without the platform choice, as runClipvale does. The 16 compared
    // characters include the equals sign, so variables whose names are merely longer, such as
    // QT_QPA_PLATFORM_PLUGIN_PATH, are kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (QByteArray& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nobody reads this child's output; only the way it ends counts. With /dev/null there is no
    // pipe that could fill up and block it somewhere other than the FIFO.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn reports failure by returning an error number, not through pid. Setting -1 lets
    // the caller check one value. A valid pid must later be reaped, which waitBounded does.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the process sits in the kernel waiting for a FIFO's other end.
bool waitsForPartner(pid_t pid)
{
    // Linux names here the kernel function in which the process sleeps. If the file cannot be
    // read, for instance because the process is gone, the text stays empty and the answer is
    // false.
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    // Several names are accepted because the function that waits on a FIFO is called differently
    // from one kernel to another.
    return where == "wait_for_partner" || where == "pipe_read" || where == "pipe_wait" || where == "fifo_open";
}

// waitpid with a generous bound; -1 when it did not end.
int waitBounded(pid_t pid, std::chrono::seconds bound)
{
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG the call returns 0 at once while the child still runs, so the loop can
        // watch the deadline between polls 20 ms apart.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // By now the child has been killed and reaped, so no process is left over for the next case.
    // Its real status is dropped, since death by this SIGKILL says nothing about the signal under
    // test.
    return -1;
}

}  // namespace

// A FIFO option waits for the other end, and each stopping signal ends that
// wait and the process, by that signal.
TEST(HostileInputs, StoppingSignalsEndWaitsOnFifos)
{
    const QString root = testsupport::freshDir("hostile-fifo");
    const QString clip = testsupport::audioOnly();
    struct Case {
        const char* name;
        int signal;
        bool report;  // else --files-from
    };
    const Case cases[] = {
        {"--report FIFO without a reader, SIGTERM", SIGTERM, true},
        {"--report FIFO without a reader, SIGINT", SIGINT, true},
        {"--files-from FIFO without a writer, SIGHUP", SIGHUP, false},
        {"--files-from FIFO without a writer, SIGTERM", SIGTERM, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fifo = root + QStringLiteral("/fifo%1").arg(n++);
        makeFifo(fifo);
        // The report case names a clip because the report is only where results go. The other case
        // names none: its files would come from the FIFO itself.
        const QStringList arguments =
            c.report ? QStringList{"--batch", "--format", kMp3Entry, "--output-folder", root, "--report", fifo, clip}
                     : QStringList{"--batch", "--format", kMp3Entry, "--output-folder", root, "--files-from", fifo};
        const pid_t pid = spawnClipvale(arguments);
        ASSERT_GT(pid, 0);
        // the wait is reached (or, on a machine too slow for that, the signal comes earlier: the same end)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!waitsForPartner(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Makes sure that the signal meets a process that is really blocked, not one that is still
        // starting up.
        EXPECT_TRUE(waitsForPartner(pid)) << "it waits for the FIFO's other end";
        ::kill(pid, c.signal);
        const int status = waitBounded(pid, std::chrono::seconds(120));
        ASSERT_NE(status, -1) << "the signal ended the wait";
        // True only when the signal itself ended the process. A program that caught SIGTERM and
        // then exited with a code such as 143 would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    }
    // Hidden files are counted too, so an unfinished output under a dot name would also be
    // noticed.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).filter(".mp3").size(), 0);

    // and with the other end there, a FIFO serves as the option means
    const QString list = root + "/list-fifo";
    makeFifo(list);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of
    // its own while runClipvale blocks this one. The temporary stream closes at the end of its
    // statement, which gives the reader its end of file.
    std::thread writer([&] {
        std::ofstream(QFile::encodeName(list).toStdString()) << clip.toStdString() << "\n";
    });
    const Outcome listed = runClipvale({"--batch", "--format", kMp3Entry, "--output-folder", root, "--files-from", list});
    writer.join();
    EXPECT_EQ(listed.exitCode, 0) << qPrintable(flat(listed));
    EXPECT_EQ(listed.statuses, QStringList{"Done"});
}

// Each option takes the kinds of file it means and reads within a bound; a
// device, a FIFO where a file belongs, or too much is a usage error with
// the reason.
TEST(HostileInputs, SpecialFilesAndOversizedInputsAreRefusedWithReasons)
{
    const QString root = testsupport::freshDir("hostile-special");
    const QString clip = testsupport::audioOnly();
    makeLink("/dev/zero", root + "/zero.json");
    makeFifo(root + "/fifo.json");
    // One byte over the limit, the smallest size that has to be refused.
    writeBytes(root + "/huge.json", QByteArray(kPresetMostBytes + 1, ' '));
    writeBytes(root + "/long-line.txt", clip.toUtf8() + "\n" + QByteArray(5000, 'a') + "\n");
    writeBytes(root + "/nul-line.txt", clip.toUtf8() + "\n" + clip.toUtf8() + QByteArray(1, '\0') + "x\n");
    const QStringList batch{"--batch", "--format", kMp3Entry, "--output-folder", root};
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"preset linked to /dev/zero", {"--batch", "--output-folder", root, "--preset", root + "/zero.json", clip}, 2,
         "it is not a regular file"},
        {"preset that is a FIFO", {"--batch", "--output-folder", root, "--preset", root + "/fifo.json", clip}, 2,
         "it is not a regular file"},
        {"preset above 1 MiB", {"--batch", "--output-folder", root, "--preset", root + "/huge.json", clip}, 2,
         "it is larger than 1 MiB"},
        {"--files-from /dev/zero", batch + QStringList{"--files-from", "/dev/zero"}, 2,
         "it is neither a regular file nor a FIFO"},
        {"--files-from with a line above 4096 bytes", batch + QStringList{"--files-from", root + "/long-line.txt"}, 2,
         "line 2 is longer than 4096 bytes"},
        {"--files-from with a NUL byte inside a line", batch + QStringList{"--files-from", root + "/nul-line.txt"},
         2, "line 2 holds a NUL byte"},
        {"--report to a device", batch + QStringList{"--report", "/dev/null", clip}, 2,
         "it is neither a regular file nor a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runClipvale(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(flat(run));
        // The exit status alone would not tell one refusal from another, so the reason is checked
        // as well.
        EXPECT_TRUE(run.err.contains(c.says)) << qPrintable(flat(run));
        EXPECT_FALSE(run.out.contains(QChar(0))) << "no raw NUL reaches standard output";
    }
    EXPECT_TRUE(QDir(root).entryList({"*.mp3"}, QDir::Files).isEmpty()) << "nothing was converted";
    const QString help = runClipvale({"--help"}).out;
    // The help text has to state the limits that these tests run into, so changing a limit means
    // changing the help with it.
    for (const char* bound : {"at most 1 MiB", "at most 4096 bytes and no NUL byte", "1 to 256"})
        EXPECT_TRUE(help.contains(bound)) << bound;
}

// The window starts whatever its presets folder and crash-recovery list are,
// and lists only the presets it can read.
TEST(HostileInputs, TheWindowStartsOverLinksToDevicesAndFifos)
{
    const QString config = testsupport::freshDir("hostile-window-config");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // The window runs inside this process, so its presets folder is moved through this process's
    // own environment. That has to happen before the form is created, and the old value is put
    // back at the end.
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    const QString presets = config + "/Larkmoor/presets";
    QDir().mkpath(presets);
    makeLink("/dev/zero", presets + "/zero.json");
    makeFifo(presets + "/fifo.json");
    makeLink(presets + "/fifo.json", presets + "/link-to-fifo.json");
    WindowPreset good;
    good.name = "Readable";
    good.entry = kMp3Entry;
    QString error;
    // Written by the program's own function, so this one is readable for certain and its absence
    // from the menu would be due to its neighbours in the folder.
    ASSERT_TRUE(writePresetFile(presets + "/" + presetFileName(good.name), good, error)) << qPrintable(error);
    const QString list = testsupport::freshDir("hostile-window-state") + "/Clipvale.list";
    // The recovery list itself leads to a device that never reports an end of file, so reading it
    // until the end would never finish.
    makeLink("/dev/zero", list);

    auto app = testsupport::TestApp::create(false, QString(), list);
    app->show();
    // The list keeper appears some time after show() returns, so the checks wait until it exists.
    ASSERT_TRUE(testsupport::waitFor([&] { return app->form->m_listKeeper != nullptr; }));
    QStringList items;
    for (QAction* action : app->form->MenuPresets->actions())
        if (!action->isSeparator()) items << action->text();
    EXPECT_TRUE(items.contains("Readable")) << qPrintable(items.join(", "));
    EXPECT_EQ(items.size(), 3) << "save, the one readable preset, manage: " << qPrintable(items.join(", "));
    EXPECT_TRUE(QFileInfo(list + ".bad.1").isSymLink()) << "the link is set aside, not followed";
    EXPECT_TRUE(app->dialogs.shownMessages.empty());
    app->form->close();
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

// Values the program cannot hold are usage errors that say why.
TEST(HostileInputs, OutOfRangeValuesAreUsageErrors)
{
    const QString root = testsupport::freshDir("hostile-values");
    const QString clip = testsupport::audioOnly();
    WindowPreset preset;
    preset.name = "Loud";
    preset.entry = kMp3Entry;
    const QByteArray json = presetToJson(preset);
    // The loudness is swapped in the text the program itself writes. The replacement relies on the
    // exact spelling "loudness": 0; if the writer's spacing changed, nothing would be replaced and
    // these preset cases would no longer be refused. 1e300 is whole as a double, but no int can
    // hold it.
    for (const char* loudness : {"16.5", "1e300"})
        writeBytes(root + "/loudness-" + loudness + ".json",
                   QByteArray(json).replace("\"loudness\": 0", QByteArray("\"loudness\": ") + loudness));
    writeBytes(root + "/file-not-folder", "x");
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* says;
    };
    // Status 2 marks a bad command line, while an output folder that turns out to be a file gives
    // 1. Where the FILE and the preset are both missing, the complaint about the FILE has to win.
    // The shard count 99999999999 is beyond a 32-bit int, hence the bound 2147483647 in the
    // message.
    const Case cases[] = {
        {"--threads 99999", {"--batch", "--output-folder", root, "--threads", "99999", clip}, 2, "from 1 to 256"},
        {"--threads 0", {"--batch", "--output-folder", root, "--threads", "0", clip}, 2, "from 1 to 256"},
        {"preset loudness 16.5", {"--batch", "--output-folder", root, "--preset", root + "/loudness-16.5.json", clip},
         2, "loudness 16.5 is not a whole number"},
        {"preset loudness 1e300", {"--batch", "--output-folder", root, "--preset", root + "/loudness-1e300.json", clip},
         2, "is not a whole number"},
        {"--print-command without a FILE", {"--batch", "--print-command"}, 2, "--print-command needs a FILE"},
        {"--print-command without a FILE, missing preset", {"--batch", "--print-command", "--preset", "no such"}, 2,
         "--print-command needs a FILE"},
        {"--shard with N past the bound", {"--batch", "--output-folder", root, "--shard", "1/99999999999", clip}, 2,
         "from 1 to 2147483647"},
        {"an output folder that is a file", {"--batch", "--format", kMp3Entry, "--output-folder", root + "/file-not-folder", clip},
         1, "is a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runClipvale(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(flat(run));
        EXPECT_TRUE(run.err.contains(c.says)) << qPrintable(flat(run));
    }
    // The upper bound itself has to be accepted, which together with the refused 0 and 99999 pins
    // the range from the inside as well.
    const Outcome most = runClipvale({"--batch", "--format", kMp3Entry, "--output-folder", root, "--threads", "256", clip});
    EXPECT_EQ(most.exitCode, 0) << qPrintable(flat(most));
}

// A copy whose stream cannot be decoded is a "Fail" with its reason in
// either container, never a "Done" nothing can play.
TEST(HostileInputs, CopiesOfUndecodableSoundFail)
{
    const QString root = testsupport::freshDir("hostile-vorbis");
    const QString whole = testsupport::makeMedia(root + "/whole.mkv",
                                                 {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100", "-c:a",
                                                  "libvorbis"});
    // the setup header's codebooks made noise: the header parses, the decoder refuses it
    QByteArray bytes = readBytes(whole);
    // A Vorbis setup header starts with the byte 5 and the word "vorbis", seven bytes in all, and
    // Matroska stores it unchanged, so a plain search finds it. The search gives -1 when it is
    // missing.
    const qsizetype setup = bytes.indexOf("\x05vorbis");
    ASSERT_GT(setup, 0);
    // Starts behind the seven marker bytes and overwrites up to 64 bytes with a pattern that is
    // the same for the same file. The length does not change, so the sizes stored in the container
    // still fit and only the sound's own data is broken.
    for (qsizetype i = setup + 7; i < setup + 7 + 64 && i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i * 37));
    const QString damaged = root + "/damaged.mkv";
    writeBytes(damaged, bytes);
    for (const char* entry : {kMkvCopy, kMp4Copy}) {
        SCOPED_TRACE(entry);
        // The first three letters, "MKV" or "MP4", give each container a folder of its own, so the
        // check for leftovers sees one run only.
        const QString out = testsupport::freshDir(QString("hostile-vorbis-out-%1").arg(QString::fromLatin1(entry).left(3)));
        const Outcome run = runClipvale({"--batch", "--format", entry, "--output-folder", out, damaged});
        EXPECT_NE(run.exitCode, 0) << qPrintable(flat(run));
        EXPECT_EQ(run.statuses, QStringList{"Fail"}) << qPrintable(flat(run));
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing is left behind";
    }
}

// Loudness normalization reaches its target or says by how much it missed;
// damaged samples are silenced and told.
TEST(HostileInputs, LoudnessSaysWhenItMisses)
{
    const QString root = testsupport::freshDir("hostile-loudness");
    struct Case {
        const char* name;
        QStringList make;  // ffmpeg arguments making the source (.wav)
        const char* note;  // a note the row must print; empty: none about loudness
        bool onTarget;     // the output measures within 1 LU of -16
    };
    // The click is about 48 samples at 0.9 of full scale, which leaves almost no room to raise the
    // level. The sine of 0.05 needs to grow roughly four to five times to reach -16; an offset of
    // 0.5 raised with it would pass 2.0, far over full scale, so the target is met only if the
    // offset is not carried along. Loudness measuring filters out DC, so the last source has
    // nothing to measure.
    const Case cases[] = {
        {"a click in silence",
         {"-f", "lavfi", "-i", "aevalsrc='if(between(t,1.5,1.501),0.9,0)':s=48000:d=3", "-c:a", "pcm_s16le"},
         "note: The output measures", false},
        {"a DC offset under a small sine",
         {"-f", "lavfi", "-i", "aevalsrc='0.5+0.05*sin(2*PI*440*t)':s=48000:d=3", "-c:a", "pcm_s16le"}, "", true},
        {"pure DC", {"-f", "lavfi", "-i", "aevalsrc='0.5':s=48000:d=2", "-c:a", "pcm_s16le"},
         "note: The output measures", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = testsupport::makeMedia(root + "/" + QString(c.name).replace(' ', '-') + ".wav", c.make);
        const QString out = testsupport::freshDir("hostile-loudness-out");
        const Outcome run = runClipvale({"--batch", "--format", kFlacEntry, "--output-folder", out, "--loudness", "-16", source});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(flat(run));
        ASSERT_EQ(run.outputs.size(), 1);
        // Without an expected note, no line with "note:" may appear at all, not just none about
        // loudness.
        if (*c.note) {
            EXPECT_TRUE(run.err.contains(c.note)) << qPrintable(flat(run));
        } else {
            EXPECT_FALSE(run.err.contains("note:")) << qPrintable(flat(run));
        }
        if (c.onTarget) {
            EXPECT_NEAR(lufsOf(run.outputs[0]), -16.0, 1.0);
        }
    }

    // float samples that are no numbers: silenced, told, and the rest normalized
    const QString clean = testsupport::makeMedia(root + "/float.wav", {"-f", "lavfi", "-i",
                                                                       "sine=frequency=440:sample_rate=48000:duration=3",
                                                                       "-c:a", "pcm_f32le"});
    QByteArray bytes = readBytes(clean);
    // In a WAV file the word "data" is followed by a four-byte size, so the samples start eight
    // bytes after its first letter. If the word is not found, -1 + 8 gives 7, which the next check
    // refuses.
    const qsizetype data = bytes.indexOf("data") + 8;
    ASSERT_GT(data, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A float sample takes 4 bytes, and 4000 and 40000 are multiples of 4, so whole samples are
    // hit. Every 10000th one is replaced, about 15 out of 144000. The quotient at / 40000 grows by
    // one per step, so NaN and infinity take turns.
    for (qsizetype at = data + 4000; at + 4 < bytes.size(); at += 40000) {
        std::memcpy(bytes.data() + at, (at / 40000) % 2 ? &nan : &inf, 4);
    }
    const QString damaged = root + "/nan.wav";
    writeBytes(damaged, bytes);
    const QString out = testsupport::freshDir("hostile-loudness-nan");
    const Outcome run = runClipvale({"--batch", "--format", kFlacEntry, "--output-folder", out, "--loudness", "-16", damaged});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(flat(run));
    EXPECT_TRUE(run.err.contains("note: The sound holds damaged samples")) << qPrintable(flat(run));
    // A single NaN turns any sum it enters into NaN. If the damaged samples reached the
    // measurement, no usable loudness would come out and the sound could be mistaken for silence.
    EXPECT_FALSE(run.err.contains("silent or nearly so")) << qPrintable(flat(run));
    ASSERT_EQ(run.outputs.size(), 1);
    EXPECT_NEAR(lufsOf(run.outputs[0]), -16.0, 1.0);
}

// Sound the conversion cannot take fails for the same reason, with the same
// exit status, whether or not loudness is measured first.
TEST(HostileInputs, TheMeasuringPassFailsAsTheConversionWould)
{
    const QString root = testsupport::freshDir("hostile-channels");
    QStringList make;
    // Each input is one mono tone. The filter text becomes "[0][1]...[31]amerge=inputs=32", which
    // joins them into one stream of 32 channels, far more than the two an MP3 holds.
    for (int i = 0; i < 32; ++i) make << "-f" << "lavfi" << "-i" << "sine=frequency=440:duration=1:sample_rate=8000";
    QString merge;
    for (int i = 0; i < 32; ++i) merge += QStringLiteral("[%1]").arg(i);
    make << "-filter_complex" << merge + "amerge=inputs=32" << "-c:a" << "pcm_s16le";
    const QString source = testsupport::makeMedia(root + "/32ch.wav", make);
    Outcome runs[2];
    // The index doubles as the switch: runs[0] converts directly, runs[1] measures loudness first.
    for (int loudness = 0; loudness < 2; ++loudness) {
        QStringList arguments{"--batch", "--format", kMp3Entry, "--output-folder", root};
        if (loudness) arguments << "--loudness" << "-16";
        runs[loudness] = runClipvale(arguments << source);
    }
    // Pinned to a fixed value first; without it, two runs that both succeeded would also count as
    // equal.
    EXPECT_EQ(runs[0].exitCode, 1) << qPrintable(flat(runs[0]));
    EXPECT_EQ(runs[1].exitCode, runs[0].exitCode) << qPrintable(flat(runs[1]));
    // Takes the rest of the line after the row number, so the two reasons are compared with each
    // other and not with a fixed wording.
    const QRegularExpression reason("row 0: ([^\n]*)");
    EXPECT_EQ(reason.match(runs[1].err).captured(1), reason.match(runs[0].err).captured(1)) << qPrintable(runs[1].err);
}

// A file given on the command line joins the rows offered back; both are
// listed and kept.
TEST(HostileInputs, FilesGivenAtStartSurviveARestore)
{
    const QString list = testsupport::freshDir("hostile-restore") + "/Clipvale.list";
    const QString old = testsupport::videoWithSound();
    const QString given = testsupport::audioOnly();
    // Lays down the list that an earlier session would have left, with one finished row, using the
    // program's own writer so that the format matches.
    writeBytes(list, serializeKeptRows({{QFile::encodeName(old), "", true, "Done"}}));
    auto app = testsupport::TestApp::create(false, QString(), list);
    // Set before show(), in place of a path from the command line, so it is there when the window
    // starts and offers the old rows.
    app->form->m_pathsAtStart << QFile::encodeName(given);
    app->show();  // the question is answered with its default button, "Yes"
    ASSERT_TRUE(testsupport::waitFor([&] { return app->form->ListView1->rowCount() == 2; }));
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    // The order matters: the restored row comes first and the given file is added after it.
    EXPECT_EQ(app->form->ListView1->sourcePath(0), QFile::encodeName(old));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done") << "the restored row keeps its status";
    EXPECT_EQ(app->form->ListView1->sourcePath(1), QFile::encodeName(given));
    ASSERT_TRUE(testsupport::waitFor([&] {
        // The file may be missing or not yet complete while it is polled. The result of parsing is
        // tested before its size is read, and a failed attempt is simply repeated by waitFor.
        const auto rows = parseKeptRows(readBytes(list));
        return rows && rows->size() == 2;
    })) << "both rows are kept";
    app->form->close();
}

// What a copy changes on the way is told: a timecode track left out, text
// subtitles rewritten in the other container's format.
TEST(HostileInputs, CopiesSayWhatTheyLeaveOrRewrite)
{
    const QString root = testsupport::freshDir("hostile-copy-notes");
    // One cue from 0.1 to 1 s, well inside the two seconds of picture, so "-shortest" does not cut
    // it off.
    writeBytes(root + "/lines.srt", "1\n00:00:00,100 --> 00:00:01,000\nfirst line\n\n");
    const QStringList av{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=duration=2", "-i", root + "/lines.srt"};
    // mid(0, 8) keeps the eight arguments of the picture and sound inputs and drops the subtitle
    // file. For MOV, the "-timecode" option makes ffmpeg write an extra timecode track.
    const QString timecoded = testsupport::makeMedia(
        root + "/timecoded.mov", QStringList(av.mid(0, 8)) << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-c:a"
                                                           << "aac" << "-timecode" << "01:00:00:00" << "-shortest");
    // The maps name inputs 0 to 2, picture, sound and subtitles, so all three are sure to be in
    // the file. The subtitles are stored as mov_text, the text form MP4 uses.
    const QString movText = testsupport::makeMedia(root + "/subtitled.mp4",
                                                   QStringList(av) << "-map" << "0" << "-map" << "1" << "-map" << "2"
                                                                   << "-c:v" << "libx264" << "-preset" << "ultrafast"
                                                                   << "-c:a" << "aac" << "-c:s" << "mov_text"
                                                                   << "-shortest");
    const QString ass = testsupport::makeMedia(root + "/subtitled.mkv",
                                               QStringList(av) << "-map" << "0" << "-map" << "1" << "-map" << "2"
                                                               << "-c:v" << "libx264" << "-preset" << "ultrafast"
                                                               << "-c:a" << "aac" << "-c:s" << "ass" << "-shortest");
    struct Case {
        const char* name;
        QString source;
        const char* entry;
        const char* note;
    };
    // The two subtitle cases mirror each other, so the rewriting is checked in both directions
    // between MP4 and MKV.
    const Case cases[] = {
        {"MOV with a timecode into MKV", timecoded, kMkvCopy, "note: A timecode track was left out: MKV cannot hold it"},
        {"MP4 subtitles into MKV", movText, kMkvCopy, "note: A subtitle track was converted from MOV_TEXT to ASS"},
        {"MKV subtitles into MP4", ass, kMp4Copy, "note: A subtitle track was converted from ASS to MOV_TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = testsupport::freshDir("hostile-copy-notes-out");
        const Outcome run = runClipvale({"--batch", "--format", c.entry, "--output-folder", out, c.source});
        // Leaving out or rewriting a track is no failure: the run still ends with 0, and the note
        // on standard error is the only sign of it.
        EXPECT_EQ(run.exitCode, 0) << qPrintable(flat(run));
        EXPECT_TRUE(run.err.contains(c.note)) << qPrintable(flat(run));
    }
}
