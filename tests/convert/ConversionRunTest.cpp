// The run as an object, with no window: rows as plain values, scripted
// transcoders (one per place), ticks and a clock given by the test.
#include "tests/convert/ConvertTestSupport.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace converttest;
using convert::RowOutcome;

namespace {

constexpr int64_t kSec = 1'000'000;

// A small stand-in file: the scripted engine reads nothing, the names count.
QByteArray sourceFile(const QString& folder, const QString& name)
{
    const QString path = folder + "/" + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("x");
    return QFile::encodeName(path);
}

struct Fixture {
    QString out = testsupport::freshDir("run-out");
    QString in = testsupport::freshDir("run-in");
    std::unique_ptr<RunDriver> d;
    std::unique_ptr<QSignalSpy> ended;

    Fixture(const convert::JobChoices& choices, int filesAtOnce, int cpus = 4)
    {
        d = std::make_unique<RunDriver>(choices);
        d->run.setFilesAtOnce(filesAtOnce);
        d->run.setCpusForTesting([cpus] { return cpus; });
        d->run.setMemoryForTesting([] { return int64_t(16) << 30; });
        ended = std::make_unique<QSignalSpy>(&d->run, &convert::ConversionRun::runEnded);
    }
    // rows converting now, in list order
    std::vector<int> converting() const
    {
        std::vector<int> rows;
        for (int row = 0; row < d->rowCount(); ++row)
            if (d->run.result(row).state == convert::RowResult::State::Converting) rows.push_back(row);
        return rows;
    }
    // the place whose engine converts `row`
    int slotOf(int row) const
    {
        const QByteArray planned = d->run.result(row).plannedPath;
        for (size_t slot = 0; slot < d->engines.size(); ++slot) {
            const auto& log = *d->engines[slot];
            if (log.working && !log.outputNames.empty() && QByteArray::fromStdString(log.outputNames.back()) == planned)
                return int(slot);
        }
        return -1;
    }
};

}  // namespace

TEST(ConversionRun, OneRowAtATimeInListOrderWithResultsAsValues)
{
    Fixture f(mp4Choices(testsupport::freshDir("serial-out")), 1);
    f.d->addRow(sourceFile(f.in, "a.mp4"), true, 10 * kSec);
    f.d->addRow(sourceFile(f.in, "b.mp4"), true, 10 * kSec, false);
    f.d->addRow(sourceFile(f.in, "c.mp4"), true, 10 * kSec);
    f.d->run.start();
    EXPECT_EQ(f.converting(), std::vector<int>{0});
    EXPECT_TRUE(f.d->run.converting());

    f.d->progress(0, 5 * kSec, 10 * kSec, 3'000'000, 125);
    const convert::RowResult halfway = f.d->run.result(0);
    EXPECT_EQ(halfway.percent, 50);
    EXPECT_EQ(halfway.frames, 125);
    EXPECT_EQ(f.d->run.bytesBeingWritten(), 3'000'000);
    EXPECT_TRUE(halfway.startedUtc.isValid());

    f.d->finish(0);
    EXPECT_EQ(f.d->status(0), "Done");
    EXPECT_EQ(f.d->run.result(0).writtenPath, f.d->run.result(0).plannedPath);
    f.d->ticks();
    EXPECT_EQ(f.converting(), std::vector<int>{2}) << "the unchecked row is stepped over";
    EXPECT_EQ(f.d->run.result(1).state, convert::RowResult::State::Untouched);

    TTerminateInfo failure;
    f.d->engines[0]->working = false;
    failure.TaskIndex = f.d->engines[0]->runningTask;
    failure.Exception = true;
    failure.ExceptionMsg = "The file is damaged";
    f.d->engines[0]->listener->onTerminate(failure);
    f.d->engines[0]->listener->onTerminate(TTerminateInfo{});
    f.d->ticks();
    EXPECT_EQ(f.d->status(2), "Fail");
    EXPECT_EQ(f.d->run.result(2).reason, "The file is damaged");
    EXPECT_TRUE(f.d->run.result(2).writtenPath.isEmpty());
    EXPECT_EQ(f.ended->count(), 1);
    EXPECT_FALSE(f.d->run.converting());
    const convert::RunTally tally = f.d->run.tally();
    EXPECT_EQ(tally.ended, 2);
    EXPECT_EQ(tally.succeeded, 1);
    EXPECT_EQ(convert::notConvertedLine(tally),
              "1 of 2 files could not be converted. Point at a row's Progress cell to see why.");
    EXPECT_EQ(convert::notConvertedLine({2, 2, 0}), "");
}

TEST(ConversionRun, SeveralRowsAtOnce)
{
    for (const int atOnce : {2, 3}) {
        SCOPED_TRACE(atOnce);
        Fixture f(mp3Choices(testsupport::freshDir("several-out")), atOnce);
        // rows 0 and 1 have the same name in two folders and start in the same instant
        const QString other = testsupport::freshDir("run-in-other");
        f.d->addRow(sourceFile(f.in, "song.flac"), false, 100 * kSec);
        f.d->addRow(sourceFile(other, "song.flac"), false, 100 * kSec);
        for (int row = 2; row < 6; ++row)
            f.d->addRow(sourceFile(f.in, QString("track%1.flac").arg(row)), false, 100 * kSec);
        f.d->run.start();
        f.d->ticks(4 * atOnce);

        std::vector<int> first;
        for (int row = 0; row < atOnce; ++row) first.push_back(row);
        EXPECT_EQ(f.converting(), first) << "rows start in list order, as many as allowed";
        EXPECT_EQ(f.d->working(), atOnce);
        EXPECT_NE(f.d->run.result(0).plannedPath, f.d->run.result(1).plannedPath);
        EXPECT_TRUE(f.d->run.result(1).plannedPath.endsWith("/song-1.mp3")) << f.d->run.result(1).plannedPath.constData();

        // a row that fails beside a converting one: the others go on, the next row takes its place
        f.d->finish(f.slotOf(1), true);
        EXPECT_EQ(f.d->status(1), "Fail");
        EXPECT_EQ(f.d->run.result(0).state, convert::RowResult::State::Converting);
        f.d->ticks();
        EXPECT_EQ(f.d->run.result(atOnce).state, convert::RowResult::State::Converting);
        EXPECT_EQ(f.ended->count(), 0);

        // the rest end one by one; the run ends once, after the last
        for (int guard = 0; guard < 20 && !f.converting().empty(); ++guard) {
            f.d->finish(f.slotOf(f.converting().front()));
            f.d->ticks();
        }
        EXPECT_EQ(f.ended->count(), 1);
        for (int row = 0; row < 6; ++row) EXPECT_EQ(f.d->status(row), row == 1 ? "Fail" : "Done") << row;
        const convert::RunTally tally = f.d->run.tally();
        EXPECT_EQ(tally.ended, 6);
        EXPECT_EQ(tally.succeeded, 5);
        // the finished name of the first row is protected from then on
        EXPECT_NE(f.d->run.result(0).writtenPath, f.d->run.result(5).writtenPath);
    }
}

TEST(ConversionRun, StopEndsEveryConvertingRowAndStartsNoMore)
{
    Fixture f(mp3Choices(testsupport::freshDir("stop-out")), 3);
    for (int row = 0; row < 5; ++row) f.d->addRow(sourceFile(f.in, QString("t%1.flac").arg(row)), false, 60 * kSec);
    f.d->run.start();
    f.d->ticks(12);
    ASSERT_EQ(f.d->working(), 3);

    f.d->run.pauseAll();
    for (const auto& log : f.d->engines) EXPECT_TRUE(log->paused);
    f.d->run.stop(true);
    deliverPosted();  // the engines' end notices, posted while they stopped
    for (int row = 0; row < 3; ++row) EXPECT_EQ(f.d->status(row), "Abort") << row;
    EXPECT_EQ(f.d->run.result(3).state, convert::RowResult::State::Untouched);
    EXPECT_FALSE(f.d->run.converting());
    EXPECT_FALSE(f.d->ticking());
    f.d->ticks();
    EXPECT_EQ(f.d->working(), 0);
    EXPECT_EQ(f.ended->count(), 0) << "a stopped run has no completion";
}

TEST(ConversionRun, RefusedRowsFailWithTheEnginesReasonAndALateNoticeEndsNothing)
{
    Fixture f(mp4Choices(testsupport::freshDir("refusal-out")), 1);
    for (int row = 0; row < 5; ++row) f.d->addRow(sourceFile(f.in, QString("r%1.mp4").arg(row)), true, 10 * kSec);
    // one tick at a time until the row has ended, so that each refusal meets its row
    const auto tickUntilEnded = [&](int row) {
        for (int i = 0; i < 10 && !f.d->run.result(row).ended(); ++i) f.d->ticks(1);
    };
    // row 0: no task for the source; row 1: output refused; row 2: the
    // engine cannot start; rows 3 and 4 convert
    f.d->script.refuseSource = true;
    f.d->run.start();
    tickUntilEnded(0);
    FakeEngineLog& engine = *f.d->engines.at(0);
    EXPECT_EQ(f.d->status(0), "Fail");
    EXPECT_EQ(f.d->run.result(0).reason, "refused source");
    engine.refuseSource = false;
    engine.refuseOutput = true;
    tickUntilEnded(1);
    EXPECT_EQ(f.d->status(1), "Fail");
    EXPECT_EQ(f.d->run.result(1).reason, "refused output");
    EXPECT_EQ(engine.removed, 1) << "the refused task stays queued in the engine";
    engine.refuseOutput = false;
    engine.refuseStart = true;
    for (int i = 0; i < 10 && engine.outputs.size() < 2; ++i) f.d->ticks(1);
    ASSERT_EQ(engine.outputs.size(), 2u);
    engine.refuseStart = false;
    f.d->ticks();
    ASSERT_EQ(f.converting(), std::vector<int>{3});
    EXPECT_EQ(f.d->status(2), "") << "a row the engine would not start shows nothing";

    // row 3 ends, but the engine's closing notice comes only after row 4 started
    engine.working = false;
    TTerminateInfo task;
    task.TaskIndex = engine.runningTask;
    task.Finished = true;
    engine.listener->onTerminate(task);
    for (int i = 0; i < 10 && f.converting() != std::vector<int>{4}; ++i) f.d->ticks(1);
    ASSERT_EQ(f.converting(), std::vector<int>{4});
    engine.listener->onTerminate(TTerminateInfo{});
    f.d->ticks();
    EXPECT_EQ(f.converting(), std::vector<int>{4}) << "the late notice ended the converting row";
    EXPECT_EQ(f.d->status(3), "Done");

    f.d->finish(0);
    f.d->ticks();
    EXPECT_EQ(f.d->status(4), "Done");
    EXPECT_EQ(f.ended->count(), 1);
    const convert::RunTally tally = f.d->run.tally();
    EXPECT_EQ(tally.ended, 4) << "the row never started is not counted";
    EXPECT_EQ(tally.succeeded, 2);
}

TEST(ConversionRun, StopBetweenRowsStartsNothingMoreAndFilesBeingAddedHoldTheNextRow)
{
    Fixture f(mp3Choices(testsupport::freshDir("between-out")), 1);
    for (int row = 0; row < 2; ++row) f.d->addRow(sourceFile(f.in, QString("b%1.flac").arg(row)), false, 10 * kSec);
    f.d->run.start();
    f.d->finish(0);
    f.d->adding = true;  // files dropped in the gap are still being read
    f.d->ticks();
    EXPECT_EQ(f.d->engines.at(0)->starts, 1);
    EXPECT_TRUE(f.d->ticking()) << "the run waits, it does not end";
    f.d->adding = false;

    f.d->run.stop(false);
    f.d->ticks();
    EXPECT_EQ(f.d->engines.at(0)->starts, 1);
    EXPECT_EQ(f.d->status(0), "Done");
    EXPECT_EQ(f.d->run.result(1).state, convert::RowResult::State::Untouched);
    EXPECT_FALSE(f.d->ticking());
    EXPECT_EQ(f.ended->count(), 0);
}

TEST(ConversionRun, AutoRunsAThreadedVideoRowAlone)
{
    // MP4's encoder works on several threads, on a 1080p picture to good
    // effect: the picture row waits until the sound rows beside each other
    // have ended, and nothing starts beside it
    Fixture f(mp4Choices(testsupport::freshDir("auto-out")), 0);
    f.d->addRow(sourceFile(f.in, "a1.flac"), false, 60 * kSec);
    f.d->addRow(sourceFile(f.in, "a2.flac"), false, 60 * kSec);
    f.d->addRow(sourceFile(f.in, "v.mp4"), true, 60 * kSec);
    f.d->rows[2].facts->source.width = 1920;
    f.d->rows[2].facts->source.height = 1080;
    f.d->addRow(sourceFile(f.in, "a3.flac"), false, 60 * kSec);
    f.d->run.start();
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), (std::vector<int>{0, 1}));

    f.d->finish(f.slotOf(0));
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), std::vector<int>{1}) << "the picture row waits for every sound row";
    f.d->finish(f.slotOf(1));
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), std::vector<int>{2});
    EXPECT_TRUE(f.d->run.result(2).ranAlone);
    EXPECT_EQ(f.d->working(), 1) << "nothing starts beside it";
    f.d->finish(f.slotOf(2));
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), std::vector<int>{3});
    f.d->finish(f.slotOf(3));
    f.d->ticks(10);
    EXPECT_EQ(f.ended->count(), 1);

    // its slices do not pay on a 320x240 picture: such rows go side by side
    Fixture small(mp4Choices(testsupport::freshDir("auto-small")), 0);
    small.d->addRow(sourceFile(small.in, "s1.mp4"), true, 60 * kSec);
    small.d->addRow(sourceFile(small.in, "s2.mp4"), true, 60 * kSec);
    small.d->run.start();
    small.d->ticks(10);
    EXPECT_EQ(small.converting(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(small.d->run.result(0).ranAlone);

    // too little memory left for a second row: one at a time
    Fixture tight(mp3Choices(testsupport::freshDir("auto-tight")), 0);
    tight.d->run.setMemoryForTesting([] { return int64_t(60) << 20; });
    for (int row = 0; row < 3; ++row) tight.d->addRow(sourceFile(tight.in, QString("m%1.flac").arg(row)), false, kSec);
    tight.d->run.start();
    tight.d->ticks(10);
    EXPECT_EQ(tight.converting(), std::vector<int>{0});
}

TEST(ConversionRun, TheWholeRunsProgressWithSeveralRows)
{
    Fixture f(mp3Choices(testsupport::freshDir("bar-out")), 2);
    for (int row = 0; row < 4; ++row) f.d->addRow(sourceFile(f.in, QString("p%1.flac").arg(row)), false, 100 * kSec);
    f.d->run.start();
    f.d->ticks(8);
    ASSERT_EQ(f.converting(), (std::vector<int>{0, 1}));
    f.d->nowUs = 0;
    f.d->progress(f.slotOf(0), 0, 100 * kSec, 1'000'000);
    f.d->progress(f.slotOf(1), 0, 100 * kSec, 2'000'000);
    f.d->nowUs = 10 * kSec;
    f.d->progress(f.slotOf(0), 50 * kSec, 100 * kSec, 3'000'000);
    f.d->progress(f.slotOf(1), 50 * kSec, 100 * kSec, 4'000'000);
    EXPECT_EQ(f.d->run.bytesBeingWritten(), 7'000'000) << "the files being written, summed";
    // half of two of four rows: 25 %; each row goes at 5x, two at once
    // 2 x 50 s + 2 x 100 s left at 5x each, two at a time: 30 s
    EXPECT_EQ(convert::progressBarText(f.d->run.snapshot()),
              QString::fromUtf8("25 % \u00B7 1\u20132 of 4 \u00B7 10\u00D7 \u00B7 0:30 left"));
}

TEST(ConversionRun, AutoRunsCopyRowsAlone)
{
    // a copy is the disk's work: two of them side by side only share it
    convert::JobChoices copy = mp4Choices(testsupport::freshDir("auto-copy-out"));
    copy.outputEntry = "MP4 - Copy Streams, No Re-encoding (*.mp4)";
    copy.videoCodec = copy.audioCodec = {"Copy", 0};
    copy.videoSize = copy.videoBitrate = copy.videoFramerate = copy.audioBitrate = copy.samplingRate = {};
    Fixture f(copy, 0);
    f.d->addRow(sourceFile(f.in, "a.mkv"), true, 60 * kSec);
    f.d->addRow(sourceFile(f.in, "b.mkv"), false, 60 * kSec);
    f.d->run.start();
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), std::vector<int>{0});
    EXPECT_TRUE(f.d->run.result(0).ranAlone);
    f.d->finish(f.slotOf(0));
    f.d->ticks(10);
    EXPECT_EQ(f.converting(), std::vector<int>{1}) << "a copy of sound alone runs alone too";
    EXPECT_TRUE(f.d->run.result(1).ranAlone);
    f.d->finish(f.slotOf(1));
    f.d->ticks(10);
    EXPECT_EQ(f.ended->count(), 1);
}
