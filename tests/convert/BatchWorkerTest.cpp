// The rules of a batch worker: its share of a list, the list file, the report
// line, the exit status a scheduler reads and the CPUs it may use.
#include "convert/BatchWorker.h"
#include "convert/ConversionRun.h"
#include "convert/CpuBudget.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <map>

#include <gtest/gtest.h>

using namespace convert;

TEST(BatchWorker, ShardsFromTheCommandLineAndTheScheduler)
{
    // The environment holds exactly the variables the case wants set; a name that is not in it
    // counts as unset.
    struct Case {
        const char* spec;
        std::map<std::string, QByteArray> environment;
        int index;  // -1: a usage error
        int count;
    };
    // For slurm the index is the task ID less the minimum: 7 - 5 = 2 of 3. A step of 1 changes
    // nothing, but a step of 2 is refused, as are missing or non-numeric variables. An index has
    // to be below its count, so 3/3 fails, and so does completion index 4 with index/4.
    const Case cases[] = {
        {"0/1", {}, 0, 1},
        {"2/3", {}, 2, 3},
        {"3/3", {}, -1, 0},
        {"-1/3", {}, -1, 0},
        {"1/0", {}, -1, 0},
        {"1", {}, -1, 0},
        {"a/3", {}, -1, 0},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 2, 3},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_STEP", "1"}},
         0, 3},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         -1, 0},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, -1, 0},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, -1, 0},
        {"index/4", {{"JOB_COMPLETION_INDEX", "3"}}, 3, 4},
        {"index/4", {{"JOB_COMPLETION_INDEX", "4"}}, -1, 0},
        {"index/4", {}, -1, 0},
    };
    for (const Case& c : cases) {
        QString error;
        // Variables are looked up through this function and not in the real environment, so a test
        // run under a scheduler gives the same results.
        const auto shard = parseShard(
            QString::fromLatin1(c.spec),
            [&](const char* name) -> std::optional<QByteArray> {
                const auto found = c.environment.find(name);
                // An unset variable is reported as nullopt, which keeps it apart from one that is
                // set but empty.
                if (found == c.environment.end()) return std::nullopt;
                return found->second;
            },
            error);
        if (c.index < 0) {
            EXPECT_FALSE(shard) << c.spec;
            EXPECT_FALSE(error.isEmpty()) << c.spec;
            // There is no shard to look at after an expected error, and the checks below would
            // dereference an empty optional.
            continue;
        }
        ASSERT_TRUE(shard) << c.spec << ": " << qPrintable(error);
        EXPECT_EQ(shard->index, c.index) << c.spec;
        EXPECT_EQ(shard->count, c.count) << c.spec;
    }

    // three shards take every position exactly once
    std::vector<int> taken(10, 0);
    // holds() adds 1 for each shard that takes the position, so 0 would show a file nobody
    // converts and 2 a file converted twice.
    for (int k = 0; k < 3; ++k)
        for (int position = 0; position < 10; ++position) taken[size_t(position)] += Shard{k, 3}.holds(position);
    EXPECT_EQ(taken, std::vector<int>(10, 1));
}

TEST(BatchWorker, ListFilesKeepEveryByteOfANameAndSkipEmptyEntries)
{
    // The byte 0xe9 followed by a space is not valid UTF-8, so a trip through QString would lose
    // it; the list has to stay in bytes.
    const QByteArray odd = QByteArray("caf\xe9 clip.mp4", 13);  // Latin-1, not UTF-8
    // The empty line disappears, but the spaces around " b.mp4 " stay, because they may be part of
    // the name.
    EXPECT_EQ(splitPathList("a.mp4\n\n" + odd + "\n b.mp4 \n", false),
              (QList<QByteArray>{"a.mp4", odd, " b.mp4 "}));
    const QByteArray withNewline("two\nlines.mp4");
    // With true the entries end at a zero byte, so a newline is an ordinary part of a name. The
    // second zero byte in a row makes an empty entry, which is skipped.
    EXPECT_EQ(splitPathList(withNewline + '\0' + odd + '\0' + '\0', true), (QList<QByteArray>{withNewline, odd}));
}

TEST(BatchWorker, EveryFailureReasonSaysWhetherARetryMayHelp)
{
    struct Case {
        std::vector<RowEnding> rows;
        WorkerExit exit;
    };
    using K = clipvale::engine::FailureKind;
    // One failure that a retry may cure decides for the whole list: CannotEncode with DiskFull
    // gives RetryMayHelp, although CannotEncode is not such a reason. An empty list counts as
    // done, which a shard without files needs.
    const Case cases[] = {
        {{}, WorkerExit::AllDone},
        {{{true, K::None}, {true, K::None}}, WorkerExit::AllDone},
        {{{true, K::None}, {false, K::NotMedia}}, WorkerExit::Failed},
        {{{false, K::NoAudioStream}}, WorkerExit::Failed},
        {{{false, K::CannotEncode}, {false, K::DiskFull}}, WorkerExit::RetryMayHelp},
        {{{false, K::OutputFolderNotWritable}}, WorkerExit::RetryMayHelp},
        {{{false, K::OutputFolderMissing}}, WorkerExit::RetryMayHelp},
        {{{false, K::SourceUnreadable}}, WorkerExit::RetryMayHelp},
        {{{false, K::CouldNotStart}}, WorkerExit::RetryMayHelp},
        {{{false, K::OutputFileExists}}, WorkerExit::Failed},
        {{{false, K::None}}, WorkerExit::Failed},  // stopped
        {{{false, K::Other}}, WorkerExit::Failed},  // a reason the engine has no name for
    };
    for (const Case& c : cases) {
        QStringList shown;
        for (const RowEnding& row : c.rows)
            shown << (row.succeeded ? QStringLiteral("ok")
                                    : QStringLiteral("failed: %1").arg(int(row.failure)));
        EXPECT_EQ(exitFor(c.rows), c.exit) << qPrintable(shown.join(" | "));
    }
}

TEST(BatchWorker, AReportLineIsOneJsonObjectWithTheExactBytesOfAName)
{
    ReportRow row;
    // The name has a byte that is not UTF-8, a newline and quotes, each of which could break a
    // line of JSON. The length of 16 counts the raw bytes.
    row.source = QByteArray("/in/caf\xe9\n\"x\".mp4", 16);
    row.output = "/out/café.mp4";
    row.status = "Done";
    row.reason = "";
    // The two times are 3333 ms apart, in line with the 3.333 seconds set below.
    row.startedMsUtc = 1700000000123;
    row.endedMsUtc = 1700000003456;
    row.seconds = 3.333;
    row.sourceDurationSeconds = 4;
    row.outputBytes = 12345;
    row.host = "node7";
    row.pid = 4242;
    const QByteArray line = reportLine(row);
    ASSERT_TRUE(line.endsWith('\n'));
    // The newline inside the name has to be escaped; a raw one would split the record for a reader
    // that goes line by line.
    EXPECT_EQ(line.count('\n'), 1);
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    // The readable name is lossy, as 0xe9 becomes U+FFFD. The exact bytes are therefore also given
    // in hex, which the next check turns back.
    EXPECT_EQ(object.value("source").toString(), QString::fromUtf8("/in/caf\uFFFD\n\"x\".mp4"));
    EXPECT_EQ(QByteArray::fromHex(object.value("source_hex").toString().toLatin1()), row.source);
    EXPECT_EQ(object.value("output").toString(), QString::fromUtf8("/out/café.mp4"));
    // The output name is valid UTF-8 and loses nothing, so it gets no hex field.
    EXPECT_FALSE(object.contains("output_hex"));
    EXPECT_EQ(object.value("started").toString(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(object.value("ended").toString(), "2023-11-14T22:13:23.456Z");
    EXPECT_DOUBLE_EQ(object.value("seconds").toDouble(), 3.333);
    EXPECT_DOUBLE_EQ(object.value("source_duration").toDouble(), 4);
    EXPECT_EQ(object.value("output_bytes").toInteger(), 12345);
    EXPECT_EQ(object.value("host").toString(), "node7");
    EXPECT_EQ(object.value("pid").toInteger(), 4242);
    // These keys have to be strings even when empty: reason was set to "" and note was not set at
    // all.
    for (const char* key : {"status", "reason", "note"}) EXPECT_TRUE(object.value(key).isString()) << key;

    row.output.clear();
    // -1 marks a size or duration as unknown. It has to become null, so that nobody adds it up as
    // a number.
    row.outputBytes = -1;
    row.sourceDurationSeconds = -1;
    const QJsonObject failed = QJsonDocument::fromJson(reportLine(row)).object();
    EXPECT_TRUE(failed.value("output_bytes").isNull());
    EXPECT_TRUE(failed.value("source_duration").isNull());
    EXPECT_EQ(failed.value("output").toString(), "");
}

TEST(BatchWorker, TheReportIsAppendedToAndNeverTruncated)
{
    const QString path = testsupport::freshDir("report") + "/report.jsonl";
    {
        // The inner block closes this file, so its line is on disk before the report is opened for
        // appending.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("{\"earlier\":1}\n");
    }
    AppendOnlyFile first;
    // Two open files stand for two workers sharing a report. The second was opened before the long
    // line was written, so writing at a remembered position would land on top of that line instead
    // of after it.
    AppendOnlyFile second;
    QString error;
    ASSERT_TRUE(first.open(QFile::encodeName(path), error)) << qPrintable(error);
    ASSERT_TRUE(second.open(QFile::encodeName(path), error)) << qPrintable(error);
    // A line of over 100,000 bytes shows that long records are also written whole.
    const QByteArray a = "{\"a\":\"" + QByteArray(100000, 'a') + "\"}\n";
    const QByteArray b = "{\"b\":2}\n";
    EXPECT_TRUE(first.appendLine(a));
    EXPECT_TRUE(second.appendLine(b));
    EXPECT_TRUE(first.appendLine(b));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "{\"earlier\":1}\n" + a + b + b);

    AppendOnlyFile nowhere;
    EXPECT_FALSE(nowhere.open("/nonexistent-folder/report.jsonl", error));
    EXPECT_FALSE(error.isEmpty());
    // After a failed open, appending reports failure instead of losing the line silently.
    EXPECT_FALSE(nowhere.appendLine(b));
}

TEST(BatchWorker, CpuCountFollowsTheAffinityMaskAndTheTightestCgroupQuota)
{
    // A null procCgroup means that the file does not exist, and cpuMax lists just the cgroups that
    // have a cpu.max file.
    struct Case {
        const char* name;
        const char* procCgroup;                           // /proc/self/cgroup
        std::map<std::string, const char*> cpuMax;        // cgroup path -> cpu.max
        int affinity;
        int expected;
    };
    // Quota divided by period gives the CPUs, rounded up: 250000 / 100000 = 2.5 becomes 3, and
    // 5000 / 100000 = 0.05 becomes 1. For /a/b/c the levels allow 1, 4 and 3, so the parent's 1
    // wins. The result is the smaller of that and the affinity count, as with 8 against 2.
    const Case cases[] = {
        {"no quota anywhere", "0::/user.slice/session-1.scope\n", {{"/user.slice", "max 100000\n"}}, 8, 8},
        {"a Kubernetes limit of 2.5 CPUs rounds up", "0::/kubepods/burstable/pod1/c1\n",
         {{"/kubepods/burstable/pod1/c1", "max 100000\n"}, {"/kubepods/burstable/pod1", "250000 100000\n"}}, 16, 3},
        {"the tightest ancestor wins", "0::/a/b/c\n",
         {{"/a", "100000 100000\n"}, {"/a/b", "400000 100000\n"}, {"/a/b/c", "300000 100000\n"}}, 16, 1},
        {"the affinity mask is tighter", "0::/job_42/step_0\n", {{"/job_42", "800000 100000\n"}}, 2, 2},
        {"a quota below one CPU still leaves one", "0::/small\n", {{"/small", "5000 100000\n"}}, 4, 1},
        {"the namespace's root counts", "0::/\n", {{"", "200000 100000\n"}}, 8, 2},
        {"cgroup v1 lines only: no quota read", "4:cpu,cpuacct:/x\n1:name=systemd:/x\n", {{"/x", "100000 100000\n"}},
         6, 6},
        {"an unreadable quota is ignored", "0::/odd\n", {{"/odd", "lots 100000\n"}}, 3, 3},
        {"no cgroup file at all", nullptr, {}, 5, 5},
    };
    for (const Case& c : cases) {
        const QString root = testsupport::freshDir("cgroup");
        const QString proc = root + "/proc-self-cgroup";
        if (c.procCgroup) {
            QFile file(proc);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.procCgroup);
        }
        // A small copy of the cgroup tree replaces the system's own. Folders without a cpu.max
        // file, such as /kubepods, have to be passed over, and the empty path puts the file at the
        // root of the mount.
        const QString mount = root + "/sys-fs-cgroup";
        for (const auto& [path, text] : c.cpuMax) {
            ASSERT_TRUE(QDir().mkpath(mount + QString::fromStdString(path)));
            QFile file(mount + QString::fromStdString(path) + "/cpu.max");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        EXPECT_EQ(usableCpuCountFrom(c.affinity, proc.toStdString(), mount.toStdString()), c.expected) << c.name;
    }
    // The real count depends on the machine, so the one thing to check is that it never falls
    // below 1.
    EXPECT_GE(usableCpuCount(), 1);
}

TEST(BatchWorker, CodecThreadsShareTheProcessorsAmongRowsAtOnce)
{
    struct Case {
        int threadsOption;  // --threads; 0 none
        int filesAtOnce;    // 0 Auto
        bool runsAlone;
        int expected;
    };
    // With 8 processors the share is divided and rounded down: 8 / 2 = 4 and 8 / 3 = 2, so rows
    // together do not ask for more than there are. An explicit --threads is taken as it is, even
    // where 3 threads for 4 files make 12.
    const Case cases[] = {
        {0, 1, false, 8},  // one row at a time takes every processor
        {0, 0, true, 8},   // Auto: a row that runs alone too
        {0, 0, false, 1},  // Auto: rows beside each other, one processor each
        {0, 2, false, 4},
        {0, 3, false, 2},
        {3, 1, false, 3},  // --threads decides
        {3, 4, false, 3},
    };
    for (const Case& c : cases) {
        ConversionRun run;
        // Fixes the processor count at 8, so the expected shares hold on every machine.
        run.setCpusForTesting([] { return 8; });
        run.setFilesAtOnce(c.filesAtOnce);
        run.setCodecThreads(c.threadsOption);
        EXPECT_EQ(run.codecThreadsPerJob(c.runsAlone), c.expected)
            << "threads " << c.threadsOption << ", files at once " << c.filesAtOnce << ", alone " << c.runsAlone;
    }
}
