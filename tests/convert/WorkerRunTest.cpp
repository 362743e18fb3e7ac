// The built program as a batch worker among many: its share of a list, the
// shared report, one output for one input, its exit status on a full disk
// and a read-only folder, and the recipes that run it under Slurm,
// Kubernetes and GNU parallel.
#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <map>
#include <set>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>

using namespace converttest;

namespace {

struct WorkerRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QString programPath()
{
    return QCoreApplication::applicationDirPath() + "/clipvale";
}

QString sourceTree()
{
    return QStringLiteral(CLIPVALE_SOURCE_DIR);
}

// A worker started as a scheduler starts one: no display, no desktop
// session, no D-Bus; `environment` adds or overrides variables.
WorkerRun runWorker(const QString& program, const QStringList& arguments,
                    const std::map<QString, QString>& environment = {}, const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_RUNTIME_DIR"})
        env.remove(name);
    for (const auto& [name, value] : environment) env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    WorkerRun run;
    if (!process.waitForFinished(600000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

WorkerRun runClipvale(const QStringList& arguments, const std::map<QString, QString>& environment = {},
                      const QByteArray& input = {})
{
    return runWorker(programPath(), arguments, environment, input);
}

QList<QJsonObject> reportLines(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error{};
        lines << QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    }
    return lines;
}

// The source a report line names, as its bytes.
QByteArray sourceOf(const QJsonObject& line)
{
    if (line.contains("source_hex")) return QByteArray::fromHex(line.value("source_hex").toString().toLatin1());
    return line.value("source").toString().toUtf8();
}

// Every name in the folder, hidden ones too, also those that are not UTF-8.
QStringList filesIn(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QFile::decodeName(entry->d_name);
    ::closedir(dir);
    names.sort();
    return names;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const char kMp4Entry[] = "MP4 - MPEG4 Video (*.mp4)";

// Sources of 0.5 s each, in a folder of their own, their paths listed in
// `list` one per line.
QStringList makeSources(const QString& folder, int count, const QString& list)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/clip%1.mp4").arg(i, 2, 10, QChar('0'));
        testsupport::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=0.5", "-f", "lavfi",
                                      "-i", "sine=duration=0.5", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
        paths << path;
    }
    if (!list.isEmpty()) writeFile(list, paths.join('\n').toUtf8() + '\n');
    return paths;
}

// A source that takes long enough for a worker to be caught in its middle on
// any machine: it converts at the worker's own pace.
void makeLongSource(const QString& path)
{
    testsupport::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=600", "-f", "lavfi", "-i",
                                  "sine=duration=600", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
}

// A small file system of its own, mounted for one test; root only.
class ScratchMount {
public:
    ScratchMount(const QString& at, const char* options, bool readOnly)
    {
        m_at = QFile::encodeName(at);
        m_mounted = ::geteuid() == 0 &&
                    ::mount("tmpfs", m_at.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options) == 0;
    }
    ~ScratchMount()
    {
        if (m_mounted) ::umount2(m_at.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

}  // namespace

TEST(WorkerRun, ExitStatusSaysWhetherARetryMayHelp)
{
    const QString root = testsupport::freshDir("worker-exit");
    const QString text = root + "/notes.txt";
    writeFile(text, "not a video\n");
    const QString good = root + "/good";
    const QString full = root + "/full";
    const QString readOnly = root + "/read-only";
    for (const QString& folder : {good, full, readOnly}) ASSERT_TRUE(QDir().mkpath(folder));
    const ScratchMount fullDisk(full, "size=64k", false);
    const ScratchMount readOnlyDisk(readOnly, "size=1m", true);

    struct Case {
        const char* name;
        QString source;
        QString folder;
        bool needsMount;
        int exitCode;
        QString reason;
    };
    const Case cases[] = {
        {"a media file", testsupport::videoWithSound(), good, false, 0, ""},
        {"a text file", text, good, false, 1, "The file is not a media file FFmpeg can read"},
        {"a full 64 KB disk", testsupport::videoWithSound(), full, true, 4, "No space left on the output disk"},
        {"a read-only mount", testsupport::videoWithSound(), readOnly, true, 4, "Cannot write to the output folder"},
        {"a folder that is gone", testsupport::videoWithSound(), root + "/gone", false, 4,
         "The output folder does not exist"},
    };
    for (const Case& c : cases) {
        if (c.needsMount && !(fullDisk.mounted() && readOnlyDisk.mounted())) {
            ADD_FAILURE() << c.name << ": needs root and permission to mount a tmpfs";
            continue;
        }
        const QString report = root + "/report.jsonl";
        QFile::remove(report);
        const WorkerRun run =
            runClipvale({"--batch", "--format", kMp4Entry, "--output-folder", c.folder, "--report", report, c.source});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << qPrintable(run.err);
        const QList<QJsonObject> lines = reportLines(report);
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_EQ(lines[0].value("reason").toString(), c.reason) << c.name;
        EXPECT_EQ(lines[0].value("status").toString(), c.exitCode == 0 ? "Done" : "Fail") << c.name;
        if (c.folder != good && QDir(c.folder).exists()) {
            EXPECT_EQ(filesIn(c.folder), QStringList()) << c.name;
        }
    }
}

TEST(WorkerRun, ShardsOfAListFileShareOneFolderAndOneReport)
{
    const QString root = testsupport::freshDir("worker-shards");
    const QString out = root + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList made = makeSources(root, 4, QString());
    // names a line-based list cannot hold, and bytes that are not UTF-8
    const QByteArray withNewline = QFile::encodeName(root) + "/two\nlines.mp4";
    const QByteArray latin1 = QFile::encodeName(root) + QByteArray("/caf\xe9.mp4");
    ASSERT_EQ(::rename(QFile::encodeName(made[2]).constData(), withNewline.constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(made[3]).constData(), latin1.constData()), 0);
    const QByteArray list = QFile::encodeName(made[1]) + '\0' + withNewline + '\0' + latin1 + '\0';
    const QString report = root + "/report.jsonl";
    // position 0 is the argument, 1 to 3 come from standard input
    const std::set<QByteArray> everySource{QFile::encodeName(made[0]), QFile::encodeName(made[1]), withNewline,
                                           latin1};

    std::multiset<QByteArray> printed;
    for (int shard = 0; shard < 3; ++shard) {
        const WorkerRun run =
            runClipvale({"--batch", "--format", kMp4Entry, "--output-folder", out, "--report", report, "--shard",
                         QStringLiteral("%1/3").arg(shard), made[0], "--files-from", "-", "--null"},
                        {}, list);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        // no session, no display, no bus: nothing but the run's own words
        EXPECT_EQ(run.err, "All Conversions Completed\n");
        const QStringList rows = run.out.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(rows.size(), shard == 0 ? 2 : 1) << qPrintable(run.out);
        for (const QString& row : rows) printed.insert(row.section('\t', 0, 0).toUtf8());
    }
    EXPECT_EQ(printed.size(), 4u);

    const QList<QJsonObject> lines = reportLines(report);
    ASSERT_EQ(lines.size(), 4);
    std::set<QByteArray> reported;
    std::set<int64_t> pids;
    for (const QJsonObject& line : lines) {
        reported.insert(sourceOf(line));
        pids.insert(line.value("pid").toInteger());
        EXPECT_EQ(line.value("status").toString(), "Done");
        EXPECT_GT(line.value("output_bytes").toInteger(), 0);
        EXPECT_NEAR(line.value("source_duration").toDouble(), 0.5, 0.1);
        EXPECT_FALSE(line.value("host").toString().isEmpty());
        EXPECT_TRUE(QFile::exists(line.value("output").toString()) || line.contains("output_hex"));
    }
    EXPECT_EQ(reported, everySource);
    EXPECT_EQ(pids.size(), 3u) << "one worker per shard";
    EXPECT_EQ(filesIn(out).size(), 4);

    // a shard with no row of the list: nothing probed, printed or reported
    const WorkerRun empty = runClipvale({"--batch", "--format", kMp4Entry, "--output-folder", out, "--report", report,
                                         "--shard", "5/6", made[0], "--files-from", "-", "--null"},
                                        {}, list);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(reportLines(report).size(), 4);
}

TEST(WorkerRun, OneSourceToOneNamedOutputFile)
{
    const QString root = testsupport::freshDir("worker-output-file");
    const QString target = root + "/delivery.bin";
    const QString report = root + "/report.jsonl";
    const QStringList arguments{"--batch", "--format", kMp4Entry, "--output-file", target, "--report", report,
                                testsupport::videoWithSound()};
    const WorkerRun first = runClipvale(arguments);
    EXPECT_EQ(first.exitCode, 0) << qPrintable(first.err);
    EXPECT_TRUE(testsupport::probe(target).value("format").toObject().value("format_name").toString().contains("mp4"));
    EXPECT_EQ(filesIn(root), (QStringList{"delivery.bin", "report.jsonl"}));

    const QByteArray before = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const WorkerRun again = runClipvale(arguments);
    EXPECT_EQ(again.exitCode, 1);
    const QList<QJsonObject> lines = reportLines(report);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].value("reason").toString(), "The output file exists");
    QFile after(target);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);

    const WorkerRun replaced = runClipvale({"--batch", "--format", "WAV - Waveform Audio (*.wav)", "--overwrite",
                                            "--output-file", target, testsupport::videoWithSound()});
    EXPECT_EQ(replaced.exitCode, 0) << qPrintable(replaced.err);
    EXPECT_EQ(testsupport::probe(target).value("format").toObject().value("format_name").toString(), "wav");
}

TEST(WorkerRun, MakeOutputFolderMakesItBeforeTheReportOpensThere)
{
    const QString root = testsupport::freshDir("worker-make-folder");
    const QString clip = testsupport::videoWithSound();
    writeFile(root + "/a-file", "in the way\n");
    struct Case {
        const char* name;
        QString folder;  // --output-folder, or the folder of --output-file
        bool outputFile;
        bool make;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"a missing folder, not asked to make it", root + "/mnt/library/out", false, false, 4,
         "cannot open the report"},
        {"a missing folder and its parents", root + "/mnt/library/out", false, true, 0, ""},
        {"the folder of --output-file", root + "/deliveries/today", true, true, 0, ""},
        {"a file in the way", root + "/a-file/out", false, true, 4, "cannot make the output folder"},
    };
    for (const Case& c : cases) {
        QDir(root + "/mnt").removeRecursively();
        const QString report = c.folder + "/report.jsonl";
        QStringList arguments{"--batch", "--format", kMp4Entry, "--threads", "1", "--report", report, clip};
        arguments << (c.outputFile ? QStringList{"--output-file", c.folder + "/clip.mp4"}
                                   : QStringList{"--output-folder", c.folder});
        if (c.make) arguments << "--make-output-folder";
        const WorkerRun run = runClipvale(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(c.said)) << c.name << "\n" << qPrintable(run.err);
        if (c.exitCode == 0) {
            const QList<QJsonObject> lines = reportLines(report);
            ASSERT_EQ(lines.size(), 1) << c.name;
            EXPECT_EQ(lines[0].value("status").toString(), "Done") << c.name;
            EXPECT_TRUE(lines[0].value("output").toString().startsWith(c.folder + "/")) << c.name;
            EXPECT_TRUE(QFile::exists(lines[0].value("output").toString())) << c.name;
        } else {
            // nothing was made below a folder that was not there
            EXPECT_FALSE(QDir(root + "/mnt").exists()) << c.name;
        }
    }
}

TEST(WorkerRun, UsageErrorsAndProgressLines)
{
    const QString root = testsupport::freshDir("worker-usage");
    const QString clip = testsupport::videoWithSound();
    const QStringList bad[] = {
        {"--batch", "--output-folder", root, "--shard", "3/3", clip},
        {"--batch", "--output-folder", root, "--shard", "slurm", clip},
        {"--batch", "--output-folder", root, "--shard", "index/2", clip},
        {"--batch", "--output-folder", root, "--threads", "0", clip},
        {"--batch", "--output-folder", root, "--progress-fd", "97", clip},
        {"--batch", "--output-file", root + "/x.mp4", clip, clip},
        {"--batch", "--output-folder", root, "--files-from", root + "/no-such-list"},
    };
    for (const QStringList& arguments : bad) {
        const WorkerRun run = runClipvale(arguments);
        EXPECT_EQ(run.exitCode, 2) << qPrintable(arguments.join(' ')) << "\n" << qPrintable(run.err);
    }
    const WorkerRun slurmStep = runClipvale(
        {"--batch", "--output-folder", root, "--shard", "slurm", clip},
        {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"},
         {"SLURM_ARRAY_TASK_STEP", "2"}});
    EXPECT_EQ(slurmStep.exitCode, 2);
    EXPECT_TRUE(slurmStep.err.contains("SLURM_ARRAY_TASK_STEP")) << qPrintable(slurmStep.err);

    const WorkerRun help = runClipvale({"--help"});
    for (const char* word : {"--files-from", "--null", "--shard", "--output-file", "--report", "--progress-fd",
                             "--threads", "  4  a row failed for a reason a retry may fix",
                             "an output\n     file that exists", "the report could not be written"})
        EXPECT_TRUE(help.out.contains(word)) << word;

    // progress goes to the descriptor it is given, one JSON object a line
    const QString progress = root + "/progress.jsonl";
    const WorkerRun run = runWorker("/bin/sh", {"-c", "exec \"$0\" \"$@\" 3>\"$PROGRESS\"", programPath(), "--batch",
                                                "--format", kMp4Entry, "--output-folder", root, "--threads", "1",
                                                "--progress-fd", "3", clip, root + "/missing.mp4"},
                                    {{"PROGRESS", progress}});
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);
    const QList<QJsonObject> lines = reportLines(progress);
    ASSERT_GE(lines.size(), 2);
    QList<QJsonObject> ends;
    for (const QJsonObject& line : lines) {
        if (line.contains("status")) ends << line;
        else EXPECT_TRUE(line.contains("percent") && line.contains("speed") && line.contains("seconds_left"));
    }
    ASSERT_EQ(ends.size(), 2);
    EXPECT_EQ(ends[0].value("row").toInt(), 0);
    EXPECT_EQ(ends[0].value("status").toString(), "Done");
    EXPECT_EQ(ends[1].value("row").toInt(), 1);
    EXPECT_EQ(ends[1].value("reason").toString(), "The source file does not exist");
}

namespace {

// Each source exactly once among the report's last lines, every one "Done"
// or "Skipped"; each output in `out` once, no temporary file left.
void expectEverySourceConvertedOnce(const QStringList& sources, const QString& out, const QString& report)
{
    std::map<QByteArray, QJsonObject> last;
    for (const QJsonObject& line : reportLines(report)) last[sourceOf(line)] = line;
    EXPECT_EQ(last.size(), size_t(sources.size()));
    for (const QString& source : sources) {
        const auto found = last.find(QFile::encodeName(source));
        ASSERT_NE(found, last.end()) << qPrintable(source);
        const QString status = found->second.value("status").toString();
        EXPECT_TRUE(status == "Done" || status == "Skipped") << qPrintable(source) << ": " << qPrintable(status);
    }
    QStringList expected;
    for (const QString& source : sources) expected << QFileInfo(source).fileName();
    expected.sort();
    EXPECT_EQ(filesIn(out), expected);
}

// The "command:" of the manifest's container, a JSON-style list on one line.
QStringList manifestCommand(const QString& manifest, int& completions)
{
    QFile file(manifest);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList command;
    completions = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("completions:")) completions = line.mid(12).trimmed().toInt();
        if (!line.startsWith("command:")) continue;
        for (const QJsonValue& word : QJsonDocument::fromJson(line.mid(8).trimmed()).array())
            command << word.toString();
    }
    return command;
}

// The recipes rerun with --if-exists skip: a program without it cannot run them.
QString withoutPrefix(QString text, const QString& prefix, const QString& replacement)
{
    if (text.startsWith(prefix)) text.replace(0, prefix.size(), replacement);
    return text;
}

}  // namespace

TEST(WorkerRecipes, SlurmArrayAndKubernetesIndexedJobCoverTheListOnce)
{
    const QString root = testsupport::freshDir("worker-recipes");
    const QString list = root + "/list.txt";
    const QStringList sources = makeSources(root, 7, list);

    // three array tasks, numbered as `sbatch --array=10-12` numbers them
    const QString slurmOut = root + "/slurm-out";
    ASSERT_TRUE(QDir().mkpath(slurmOut));
    for (int task = 10; task <= 12; ++task) {
        const WorkerRun run = runWorker("/bin/sh", {sourceTree() + "/scripts/cluster/slurm-array.sh", list, slurmOut,
                                                    "--format", kMp4Entry},
                                        {{"CLIPVALE", programPath()},
                                         {"SLURM_ARRAY_TASK_ID", QString::number(task)},
                                         {"SLURM_ARRAY_TASK_MIN", "10"},
                                         {"SLURM_ARRAY_TASK_MAX", "12"},
                                         {"SLURM_ARRAY_TASK_COUNT", "3"},
                                         {"SLURM_ARRAY_TASK_STEP", "1"}});
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    }
    QFile::rename(slurmOut + "/clipvale-report.jsonl", root + "/slurm-report.jsonl");
    expectEverySourceConvertedOnce(sources, slurmOut, root + "/slurm-report.jsonl");

    // Task 1 run again on its own (`sbatch --array=1`), told the whole
    // array's size: only its shard, into a folder it makes.
    const QString rerunOut = root + "/rerun/out";
    const WorkerRun rerun = runWorker("/bin/sh", {sourceTree() + "/scripts/cluster/slurm-array.sh", list, rerunOut,
                                                  "--format", kMp4Entry},
                                      {{"CLIPVALE", programPath()},
                                       {"CLIPVALE_SHARDS", "3"},
                                       {"SLURM_ARRAY_TASK_ID", "1"},
                                       {"SLURM_ARRAY_TASK_MIN", "1"},
                                       {"SLURM_ARRAY_TASK_MAX", "1"},
                                       {"SLURM_ARRAY_TASK_COUNT", "1"}});
    EXPECT_EQ(rerun.exitCode, 0) << qPrintable(rerun.err);
    EXPECT_EQ(filesIn(rerunOut), (QStringList{"clip01.mp4", "clip04.mp4", "clipvale-report.jsonl"}));

    // the manifest's own command, its /data volume in a folder here
    int completions = 0;
    QStringList command = manifestCommand(sourceTree() + "/scripts/cluster/k8s-indexed-job.yaml", completions);
    ASSERT_GT(command.size(), 2);
    ASSERT_EQ(completions, 3);
    EXPECT_TRUE(command.join(' ').contains(QStringLiteral("--shard index/%1").arg(completions)))
        << "completions and the shard count must agree";
    EXPECT_EQ(command.takeFirst(), "clipvale");
    const QString volume = root + "/data";
    ASSERT_TRUE(QDir().mkpath(volume + "/out"));
    ASSERT_TRUE(QFile::copy(list, volume + "/list.txt"));
    for (QString& word : command) word = withoutPrefix(word, "/data/", volume + "/");
    for (int index = 0; index < completions; ++index) {
        const WorkerRun run = runClipvale(command, {{"JOB_COMPLETION_INDEX", QString::number(index)}});
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    }
    QFile::rename(volume + "/out/clipvale-report.jsonl", root + "/k8s-report.jsonl");
    expectEverySourceConvertedOnce(sources, volume + "/out", root + "/k8s-report.jsonl");
}

namespace {

// The pid of a running worker whose command line holds every one of `words`.
pid_t workerWith(const QStringList& words)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid || pid == ::getpid()) continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> argv = cmdline.readAll().split('\0');
        if (argv.isEmpty() || !argv[0].endsWith("/clipvale")) continue;
        bool all = true;
        for (const QString& word : words) all = all && argv.contains(word.toUtf8());
        if (all) return pid;
    }
    return -1;
}

// Whether `pid` holds a temporary output open: it is in the middle of a file.
bool writesATemporary(pid_t pid)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds + "/" + fd).contains(".part.")) return true;
    return false;
}

}  // namespace

TEST(WorkerRecipes, GnuParallelWorkersWithOneKilledAndARerun)
{
    const QString root = testsupport::freshDir("worker-parallel");
    const QString list = root + "/list.txt";
    const QString out = root + "/out";
    const QString report = root + "/report.jsonl";
    ASSERT_TRUE(QDir().mkpath(out));
    const QStringList sources = makeSources(root, 12, list);
    // The second worker's second file (position 4) is long enough to be
    // caught in its middle on any machine: it runs at the worker's pace.
    makeLongSource(sources[4]);

    // -q: the entry's text reaches the program as one word, not through a shell
    const QStringList command{"--will-cite", "-q", "-j3", programPath(), "--batch", "--format", kMp4Entry,
                              "--output-folder", out, "--report", report, "--if-exists", "skip",
                              "--files-from", list, "--shard", "{}/3", ":::", "0", "1", "2"};
    QProcess parallel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    parallel.setProcessEnvironment(env);
    parallel.start("parallel", command);
    ASSERT_TRUE(parallel.waitForStarted()) << "GNU parallel is not installed";

    // the second worker, caught in the middle of a file after its first row
    pid_t victim = -1;
    bool killed = false;
    while (!killed && parallel.state() == QProcess::Running) {
        if (victim < 0) victim = workerWith({"--shard", "1/3", out});
        if (victim > 0 && !reportLines(report).isEmpty() && writesATemporary(victim))
            killed = ::kill(victim, SIGKILL) == 0;
        else
            parallel.waitForFinished(2);
    }
    if (parallel.state() != QProcess::NotRunning) { ASSERT_TRUE(parallel.waitForFinished(600000)); }
    ASSERT_TRUE(killed) << "the second worker ended before it could be killed";
    EXPECT_EQ(parallel.exitCode(), 1) << "one job failed: the killed one";
    const QList<QJsonObject> firstRun = reportLines(report);
    EXPECT_LT(firstRun.size(), 12);

    QProcess rerun;
    rerun.setProcessEnvironment(env);
    rerun.start("parallel", command);
    ASSERT_TRUE(rerun.waitForFinished(600000));
    EXPECT_EQ(rerun.exitCode(), 0) << rerun.readAllStandardError().constData();

    expectEverySourceConvertedOnce(sources, out, report);
    // the rerun converted exactly what the first run left
    std::set<QByteArray> doneBefore;
    for (const QJsonObject& line : firstRun)
        if (line.value("status").toString() == "Done") doneBefore.insert(sourceOf(line));
    const QList<QJsonObject> all = reportLines(report);
    int converted = 0;
    for (qsizetype i = firstRun.size(); i < all.size(); ++i) {
        const bool wasDone = doneBefore.count(sourceOf(all[i])) > 0;
        EXPECT_EQ(all[i].value("status").toString(), wasDone ? "Skipped" : "Done") << qPrintable(all[i].value("source").toString());
        converted += !wasDone;
    }
    EXPECT_EQ(converted, 12 - int(doneBefore.size()));
    EXPECT_EQ(all.size() - firstRun.size(), 12);
}

namespace {

// Starts `arguments` as a scheduler would (no display, no session bus),
// with `environment` added; -1 when it cannot start.
pid_t startProcess(const QStringList& arguments, const std::map<QString, QString>& environment)
{
    std::vector<QByteArray> env;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        if (name == "QT_QPA_PLATFORM" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
            name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR" ||
            environment.count(QString::fromUtf8(name)))
            continue;
        env.push_back(text);
    }
    for (const auto& [name, value] : environment) env.push_back((name + '=' + value).toUtf8());
    std::vector<QByteArray> argv;
    for (const QString& argument : arguments) argv.push_back(QFile::encodeName(argument));
    std::vector<char*> argvPointers, envPointers;
    for (QByteArray& argument : argv) argvPointers.push_back(argument.data());
    for (QByteArray& entry : env) envPointers.push_back(entry.data());
    argvPointers.push_back(nullptr);
    envPointers.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argvPointers[0], nullptr, nullptr, argvPointers.data(), envPointers.data()) != 0)
        return -1;
    return pid;
}

// Waits until a clipvale whose command line holds `word` writes a temporary
// file, while `parent` still runs; its pid, or -1 when `parent` ended first.
pid_t workerInItsMiddle(pid_t parent, const QString& word)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < giveUp) {
        int status = 0;
        if (::waitpid(parent, &status, WNOHANG) == parent) return -1;
        const pid_t worker = workerWith({word});
        if (worker > 0 && writesATemporary(worker)) return worker;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

// A scheduler stops a job by signalling the wrapper it started (GNU parallel's
// --termseq, Slurm's scancel, a Kubernetes pod's end): the signal must reach
// clipvale, which removes its unfinished file, and the wrapper must end by
// it so that the scheduler sees a stopped job, not a failed one.
TEST(WorkerRecipes, WrappersPassAStopSignalOnAndEndByIt)
{
    const QString root = testsupport::freshDir("worker-wrapper-signals");
    const QString list = root + "/list.txt";
    makeLongSource(root + "/long.mp4");
    writeFile(list, QFile::encodeName(root + "/long.mp4") + '\n');
    const QString retry = sourceTree() + "/scripts/cluster/retry-on-4.sh";
    const QString slurm = sourceTree() + "/scripts/cluster/slurm-array.sh";
    const std::map<QString, QString> slurmTask{{"CLIPVALE", programPath()},
                                               {"SLURM_ARRAY_TASK_ID", "0"},
                                               {"SLURM_ARRAY_TASK_MIN", "0"},
                                               {"SLURM_ARRAY_TASK_COUNT", "1"}};
    struct Case {
        const char* name;
        QString script;
        int signal;
    };
    const Case cases[] = {
        {"retry-on-4.sh, SIGTERM", retry, SIGTERM},
        {"retry-on-4.sh, SIGINT", retry, SIGINT},
        {"retry-on-4.sh, SIGHUP", retry, SIGHUP},
        {"slurm-array.sh, SIGTERM (scancel)", slurm, SIGTERM},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        const QString out = root + QStringLiteral("/out%1").arg(caseNumber++);
        ASSERT_TRUE(QDir().mkpath(out));
        const QStringList arguments =
            c.script == retry ? QStringList{"/bin/sh", retry, "-n", "2", "-w", "1", programPath(), "--batch", "--format",
                                            kMp4Entry, "--threads", "1", "--output-folder", out, "--files-from", list}
                              : QStringList{"/bin/sh", slurm, list, out, "--format", kMp4Entry, "--threads", "1"};
        const pid_t wrapper = startProcess(arguments, c.script == slurm ? slurmTask : std::map<QString, QString>{});
        ASSERT_GT(wrapper, 0) << c.name;
        const pid_t worker = workerInItsMiddle(wrapper, out);
        if (worker < 0) {
            ::kill(wrapper, SIGKILL);
            ::waitpid(wrapper, nullptr, 0);
            ADD_FAILURE() << c.name << ": the worker ended before it could be stopped";
            continue;
        }
        ASSERT_EQ(::kill(wrapper, c.signal), 0) << c.name;
        int status = 0;
        ASSERT_EQ(::waitpid(wrapper, &status, 0), wrapper) << c.name;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << c.name << ": " << (WIFEXITED(status) ? "exit status " : "signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        // the wrapper waited for clipvale, which took its unfinished file away
        EXPECT_NE(::kill(worker, 0), 0) << c.name << ": clipvale still runs";
        EXPECT_EQ(workerWith({out}), -1) << c.name;
        for (const QString& name : filesIn(out))
            EXPECT_FALSE(name.startsWith('.')) << c.name << ": " << qPrintable(name) << " was left behind";
    }
}

// Two workers over the whole of one list, no shards: with --if-exists skip
// each claims a name before converting it, so no source is converted twice
// and no "NAME-1" copy appears.
TEST(WorkerRecipes, TwoUnshardedWorkersWithSkipConvertEachFileOnce)
{
    const QString root = testsupport::freshDir("worker-unsharded");
    const QString list = root + "/list.txt";
    const QString out = root + "/out";
    const QString report = root + "/report.jsonl";
    ASSERT_TRUE(QDir().mkpath(out));
    const QStringList sources = makeSources(root, 12, list);

    // -N0: each job gets no argument; both run the same command
    QProcess parallel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    parallel.setProcessEnvironment(env);
    parallel.start("parallel", {"--will-cite", "-q", "-N0", "-j2", programPath(), "--batch", "--format", kMp4Entry,
                                "--output-folder", out, "--report", report, "--if-exists", "skip", "--threads", "1",
                                "--files-from", list, ":::", "1", "2"});
    ASSERT_TRUE(parallel.waitForStarted()) << "GNU parallel is not installed";
    ASSERT_TRUE(parallel.waitForFinished(600000));
    EXPECT_EQ(parallel.exitCode(), 0) << parallel.readAllStandardError().constData();

    expectEverySourceConvertedOnce(sources, out, report);
    std::map<QByteArray, int> done;
    std::set<int64_t> workers;
    const QList<QJsonObject> lines = reportLines(report);
    for (const QJsonObject& line : lines) {
        workers.insert(line.value("pid").toInteger());
        if (line.value("status").toString() == "Done") ++done[sourceOf(line)];
    }
    EXPECT_EQ(lines.size(), 24) << "each worker reports every row";
    EXPECT_EQ(workers.size(), 2u);
    for (const QString& source : sources) EXPECT_EQ(done[QFile::encodeName(source)], 1) << qPrintable(source);
}

namespace {

// How to run a command under another host name (a UTS namespace of its own);
// empty with `why` set where this machine does not let us make one.
QStringList otherHostPrefix(const QString& host, QString& why)
{
    const QString rename = QStringLiteral("echo %1 > /proc/sys/kernel/hostname && exec \"$0\" \"$@\"").arg(host);
    for (const QStringList& unshare : {QStringList{"unshare", "--uts"}, QStringList{"unshare", "--uts", "--map-root-user"}}) {
        QProcess probe;
        probe.start(unshare[0], unshare.mid(1) + QStringList{"/bin/sh", "-c", rename, "/bin/sh", "-c", "hostname || cat /proc/sys/kernel/hostname"});
        if (!probe.waitForFinished(60000)) continue;
        const QString said = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        if (probe.exitCode() == 0 && said == host) return unshare + QStringList{"/bin/sh", "-c", rename};
        why = QString::fromUtf8(probe.readAllStandardError()).trimmed();
    }
    if (why.isEmpty()) why = QStringLiteral("unshare is not installed");
    return {};
}

bool setAge(const QString& path, int minutes)
{
    const QByteArray name = QFile::encodeName(path);
    const timespec times[2] = {{::time(nullptr), 0}, {::time(nullptr) - minutes * 60, 0}};
    return ::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The one name in `folder` that starts with `prefix`; empty when none or several.
QString onlyFileStartingWith(const QString& folder, const QString& prefix)
{
    QStringList found;
    for (const QString& name : filesIn(folder))
        if (name.startsWith(prefix)) found << name;
    return found.size() == 1 ? folder + "/" + found[0] : QString();
}

}  // namespace

// A pod or a machine killed with SIGKILL leaves its claim and its temporary
// file behind; neither its host name nor its process number mean anything
// here. Its claim is taken over once untouched for 5 minutes, its temporary
// removed once untouched for --stale-after (60 minutes by default), never
// before. File ages are set into the past rather than waited for.
TEST(WorkerRecipes, AKilledWorkerOnAnotherHostLeavesNothingForever)
{
    QString why;
    const QStringList elsewhere = otherHostPrefix("elsewhere-node", why);
    if (elsewhere.isEmpty()) GTEST_SKIP() << "cannot run a worker under another host name: " << qPrintable(why);

    const QString root = testsupport::freshDir("worker-other-host");
    const QString list = root + "/list.txt";
    const QString out = root + "/out";
    const QString report = root + "/report.jsonl";
    ASSERT_TRUE(QDir().mkpath(out));
    const QString longSource = root + "/long.mp4";
    makeLongSource(longSource);
    ASSERT_TRUE(QDir().mkpath(root + "/short"));
    const QStringList shortSource = makeSources(root + "/short", 1, QString());
    writeFile(list, QFile::encodeName(longSource) + '\n' + QFile::encodeName(shortSource[0]) + '\n');
    // one row at a time: the kill lands in the long row alone
    const QStringList worker{programPath(), "--batch", "--format", kMp4Entry, "--output-folder", out, "--if-exists",
                             "skip", "--threads", "1", "--jobs", "1", "--report", report, "--files-from", list};

    const pid_t killedHost = startProcess(elsewhere + worker, {});
    ASSERT_GT(killedHost, 0);
    const pid_t killed = workerInItsMiddle(killedHost, out);
    ASSERT_GT(killed, 0) << "the worker ended before it could be killed";
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ::waitpid(killedHost, nullptr, 0);
    const QString claim = onlyFileStartingWith(out, ".clipvale-claim-long.mp4");
    const QString temporary = onlyFileStartingWith(out, ".clipvale-tmp-elsewhere-node-");
    ASSERT_FALSE(claim.isEmpty()) << qPrintable(filesIn(out).join(' '));
    ASSERT_FALSE(temporary.isEmpty()) << qPrintable(filesIn(out).join(' '));

    // Not yet stale: the long row is left to its claim's maker, the short
    // one converts (and with it the folder's clean-up runs).
    ASSERT_TRUE(setAge(claim, 4));
    ASSERT_TRUE(setAge(temporary, 59));
    const WorkerRun early = runClipvale(worker.mid(1));
    EXPECT_EQ(early.exitCode, 0) << qPrintable(early.err);
    QList<QJsonObject> lines = reportLines(report);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value("status").toString(), "Skipped");
    EXPECT_TRUE(lines[0].value("reason").toString().startsWith("Another run is converting this file (host elsewhere-node"))
        << qPrintable(lines[0].value("reason").toString());
    EXPECT_EQ(lines[1].value("status").toString(), "Done");
    EXPECT_TRUE(QFile::exists(claim));
    EXPECT_TRUE(QFile::exists(temporary));
    EXPECT_FALSE(QFile::exists(out + "/long.mp4"));

    // stale: the claim is taken over, the temporary removed
    ASSERT_TRUE(setAge(claim, 6));
    ASSERT_TRUE(setAge(temporary, 61));
    const WorkerRun late = runClipvale(worker.mid(1));
    EXPECT_EQ(late.exitCode, 0) << qPrintable(late.err);
    lines = reportLines(report);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2].value("status").toString(), "Done");
    EXPECT_EQ(lines[3].value("status").toString(), "Skipped");
    EXPECT_EQ(filesIn(out), (QStringList{"clip00.mp4", "long.mp4"}));
}

namespace {

// The GNU parallel command lines of the guide's sh blocks, continuation
// lines joined, exactly as an operator copies them.
QStringList parallelRecipes(const QString& guide)
{
    QFile file(guide);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(guide);
    QStringList recipes;
    bool inShell = false;
    QString command;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith("```")) {
            inShell = !inShell && line == "```sh";
            continue;
        }
        if (!inShell) continue;
        command += line.endsWith('\\') ? line.chopped(1) : line;
        if (line.endsWith('\\')) continue;
        if (command.startsWith("parallel ")) recipes << command;
        command.clear();
    }
    return recipes;
}

}  // namespace

// Each recipe as the guide writes it, through GNU parallel's --dry-run, and
// every job it would start run here: a recipe whose jobs get no file, or
// miss a folder, fails.
TEST(WorkerRecipes, EveryGnuParallelRecipeOfTheGuideRunsAsWritten)
{
    const QStringList recipes = parallelRecipes(sourceTree() + "/docs/many-machines.md");
    ASSERT_GE(recipes.size(), 5);
    const QString root = testsupport::freshDir("worker-guide-recipes");
    // `clipvale` on the PATH is the program under test
    const QString bin = root + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(programPath(), bin + "/clipvale"));
    const std::map<QString, QString> environment{{"PATH", bin + ":" + qEnvironmentVariable("PATH")}};

    int number = 0;
    for (QString recipe : recipes) {
        const QString folder = root + QStringLiteral("/recipe%1").arg(number++);
        ASSERT_TRUE(QDir().mkpath(folder));
        // relative names, one with a blank: as a list an operator writes
        const QStringList sources = makeSources(folder, 2, QString());
        ASSERT_TRUE(QFile::rename(sources[0], folder + "/first clip.mp4"));
        writeFile(folder + "/list.txt", "first clip.mp4\nclip01.mp4\n");
        // the shared folder and the checkout's scripts, here
        recipe.replace("/shared/library", folder);
        recipe.replace(" scripts/cluster/", " " + sourceTree() + "/scripts/cluster/");
        recipe.replace(QRegularExpression("^parallel "), "parallel --dry-run ");

        const WorkerRun dry = runWorker("/bin/sh", {"-c", "cd \"$0\" && " + recipe, folder}, environment);
        ASSERT_EQ(dry.exitCode, 0) << qPrintable(recipe) << "\n" << qPrintable(dry.err);
        const QStringList jobs = dry.out.split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(jobs.size() == 2 || jobs.size() == 3) << qPrintable(recipe) << "\n" << qPrintable(dry.out);
        for (const QString& job : jobs) {
            const WorkerRun run = runWorker("/bin/sh", {"-c", "cd \"$0\" && " + job, folder}, environment);
            EXPECT_EQ(run.exitCode, 0) << qPrintable(job) << "\n" << qPrintable(run.err);
        }
        // each source converted, wherever the recipe puts it
        QStringList converted;
        for (const QString& name : filesIn(folder) + filesIn(folder + "/out"))
            if (name.startsWith("first clip.") || name.startsWith("clip01.")) converted << name;
        converted.sort();
        EXPECT_EQ(converted.size(), 4) << qPrintable(recipe) << "\n" << qPrintable(converted.join(", "));
    }
}

// One film over three workers, as docs/many-machines.md runs it with GNU
// parallel: the join before the pieces fails with "pieces missing" (exit 4),
// three piece workers with one thread each write every piece and no output,
// then the join writes the film with the whole conversion's frames, the
// pieces and their plan gone.
TEST(WorkerRecipes, PieceWorkersUnderGnuParallelThenTheJoin)
{
    const QString root = testsupport::freshDir("worker-pieces");
    const QString film = root + "/film.mp4";
    // 8 s, a key frame a second, a scene cut every 2 s
    testsupport::makeMedia(film, {"-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=2[a];testsrc2=size=160x120:rate=25:duration=2[b];"
                                  "smptebars=size=160x120:rate=25:duration=2[c];testsrc=size=160x120:rate=25:duration=2,"
                                  "negate[d];[a][b][c][d]concat=n=4:v=1:a=0,format=yuv420p",
                                  "-f", "lavfi", "-i", "sine=duration=8", "-c:v", "libx264", "-preset", "ultrafast",
                                  "-g", "25", "-c:a", "aac", "-shortest"});
    const QString list = root + "/list.txt";
    writeFile(list, QFile::encodeName(film) + '\n');
    const QString out = root + "/out", pieces = root + "/pieces", whole = root + "/whole";
    for (const QString& folder : {out, pieces, whole}) ASSERT_TRUE(QDir().mkpath(folder));
    const char* const entry = "WMV - Windows Media Video (*.wmv)";
    const QStringList common{"--batch", "--format", entry, "--files-from", list, "--output-folder", out,
                             "--pieces-folder", pieces, "--split", "always"};

    const WorkerRun early = runClipvale(common + QStringList{"--join", "--report", root + "/report.jsonl"});
    EXPECT_EQ(early.exitCode, 4) << qPrintable(early.err);
    const QList<QJsonObject> lines = reportLines(root + "/report.jsonl");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value("reason").toString(), "pieces missing");

    QProcess parallel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    parallel.setProcessEnvironment(env);
    parallel.start("parallel", QStringList{"--will-cite", "-q", "-j3", programPath()} + common +
                                   QStringList{"--piece", "{}/3", "--threads", "1", ":::", "0", "1", "2"});
    ASSERT_TRUE(parallel.waitForStarted()) << "GNU parallel is not installed";
    ASSERT_TRUE(parallel.waitForFinished(600000));
    EXPECT_EQ(parallel.exitCode(), 0) << parallel.readAllStandardError().constData();
    EXPECT_TRUE(filesIn(out).isEmpty()) << "piece workers write no output";
    int pieceFiles = 0;
    for (const QString& name : filesIn(pieces)) pieceFiles += name.endsWith(".nut") ? 1 : 0;
    EXPECT_GE(pieceFiles, 3);

    const WorkerRun join = runClipvale(common + QStringList{"--join"});
    EXPECT_EQ(join.exitCode, 0) << qPrintable(join.err);
    EXPECT_EQ(filesIn(out), QStringList{"film.wmv"});
    EXPECT_TRUE(filesIn(pieces).isEmpty()) << qPrintable(filesIn(pieces).join(", "));

    const WorkerRun unsplit = runClipvale({"--batch", "--format", entry, "--output-folder", whole, "--split", "never", film});
    EXPECT_EQ(unsplit.exitCode, 0) << qPrintable(unsplit.err);
    auto frames = [](const QString& file) {
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", file});
        probe.waitForFinished(120000);
        return probe.readAllStandardOutput().trimmed().toInt();
    };
    EXPECT_GT(frames(whole + "/film.wmv"), 0);
    EXPECT_EQ(frames(out + "/film.wmv"), frames(whole + "/film.wmv"));
}
