// No conversion loses or mistakes a user's file: the naming rule over
// protected names, real batch runs over real files (checksums of the sources
// before and after, the folder's listing after), a run killed by SIGTERM,
// a file appearing at the output name or a source shrinking while a row
// converts, and the reasons a failed row shows.
#include "tests/convert/ConvertTestSupport.h"

#include "app/OptionsDialog.h"
#include "convert/RunSafety.h"
#include "filelist/SourcePaths.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QToolButton>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace converttest;
using convert::NameState;

namespace {

const char kMp4Entry[] = "MP4 - MPEG4 Video (*.mp4)";
const char kMp3Entry[] = "MP3 - Mpeg Layer3 Audio (*.mp3)";

// ---- files as bytes ----

bool copyFile(const QString& from, const QByteArray& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = source.readAll();
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

QByteArray readAll(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0) return data;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    ::close(fd);
    return data;
}

QByteArray sha1Of(const QByteArray& path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex();
}

// `ls -a`: every name in the folder, hidden ones and "." ".." included.
std::set<QByteArray> listAll(const QByteArray& folder)
{
    std::set<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) names.insert(QByteArray(entry->d_name));
        ::closedir(dir);
    }
    return names;
}

std::string shown(const std::set<QByteArray>& names)
{
    std::string text;
    for (const QByteArray& name : names) text += "[" + escapedField(name).toStdString() + "] ";
    return text;
}

// Qt's own removal decodes names and cannot remove those that are not UTF-8.
void removeTree(const QByteArray& folder)
{
    ::nftw(
        folder.constData(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

int widthOf(const QByteArray& path)
{
    // ffprobe reads its argument as bytes too: pass it through a link with a plain name
    const QString link = testsupport::freshDir("probe-link") + "/probe.media";
    if (::symlink(path.constData(), QFile::encodeName(link).constData()) != 0) return -1;
    return testsupport::probeStream(testsupport::probe(link), "video").value("width").toInt(-1);
}

// ---- the program, run with argv's exact bytes ----

struct BatchRun {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    QByteArray out;
    QByteArray err;
};

pid_t spawnBatch(const std::vector<QByteArray>& arguments, const QByteArray& outFile, const QByteArray& errFile)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + "/clipvale");
    std::vector<QByteArray> all{program, "--batch"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

BatchRun waitForBatch(pid_t pid, const QByteArray& outFile, const QByteArray& errFile)
{
    BatchRun run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return run;
    run.exited = WIFEXITED(status);
    if (run.exited) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readAll(outFile);
    run.err = readAll(errFile);
    return run;
}

BatchRun runBatch(const std::vector<QByteArray>& arguments)
{
    const QByteArray logs = QFile::encodeName(testsupport::freshDir("batch-logs"));
    const pid_t pid = spawnBatch(arguments, logs + "/out", logs + "/err");
    return waitForBatch(pid, logs + "/out", logs + "/err");
}

// ---- fixtures ----

enum class Fixture { VideoWithSound, SmallVideo, VideoOnly, NotMedia, Junk };

QString fixtureFile(Fixture fixture)
{
    switch (fixture) {
    case Fixture::VideoWithSound: return testsupport::videoWithSound();
    case Fixture::VideoOnly: return testsupport::videoOnly();
    case Fixture::NotMedia: return testsupport::notMedia();
    case Fixture::SmallVideo: {
        static const QString small = testsupport::makeMedia(
            testsupport::scratchDir() + "/small-160x120.mp4",
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=44100",
             "-t", "1", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
        return small;
    }
    case Fixture::Junk: break;
    }
    return {};
}

bool makeFixture(Fixture fixture, const QByteArray& path)
{
    if (fixture == Fixture::Junk) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool ok = ::write(fd, "not ours\n", 9) == 9;
        ::close(fd);
        return ok;
    }
    return copyFile(fixtureFile(fixture), path);
}

QByteArray longStem()
{
    return QByteArray(240, 'n');
}

}  // namespace

// ---- the naming rule, as a table over what each name stands for ----

TEST(RunSafetyNaming, ProtectedNamesAreNeverChosenExistingOnlyWithOverwrite)
{
    struct Case {
        const char* source;
        std::map<QByteArray, NameState> names;  // others are free
        bool overwrite;
        const char* expected;
        const char* folder = "o";
    };
    const Case cases[] = {
        {"s/x.avi", {}, false, "o/x.mp4"},
        {"s/x.avi", {{"o/x.mp4", NameState::Existing}, {"o/x-1.mp4", NameState::Existing}}, false, "o/x-2.mp4"},
        {"s/x.avi", {{"o/x.mp4", NameState::Existing}}, false, "o/x-1.mp4"},
        {"s/x.avi", {{"o/x.mp4", NameState::Existing}}, true, "o/x.mp4"},
        // another row's source, its own source, an earlier row's output: taken even with "Overwrite"
        {"s/x.avi", {{"o/x.mp4", NameState::Protected}}, true, "o/x-1.mp4"},
        {"s/x.avi", {{"o/x.mp4", NameState::Protected}, {"o/x-1.mp4", NameState::Protected}}, true, "o/x-2.mp4"},
        // after a protected name, the counter skips existing files too, as without "Overwrite"
        {"s/x.avi", {{"o/x.mp4", NameState::Protected}, {"o/x-1.mp4", NameState::Existing}}, true, "o/x-2.mp4"},
        // the counter only while the plain name is taken
        {"s/x.avi", {{"o/x-1.mp4", NameState::Existing}}, false, "o/x.mp4"},
        // names are bytes: blanks and bytes that are not UTF-8 are kept
        {"s/a.mkv ", {}, false, "o/a.mp4"},
        {"s/b\xff.avi", {}, false, "o/b\xff.mp4"},
        {"s/my.movie.avi", {}, false, "o/my.movie.mp4"},
        {"s/clip", {}, false, "o/clip.mp4"},
        {"s/clip", {{"o/clip.mp4", NameState::Existing}}, false, "o/clip-1.mp4"},
        // dots in folder names are no extensions
        {"s.d/clip", {}, false, "o.d/clip.mp4", "o.d"},
        // a folder typed with a trailing separator is used as typed
        {"s/clip.avi", {}, false, "o//clip.mp4", "o/"},
    };
    for (const Case& c : cases) {
        const QByteArray chosen = convert::chooseOutputPath(c.source, c.folder, ".mp4", c.overwrite, [&](const QByteArray& p) {
            const auto it = c.names.find(p);
            return it == c.names.end() ? NameState::Free : it->second;
        });
        EXPECT_EQ(chosen, QByteArray(c.expected)) << c.source << " overwrite " << c.overwrite;
    }
}

TEST(RunSafetyNaming, SourcesAreKnownByIdentityWhateverNameLeadsToThem)
{
    const QByteArray folder = QFile::encodeName(testsupport::freshDir("identity"));
    ASSERT_TRUE(makeFixture(Fixture::Junk, folder + "/source.mp4"));
    ASSERT_TRUE(makeFixture(Fixture::Junk, folder + "/other.mp4"));
    ASSERT_EQ(::symlink((folder + "/source.mp4").constData(), (folder + "/link.mp4").constData()), 0);
    ASSERT_EQ(::link((folder + "/source.mp4").constData(), (folder + "/hard.mp4").constData()), 0);
    ASSERT_EQ(::mkdir((folder + "/dir.mp4").constData(), 0755), 0);

    convert::RunNames names;
    names.protectSource(folder + "/source.mp4");
    names.protectSource(folder + "/missing.mp4");  // protects nothing
    EXPECT_EQ(names.stateOf(folder + "/source.mp4"), NameState::Protected);
    EXPECT_EQ(names.stateOf(folder + "/link.mp4"), NameState::Protected);
    EXPECT_EQ(names.stateOf(folder + "/hard.mp4"), NameState::Protected);
    EXPECT_EQ(names.stateOf(folder + "/other.mp4"), NameState::Existing);
    EXPECT_EQ(names.stateOf(folder + "/missing.mp4"), NameState::Free);
    EXPECT_EQ(names.stateOf(folder + "/dir.mp4"), NameState::Free);
    names.protectOutput(folder + "/other.mp4");
    EXPECT_EQ(names.stateOf(folder + "/other.mp4"), NameState::Protected);
    // "Overwrite" may not go through a link onto a source either
    EXPECT_EQ(names.outputPathFor(folder + "/a/link.avi", folder, ".mp4", true), folder + "/link-1.mp4");
}

TEST(RunSafetyNaming, ReportFieldsStayOnOneLine)
{
    EXPECT_EQ(escapedField("a\tb\nc\\d"), QByteArray("a\\tb\\nc\\\\d"));
    EXPECT_EQ(escapedField("b\xff.mp4"), QByteArray("b\xff.mp4"));
}

// ---- whole batch runs over real files ----

TEST(RunSafetyBatch, EachCaseKeepsEveryUserFile)
{
    struct Source {
        QByteArray path;  // under the case's folder
        Fixture fixture;
    };
    struct Case {
        const char* name;
        std::vector<Source> sources;   // made in this order; rows in this order unless `rows` says
        std::vector<Source> others;    // files that are there before the run but are no row
        QByteArray outFolder;          // under the case's folder; "" is the folder itself
        bool overwrite;
        const char* entry;
        QStringList statuses;          // Progress cell per row
        std::vector<QByteArray> written;  // per row, under the case's folder; "" none
        QStringList reasons;           // standard error's "row N: ..." lines
        std::vector<QByteArray> listing;  // ls -a of the output folder, without "." and ".."
        std::vector<int> widths;       // per written output, the width of its picture
    };
    const QByteArray lng = longStem();
    const Case cases[] = {
        // 1. with "Overwrite", row 1's output name is row 2's source
        {"other-row-source",
         {{"x.avi", Fixture::VideoWithSound}, {"x.mp4", Fixture::VideoWithSound}}, {}, "", true, kMp4Entry,
         {"Done", "Done"}, {"x-1.mp4", "x-2.mp4"}, {}, {"x.avi", "x.mp4", "x-1.mp4", "x-2.mp4"}, {320, 320}},
        // 2. two rows whose outputs share a name, "Overwrite" on; a file from before may be replaced
        {"same-output-name",
         {{"a/x.mp4", Fixture::VideoWithSound}, {"b/x.avi", Fixture::SmallVideo}}, {{"out/x.mp4", Fixture::Junk}},
         "out", true, kMp4Entry, {"Done", "Done"}, {"out/x.mp4", "out/x-1.mp4"}, {}, {"x.mp4", "x-1.mp4"},
         {320, 160}},
        // 4. "a.mkv " beside "a.mkv", into a folder whose name ends in a blank
        {"trailing-blank",
         {{"a.mkv", Fixture::VideoWithSound}, {"a.mkv ", Fixture::SmallVideo}}, {}, "out ", false, kMp4Entry,
         {"Done", "Done"}, {"out /a.mp4", "out /a-1.mp4"}, {}, {"a.mp4", "a-1.mp4"}, {320, 160}},
        // 5. a stem whose hidden temporary name would not fit
        {"long-stem", {{lng + ".avi", Fixture::SmallVideo}}, {}, "out", false, kMp4Entry, {"Done"},
         {"out/" + lng + ".mp4"}, {}, {lng + ".mp4"}, {160}},
        // 8. a name that is not UTF-8, from argv's bytes
        {"byte-0xff", {{"b\xff.avi", Fixture::SmallVideo}}, {{"out/b\xff.mp4", Fixture::Junk}}, "out", false,
         kMp4Entry, {"Done"}, {"out/b\xff-1.mp4"}, {}, {"b\xff.mp4", "b\xff-1.mp4"}, {160}},
        // one row is one line of the report, whatever the name holds
        {"tab-newline-backslash", {{"t\tb\nc\\d.avi", Fixture::SmallVideo}}, {}, "out", false, kMp4Entry, {"Done"},
         {"out/t\tb\nc\\d.mp4"}, {}, {"t\tb\nc\\d.mp4"}, {160}},
        // 10. failures say why
        {"no-audio", {{"v.mp4", Fixture::VideoOnly}}, {}, "out", false, kMp3Entry, {"Fail-This file has no audio"},
         {""}, {"row 0: The source has no audio stream"}, {}, {}},
        {"not-media", {{"t.avi", Fixture::NotMedia}, {"gone.avi", Fixture::Junk}}, {}, "out", false, kMp4Entry,
         {"Fail", "Fail"}, {"", ""},
         {"row 0: The file is not a media file FFmpeg can read", "row 1: The source file does not exist"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray root = QFile::encodeName(testsupport::freshDir(QString("safety-") + c.name));
        const QByteArray out = c.outFolder.isEmpty() ? root : root + "/" + c.outFolder;
        ::mkdir(out.constData(), 0755);
        std::map<QByteArray, QByteArray> before;  // path -> checksum of every file of the user's
        std::vector<QByteArray> rows;
        for (const auto* list : {&c.sources, &c.others}) {
            for (const Source& s : *list) {
                const QByteArray path = root + "/" + s.path;
                const qsizetype slash = path.lastIndexOf('/');
                ::mkdir(path.left(slash).constData(), 0755);
                ASSERT_TRUE(makeFixture(s.fixture, path)) << s.path.constData();
                if (list == &c.sources) {
                    rows.push_back(path);
                    before[path] = sha1Of(path);
                }
            }
        }
        if (std::string(c.name) == "not-media") ::unlink((root + "/gone.avi").constData());

        std::vector<QByteArray> arguments{"--format", c.entry, "--output-folder", out};
        if (c.overwrite) arguments.push_back("--overwrite");
        arguments.insert(arguments.end(), rows.begin(), rows.end());
        const BatchRun run = runBatch(arguments);
        ASSERT_TRUE(run.exited) << run.err.constData();

        // the sources are as they were
        for (const auto& [path, sum] : before)
            if (::access(path.constData(), F_OK) == 0) {
                EXPECT_EQ(sha1Of(path), sum) << escapedField(path).constData();
            }

        const QList<QByteArray> lines = run.out.split('\n');
        ASSERT_GE(lines.size(), qsizetype(c.statuses.size())) << run.out.constData();
        for (int row = 0; row < c.statuses.size(); ++row) {
            const QList<QByteArray> fields = lines[row].split('\t');
            ASSERT_EQ(fields.size(), 8) << lines[row].constData();
            EXPECT_EQ(fields[0], escapedField(rows[size_t(row)]));
            EXPECT_EQ(QString::fromUtf8(fields[5]), c.statuses[row]) << "row " << row;
            const QByteArray expected = c.written[size_t(row)].isEmpty() ? QByteArray()
                                                                         : root + "/" + c.written[size_t(row)];
            EXPECT_EQ(fields[7], escapedField(expected)) << "row " << row;
            if (!expected.isEmpty() && size_t(row) < c.widths.size()) {
                EXPECT_EQ(widthOf(expected), c.widths[size_t(row)]) << "row " << row;
            }
        }
        EXPECT_EQ(run.exitCode, c.reasons.isEmpty() ? 0 : 1) << run.err.constData();
        for (const QString& reason : c.reasons)
            EXPECT_TRUE(run.err.contains(reason.toUtf8() + '\n')) << run.err.constData();
        if (c.reasons.isEmpty()) {
            EXPECT_FALSE(run.err.contains("row ")) << run.err.constData();
        }

        if (out != root) {
            std::set<QByteArray> expected{".", ".."};
            expected.insert(c.listing.begin(), c.listing.end());
            EXPECT_EQ(listAll(out), expected) << shown(listAll(out));
        } else {
            std::set<QByteArray> expected{".", ".."};
            expected.insert(c.listing.begin(), c.listing.end());
            EXPECT_EQ(listAll(root), expected) << shown(listAll(root));
        }
        removeTree(root);
    }
}

TEST(RunSafetyBatch, ReadOnlyOutputFolderSaysSo)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-read-only"));
    ASSERT_TRUE(makeFixture(Fixture::SmallVideo, root + "/s.avi"));
    ::mkdir((root + "/out").constData(), 0555);
    const BatchRun run = runBatch({"--format", kMp4Entry, "--output-folder", root + "/out", root + "/s.avi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("row 0: Cannot write to the output folder\n")) << run.err.constData();
}

// 7. SIGTERM in the middle of a run: the engine stops, its temporary file is
// removed, and the program dies by SIGTERM.
TEST(RunSafetyBatch, TerminatedRunLeavesNothingAndDiesByTheSignal)
{
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-sigterm"));
    const QString longClip = testsupport::makeMedia(
        QFile::decodeName(root) + "/long.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t",
         "120", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    const QByteArray out = root + "/out";
    ::mkdir(out.constData(), 0755);
    const QByteArray sum = sha1Of(QFile::encodeName(longClip));

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t pid = spawnBatch({"--format", kMp4Entry, "--output-folder", out, QFile::encodeName(longClip)},
                                     root + "/log-out", root + "/log-err");
        ASSERT_GT(pid, 0);
        // the conversion has begun once its hidden temporary file is there
        const bool writing = testsupport::waitFor(
            [&] {
                for (const QByteArray& name : listAll(out))
                    if (name.startsWith(".clipvale-tmp-") && name.endsWith(".part.mp4")) return true;
                return false;
            },
            120000);
        ASSERT_TRUE(writing) << shown(listAll(out));
        ::kill(pid, signal);
        const BatchRun run = waitForBatch(pid, root + "/log-out", root + "/log-err");
        EXPECT_FALSE(run.exited) << run.err.constData();
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(listAll(out), (std::set<QByteArray>{".", ".."})) << shown(listAll(out));
        EXPECT_EQ(sha1Of(QFile::encodeName(longClip)), sum);
    }
}

// Rows side by side: the signal stops every one of them and every temporary file goes.
TEST(RunSafetyBatch, TerminatedRunOfSeveralRowsAtOnceLeavesNothing)
{
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-sigterm-jobs"));
    std::vector<QByteArray> arguments{"--jobs", "2", "--format", kMp3Entry, "--output-folder", root + "/out"};
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) {
        testsupport::makeMedia(QFile::decodeName(root + "/" + name),
                               {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=300", "-ac", "2"});
        arguments.push_back(root + "/" + name);
    }
    const QByteArray out = root + "/out";
    ::mkdir(out.constData(), 0755);
    const pid_t pid = spawnBatch(arguments, root + "/log-out", root + "/log-err");
    ASSERT_GT(pid, 0);
    const bool bothWriting = testsupport::waitFor(
        [&] {
            int writing = 0;
            for (const QByteArray& name : listAll(out))
                if (name.startsWith(".clipvale-tmp-") && name.endsWith(".part.mp3")) ++writing;
            return writing == 2;
        },
        120000);
    ASSERT_TRUE(bothWriting) << shown(listAll(out));
    ::kill(pid, SIGTERM);
    const BatchRun run = waitForBatch(pid, root + "/log-out", root + "/log-err");
    EXPECT_FALSE(run.exited) << run.err.constData();
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(listAll(out), (std::set<QByteArray>{".", ".."})) << shown(listAll(out));
}

// ---- the window: a file appears, a source shrinks while the row converts ----

// How the engine's end of a row reaches the cell, the tooltip and the
// report (the engine's own side of these cases: tests/engine/OutputSafetyTest).
TEST(RunSafetyWindow, WhatHappensDuringARowIsReportedTruly)
{
    struct Case {
        const char* name;
        TTerminateInfo end;  // TaskIndex is filled in
        QString status;
        QString tooltip;
        const char* writtenName;  // "" none
    };
    auto ended = [](bool finished, bool exception, const char* message, const char* written) {
        TTerminateInfo info;
        info.Finished = finished;
        info.Exception = exception;
        info.ExceptionMsg = message;
        info.OutputFileName = written;
        return info;
    };
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-window"));
    const Case cases[] = {
        // a file made at the output name while the row converts is kept: the engine took the next name
        {"appears", ended(true, false, "", root + "/clip-1.mp4"), "Done", "", "clip-1.mp4"},
        // a source cut short while read is a failure, not a short "Done"
        {"shrinks", ended(false, true, "The source file shrank while it was read", ""), "Fail",
         "The source file shrank while it was read", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = testsupport::TestApp::create();
        app->show();
        auto engine = installFakeEngine(app->form);
        app->form->ListView1->appendRow(shortClip(), true, {"320x240", "25", "00:00:01", "MP4"});
        ASSERT_TRUE(chooseEntry(app->form, kMp4Entry));
        app->form->EditOutputFolder->setText(QFile::decodeName(root));
        app->form->ButtonConvert->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return engine->working; }, 5000));
        TTerminateInfo end = c.end;
        end.TaskIndex = engine->runningTask;
        engine->working = false;
        engine->listener->onTerminate(end);
        engine->listener->onTerminate(TTerminateInfo{});
        ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(app->form); }, 5000));
        EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), c.status);
        EXPECT_EQ(app->form->ListView1->cellToolTip(0, cellProgress), c.tooltip);
        const QByteArray written = *c.writtenName ? root + "/" + c.writtenName : QByteArray();
        EXPECT_EQ(app->form->RowOutputFiles().value(0), written);
        EXPECT_EQ(app->form->RowOutputPaths().value(0), QFile::decodeName(written));
    }
}

TEST(RunSafetyWindow, FailedRowsExplainThemselvesInTheProgressTooltip)
{
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-tooltips"));
    ASSERT_TRUE(copyFile(testsupport::videoOnly(), root + "/v.mp4"));
    ASSERT_TRUE(copyFile(testsupport::notMedia(), root + "/t.avi"));
    ASSERT_TRUE(copyFile(testsupport::subtitlesOnly(), root + "/s.mkv"));
    auto app = testsupport::TestApp::create();
    app->show();
    app->form->AddChosenSourceFiles({root + "/v.mp4", root + "/t.avi", root + "/missing.avi", root + "/s.mkv"});
    FileListView* list = app->form->ListView1;
    ASSERT_EQ(list->rowCount(), 4);
    // refused at add: the cell says "Error", its tooltip the engine's reason
    EXPECT_EQ(list->cell(1, cellProgress), "Error");
    EXPECT_EQ(list->cellToolTip(1, cellProgress), "The file is not a media file FFmpeg can read");
    EXPECT_EQ(list->cellToolTip(2, cellProgress), "The source file does not exist");
    EXPECT_EQ(list->cell(3, cellProgress), "Error");
    EXPECT_EQ(list->cellToolTip(3, cellProgress), "The source holds no sound or picture");

    ASSERT_TRUE(chooseEntry(app->form, kMp3Entry));
    app->form->EditOutputFolder->setText(QFile::decodeName(root));
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(list->cell(0, cellProgress), "Fail-This file has no audio");
    EXPECT_EQ(list->cellToolTip(0, cellProgress), "The source has no audio stream");
    EXPECT_EQ(list->cell(1, cellProgress), "Fail");
    EXPECT_EQ(list->cellToolTip(1, cellProgress), "The file is not a media file FFmpeg can read");
    EXPECT_EQ(list->cell(2, cellProgress), "Fail");
    EXPECT_EQ(list->cellToolTip(2, cellProgress), "The source file does not exist");
    EXPECT_EQ(list->cell(3, cellProgress), "Fail");
    EXPECT_EQ(list->cellToolTip(3, cellProgress), "The source holds no sound or picture");
    // the tooltip is the item's own, as a hover shows it
    EXPECT_EQ(list->topLevelItem(2)->toolTip(cellProgress + 1), "The source file does not exist");
}

TEST(RunSafetyWindow, DroppedNamesKeepTheirBytes)
{
    const QByteArray root = QFile::encodeName(testsupport::freshDir("safety-drops"));
    ::mkdir((root + "/folder\xfe").constData(), 0755);
    ASSERT_TRUE(copyFile(testsupport::videoWithSound(), root + "/folder\xfe/in\xff.AVI"));
    ASSERT_TRUE(copyFile(testsupport::videoWithSound(), root + "/one\xff.mp4"));
    ASSERT_TRUE(copyFile(testsupport::notMedia(), root + "/folder\xfe/readme.txt"));

    auto app = testsupport::TestApp::create();
    app->show();
    QMimeData mime;
    mime.setUrls({QUrl::fromEncoded("file://" + root.toPercentEncoding("/") + "/one%FF.mp4"),
                  QUrl::fromEncoded("file://" + root.toPercentEncoding("/") + "/folder%FE")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app->form->ListView1->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app->form->ListView1->viewport(), &drop);
    testsupport::waitFor([&] { return app->form->ListView1->rowCount() == 2; });
    FileListView* list = app->form->ListView1;
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->sourcePath(0), root + "/one\xff.mp4");
    EXPECT_EQ(list->sourcePath(1), root + "/folder\xfe/in\xff.AVI");
    EXPECT_EQ(list->cell(0, cellVideoSize), "320x240");
    EXPECT_EQ(list->cell(1, cellVideoSize), "320x240");
    EXPECT_EQ(list->caption(0), displayPath(root + "/one\xff.mp4"));
    removeTree(root);
}

// The desktop session ends during a run: the run stops as "Stop" would,
// without a question, so that the window may close (and save its settings).
TEST(RunSafetyWindow, SessionEndStopsTheRunWithoutAsking)
{
    auto app = testsupport::TestApp::create();
    app->show();
    auto log = installFakeEngine(app->form);
    app->form->AddChosenFiles({shortClip()});
    app->form->EditOutputFolder->setText(testsupport::freshDir("session-end"));
    app->form->ButtonConvert->click();
    ASSERT_TRUE(app->form->run().converting());
    EXPECT_FALSE(app->form->FormCloseQuery());

    app->form->SessionEnding();
    QCoreApplication::processEvents();
    EXPECT_EQ(log->stops, 1);
    EXPECT_TRUE(app->dialogs.shownMessages.empty());
    EXPECT_TRUE(app->form->FormCloseQuery());
    EXPECT_TRUE(app->form->ButtonConvert->isEnabled());
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Abort");
}
