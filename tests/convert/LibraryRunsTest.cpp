// Batch runs over a small library tree, run again and again: what a rerun
// skips, renames or replaces, the folder structure kept below the output
// folder (never through a link that leads out of it), the sources' dates,
// and two runs over the same folders at once.
#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMp3Entry[] = "MP3 - Mpeg Layer3 Audio (*.mp3)";

// What one finished process left behind. The exit code stays -1 if the process timed out or
// crashed, so it cannot pass for a success.
struct BatchRun {
    int exitCode = -1;
    QStringList statuses;  // per row, the "Progress" cell
    QStringList outputs;   // per row, the output file reported
    QString err;
};

// where a window would keep its list; the batch mode must leave it empty
const QString& stateHome()
{
    // Made once per test process and shared by every batch run, which lets a single look at it
    // cover all runs made so far.
    static const QString folder = testsupport::freshDir("library-state");
    return folder;
}

// Returns without waiting, so that two runs can overlap. The process belongs to the caller, who
// must hand it to finishBatch to have it read and deleted.
QProcess* startBatch(const QStringList& arguments)
{
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must not inherit a platform choice made for the test itself.
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_STATE_HOME", stateHome());
    process->setProcessEnvironment(env);
    // The program is expected in the same folder as the test binary; looking that up needs a
    // running QCoreApplication.
    process->start(QCoreApplication::applicationDirPath() + "/clipvale", arguments);
    return process;
}

// Waits up to five minutes, reads both output streams and takes ownership of the process.
BatchRun finishBatch(QProcess* process)
{
    BatchRun run;
    if (process->waitForFinished(300000) && process->exitStatus() == QProcess::NormalExit)
        run.exitCode = process->exitCode();
    // One line per row, with cells parted by tabs. Skipping empty parts drops the piece after the
    // last newline, which would otherwise count as a row.
    for (const QString& line : QString::fromUtf8(process->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        // value() gives an empty text when a line has too few cells, so a malformed line shows up
        // as a failed comparison and not as a crash.
        run.statuses << fields.value(5);
        run.outputs << fields.value(7);
    }
    run.err = QString::fromUtf8(process->readAllStandardError());
    // Deleting a QProcess that is still running kills it, so a run that timed out does not linger.
    delete process;
    return run;
}

// The sources go last, after any extra options, and their order is the order of the rows:
// statuses[i] and outputs[i] belong to sources[i].
BatchRun runBatch(const QString& out, const QStringList& options, const QStringList& sources)
{
    return finishBatch(startBatch(QStringList{"--batch", "--format", kMp3Entry, "--output-folder", out} + options +
                                  sources));
}

// Writes a stereo sine tone and passes on what makeMedia returns. Another frequency gives another
// sound, so two files of the same name can be told apart by their bytes.
QString makeTone(const QString& path, int hz, double seconds)
{
    // The sub-folders of the library do not exist yet, and the tone is written straight to its
    // path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return testsupport::makeMedia(path, {"-f", "lavfi", "-i",
                                         QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(hz).arg(seconds),
                                         "-ac", "2"});
}

// Every file below `folder` (links not entered) with a checksum of its bytes.
std::map<QString, QByteArray> filesBelow(const QString& folder)
{
    // Keyed by the path relative to the folder, so that listings of two different folders can be
    // compared or copied across.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out and so counts as missing in the comparisons.
        if (!file.open(QIODevice::ReadOnly)) continue;
        files[QDir(folder).relativeFilePath(path)] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
    }
    return files;
}

// Returns void because ASSERT_TRUE needs that; a failure ends this helper, not the test that
// called it. QFile::copy does not replace a file, so the target has to be free of these names.
void copyFolder(const QString& from, const QString& to)
{
    for (const auto& [relative, sum] : filesBelow(from)) {
        QDir().mkpath(QFileInfo(to + "/" + relative).absolutePath());
        ASSERT_TRUE(QFile::copy(from + "/" + relative, to + "/" + relative));
    }
}

// The probe reports the duration as text. Any missing step on the way yields 0, which fails every
// length check here.
double durationOf(const QString& file)
{
    return testsupport::probe(file).value("format").toObject().value("duration").toString().toDouble();
}

// Modification time as one number, or -1 if the file cannot be read: 1600000000 s and 987654321 ns
// give 1600000000987654321.
int64_t mtimeNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // The cast comes before the multiplication, so the product is worked out in 64 bits whatever
    // the width of time_t.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// in/Music/A/track.wav and in/Music/B/track.wav (same name, other sound), in/song.wav
struct Library {
    QString in;
    // Fixed order: A's track, B's track, the song. The tests pick entries by index and list their
    // expected rows in this order.
    QStringList sources;
};

// Built on the first call and shared by all tests, which must therefore leave the sources
// unchanged.
const Library& library()
{
    static Library lib;
    if (lib.in.isEmpty()) {
        lib.in = testsupport::freshDir("library-in");
        lib.sources = {makeTone(lib.in + "/Music/A/track.wav", 440, 2), makeTone(lib.in + "/Music/B/track.wav", 660, 2),
                       makeTone(lib.in + "/song.wav", 880, 2)};
        // sources a year old, to the nanosecond
        const struct timespec old[2] = {{0, UTIME_OMIT}, {1600000000, 987654321}};
        // Done after all tones are written, since writing would renew the date. UTIME_OMIT leaves
        // the access time alone, and the odd nanoseconds reveal a copy of the date that keeps
        // whole seconds only.
        for (const QString& source : lib.sources)
            ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), old, 0);
    }
    return lib;
}

// The outputs of a first run with the default naming.
const QString& firstRun()
{
    // Kept for later calls, so the conversion runs once. Tests copy this folder and do not write
    // into it.
    static QString out;
    if (out.isEmpty()) {
        out = testsupport::freshDir("library-first");
        const BatchRun run = runBatch(out, {}, library().sources);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        // Without kept folders both track.wav files aim at track.mp3; the second row gets the
        // counter name track-1.mp3.
        EXPECT_EQ(run.outputs, (QStringList{out + "/track.mp3", out + "/track-1.mp3", out + "/song.mp3"}));
    }
    return out;
}

}  // namespace

// Each case starts from a copy of the first run's outputs, runs the same sources again under
// another rule, and compares the folder before and after.
TEST(LibraryRuns, RerunsSkipRenameOrOverwrite)
{
    const QString first = firstRun();
    const std::map<QString, QByteArray> firstFiles = filesBelow(first);
    ASSERT_EQ(firstFiles.size(), 3u);

    struct Case {
        const char* name;
        QStringList options;
        bool truncateTrack;  // track.mp3 cut short, as a crash leaves it
        int exitCode;
        QStringList statuses;
        QStringList outputNames;
        QStringList newFiles;  // written by this run
    };
    // A cut track.mp3 does not count as finished: under "skip" its row is converted again, and as
    // track-1.mp3 is taken too, the result goes to track-2.mp3 while the short file stays.
    const Case cases[] = {
        {"skip", {"--if-exists", "skip"}, false, 0, {"Skipped", "Skipped", "Skipped"},
         {"track.mp3", "track-1.mp3", "song.mp3"}, {}},
        {"skip over a truncated output", {"--if-exists=skip"}, true, 0, {"Done", "Skipped", "Skipped"},
         {"track-2.mp3", "track-1.mp3", "song.mp3"}, {"track-2.mp3"}},
        {"rename", {"--if-exists", "rename"}, false, 0, {"Done", "Done", "Done"},
         {"track-2.mp3", "track-3.mp3", "song-1.mp3"}, {"track-2.mp3", "track-3.mp3", "song-1.mp3"}},
        // the second track's plain name is the first's output of this run, and
        // a counter name never replaces a file
        {"overwrite", {"--if-exists", "overwrite"}, true, 0, {"Done", "Done", "Done"},
         {"track.mp3", "track-2.mp3", "song.mp3"}, {"track-2.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, so that files written by one do not shift the counter
        // names of the next.
        const QString out = testsupport::freshDir(QString("library-rerun-") + c.name);
        copyFolder(first, out);
        if (c.truncateTrack) {
            QFile::remove(out + "/track.mp3");
            // Half a second of the two-second source: a valid file that is merely too short.
            testsupport::makeMedia(out + "/track.mp3", {"-i", library().sources[0], "-t", "0.5"});
        }
        // Taken after the cut, so the truncated file is also among those that must keep their
        // bytes when nothing is overwritten.
        const std::map<QString, QByteArray> before = filesBelow(out);

        const BatchRun run = runBatch(out, c.options, library().sources);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.err);
        EXPECT_EQ(run.statuses, c.statuses);
        QStringList expectedOutputs;
        for (const QString& name : c.outputNames) expectedOutputs << out + "/" + name;
        EXPECT_EQ(run.outputs, expectedOutputs);

        const std::map<QString, QByteArray> after = filesBelow(out);
        // Replaced files add nothing: the overwrite case goes from 3 to 4, for track-2.mp3 alone.
        EXPECT_EQ(after.size(), before.size() + size_t(c.newFiles.size()));
        // Looks for the word as an argument of its own, so an overwrite case must not be spelled
        // "--if-exists=overwrite".
        const bool overwrite = c.options.contains("overwrite");
        for (const auto& [name, sum] : before) {
            // Must be an assertion, because at() below throws for a name that is gone.
            ASSERT_TRUE(after.count(name)) << qPrintable(name) << ": no file is lost";
            if (!overwrite) {
                EXPECT_EQ(after.at(name), sum) << qPrintable(name) << ": an earlier file stays as it was";
            }
        }
        // Covers skipped rows as well: the file reported for them has to be a complete one. The
        // tolerance allows for encoder padding but not for the half-second file.
        for (const QString& output : run.outputs) EXPECT_NEAR(durationOf(output), 2.0, 0.2) << qPrintable(output);
        if (overwrite) {
            EXPECT_NEAR(durationOf(out + "/track.mp3"), 2.0, 0.2) << "the truncated file was replaced";
        }
    }
    EXPECT_TRUE(QDir(stateHome()).isEmpty()) << "the batch mode keeps no list";
}

// Rows 0 to 2 are the library and row 3 is a file from elsewhere; rows 1 and 3 must fail without
// stopping the others.
TEST(LibraryRuns, KeptFoldersAndDates)
{
    const QString out = testsupport::freshDir("library-keep");
    const QString elsewhere = testsupport::freshDir("library-elsewhere");
    // a sub-folder of the output that is a link leading out of it
    QDir().mkpath(out + "/Music");
    // With kept folders B's track would go to Music/B, which now points to another folder.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(out + "/Music/B").constData()), 0);
    const QString outside = makeTone(testsupport::freshDir("library-outside") + "/far.wav", 330, 1);

    const BatchRun run = runBatch(out, {"--keep-folders", library().in, "--keep-dates"},
                                  library().sources + QStringList{outside});
    // Failed rows turn the exit code to 1 even though the other rows are converted.
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);
    EXPECT_EQ(run.statuses, (QStringList{"Done", "Fail", "Done", "Fail"}));
    // A's track keeps its plain name in its own sub-folder, and a failed row reports an empty
    // output.
    EXPECT_EQ(run.outputs, (QStringList{out + "/Music/A/track.mp3", "", out + "/song.mp3", ""}));
    // Rows are counted from 0 in the messages, so row 1 is B's track.
    EXPECT_TRUE(run.err.contains("row 1: The output sub-folder \"" + out + "/Music/B\" is a link that leads out"))
        << qPrintable(run.err);
    EXPECT_TRUE(run.err.contains("row 3: The file does not lie inside the folder whose structure is kept"))
        << qPrintable(run.err);
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is written through the link";
    // Equal to the nanosecond, so a date copied in whole seconds would not pass.
    EXPECT_EQ(mtimeNs(run.outputs[0]), mtimeNs(library().sources[0]));
    EXPECT_EQ(mtimeNs(run.outputs[2]), mtimeNs(library().sources[2]));

    // the same again, skipping: what was converted stays, the rest still fails,
    // even with a complete file behind the link
    ASSERT_TRUE(QFile::copy(run.outputs[0], elsewhere + "/track.mp3"));
    const BatchRun again = runBatch(out, {"--keep-folders=" + library().in, "--if-exists", "skip"}, library().sources);
    // B's row fails although a full-length track.mp3 now lies behind the link: the link is refused
    // before an existing file can count as done.
    EXPECT_EQ(again.statuses, (QStringList{"Skipped", "Fail", "Skipped"}));

    // an unwritable sub-folder is that row's failure with its reason
    if (::geteuid() != 0) {
        // Left out for root, whom the permission bits would not stop.
        const QString locked = testsupport::freshDir("library-locked");
        ::chmod(QFile::encodeName(locked).constData(), 0555);
        // The row needs Music/A below the locked folder, and creating it is what fails.
        const BatchRun refused = runBatch(locked, {"--keep-folders", library().in}, {library().sources[0]});
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        // Write permission is already back at this point, so the folder can be cleared later
        // whatever the checks say.
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.statuses, QStringList{"Fail"});
        EXPECT_TRUE(refused.err.contains("row 0: Cannot create the output sub-folder")) << qPrintable(refused.err);
    }
}

// Both processes start before either is waited for, so they compete for the same names. Which run
// gets track.mp3 is left open; what counts is that no name is given out twice.
TEST(LibraryRuns, TwoRunsAtOnceNeverShareANameNorLoseAFile)
{
    const QString out = testsupport::freshDir("library-twice");
    QProcess* one = startBatch(QStringList{"--batch", "--format", kMp3Entry, "--output-folder", out} + library().sources);
    QProcess* two = startBatch(QStringList{"--batch", "--format", kMp3Entry, "--output-folder", out} + library().sources);
    const BatchRun first = finishBatch(one);
    const BatchRun second = finishBatch(two);
    EXPECT_EQ(first.exitCode, 0) << qPrintable(first.err);
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    const QStringList written = first.outputs + second.outputs;
    // Two runs of three rows must report six different paths; a name claimed by both would leave
    // fewer in the set.
    EXPECT_EQ(QSet<QString>(written.begin(), written.end()).size(), 6) << qPrintable(written.join(' '));
    // Exactly six files also means that no temporary file stays behind.
    EXPECT_EQ(filesBelow(out).size(), 6u);
    // Full length shows that neither run cut short or wrote into a file of the other.
    for (const QString& output : written) EXPECT_NEAR(durationOf(output), 2.0, 0.2) << qPrintable(output);
}
