// The queue's decisions driven tick by tick, without a window or a timer.
#include "convert/ConversionQueue.h"

#include <gtest/gtest.h>

#include <vector>

using convert::ConversionQueue;
using convert::RowOutcome;
using Step = ConversionQueue::Step;
using Tick = ConversionQueue::Tick;

namespace {

// The list is handed over anew on each call, so its size may differ from one call to the next;
// that is how a test shortens the list in the middle of a run.
Step advance(ConversionQueue& queue, const std::vector<bool>& checked)
{
    return queue.advance(int(checked.size()), [&](int row) { return bool(checked[size_t(row)]); });
}

// Ticks until the queue asks for something other than waiting; -1 when it never does.
int ticksUntilAction(ConversionQueue& queue, Tick& action, int limit = 10)
{
    for (int tick = 1; tick <= limit; ++tick) {
        action = queue.tick(false, false);
        if (action != Tick::Wait) return tick;
    }
    return -1;
}

}  // namespace

// Three rows with the middle one unchecked, followed through both ways a gap can end: two idle
// ticks before a further row, a single one before the end of the run.
TEST(QueueStateMachine, RowsInOrderUncheckedSkippedLastRowEndsTheRun)
{
    ConversionQueue queue;
    queue.begin();
    EXPECT_TRUE(queue.state.ConversionRunning);
    const std::vector<bool> checked = {true, false, true};

    ASSERT_EQ(advance(queue, checked), Step::Convert);
    EXPECT_EQ(queue.state.ListviewItem, 0);
    queue.rowStarting(0);
    queue.rowHandedOver();
    EXPECT_FALSE(queue.state.NoMoreFilesToConvert);
    Tick action;
    EXPECT_EQ(queue.tick(false, false), Tick::Wait) << "a file converts";

    RowOutcome outcome;
    ASSERT_TRUE(queue.taskEnded(0, false, outcome));
    EXPECT_EQ(outcome, RowOutcome::Done);
    EXPECT_EQ(ticksUntilAction(queue, action), 2) << "the next row comes on the second idle tick";
    EXPECT_EQ(action, Tick::NextRow);

    // A skipped row starts no task, yet it is followed by the same two-tick gap as a converted
    // one.
    ASSERT_EQ(advance(queue, checked), Step::Skip);
    EXPECT_EQ(queue.state.ListviewItem, 1);
    EXPECT_EQ(ticksUntilAction(queue, action), 2);
    EXPECT_EQ(action, Tick::NextRow);

    ASSERT_EQ(advance(queue, checked), Step::Convert);
    // Row 2 is the last of three: advance() already marks it as such, and once it is handed over
    // there are no more files to convert.
    EXPECT_TRUE(queue.state.ThisIsTheLastItem);
    queue.rowStarting(0);
    queue.rowHandedOver();
    EXPECT_TRUE(queue.state.NoMoreFilesToConvert);
    ASSERT_TRUE(queue.taskEnded(0, true, outcome));
    EXPECT_EQ(outcome, RowOutcome::Fail);
    EXPECT_EQ(ticksUntilAction(queue, action), 1) << "the end is reported at the first idle tick";
    EXPECT_EQ(action, Tick::Complete);
    EXPECT_FALSE(queue.state.ConversionRunning);
}

// Elsewhere a skipped row is followed by two idle ticks. Here a single one is enough after the
// wait for the engine, so the waiting has used up the other.
TEST(QueueStateMachine, WaitsForAddsAndAWindingDownEngine)
{
    ConversionQueue queue;
    queue.begin();
    ASSERT_EQ(advance(queue, {false, true}), Step::Skip);
    EXPECT_FALSE(queue.state.NoMoreFilesToConvert);

    for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.tick(true, false), Tick::Wait) << "files are being added";
    EXPECT_EQ(queue.tick(false, true), Tick::Wait);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.tick(false, true), Tick::Wait) << "the engine still works";
    EXPECT_EQ(queue.tick(false, false), Tick::NextRow) << "one idle tick once the engine is idle again";
    EXPECT_TRUE(queue.state.ConversionRunning);
}

TEST(QueueStateMachine, RowsThatDoNotStartAndAShorterList)
{
    ConversionQueue queue;
    queue.begin();
    ASSERT_EQ(advance(queue, {true, true}), Step::Convert);
    // A row that fails to start clears ConversionRunning but does not end the run: two ticks later
    // the queue still asks for the next row.
    queue.rowNotStarted();
    EXPECT_FALSE(queue.state.ConversionRunning);
    EXPECT_FALSE(queue.state.NoMoreFilesToConvert);
    Tick action;
    EXPECT_EQ(ticksUntilAction(queue, action), 2);

    // the list lost its second row under the run
    ASSERT_EQ(advance(queue, {true}), Step::ListEnded);
    EXPECT_TRUE(queue.state.NoMoreFilesToConvert);
    EXPECT_EQ(queue.tick(false, false), Tick::Complete);
}

// The running task has index 1, so notices carrying 0 belong to another task. Progress with index
// -1 names no task and is accepted as well.
TEST(QueueStateMachine, NoticesOfOtherTasksAndStopping)
{
    ConversionQueue queue;
    queue.begin();
    ASSERT_EQ(advance(queue, {true, true}), Step::Convert);
    queue.rowStarting(1);
    queue.rowHandedOver();

    EXPECT_TRUE(queue.acceptsProgress(1));
    EXPECT_TRUE(queue.acceptsProgress(-1));
    EXPECT_FALSE(queue.acceptsProgress(0));
    RowOutcome outcome = RowOutcome::Done;
    EXPECT_FALSE(queue.taskEnded(0, false, outcome)) << "another task's end";
    EXPECT_FALSE(queue.closingNotice()) << "a late closing notice while a file converts";
    EXPECT_TRUE(queue.state.ConversionRunning);

    // The flag says that a file is converting. Its task then ends without an exception, and the
    // outcome is still Abort, because the user's stop takes precedence over Done.
    queue.stopRequested(true);
    EXPECT_TRUE(queue.state.StoppedByUser);
    EXPECT_TRUE(queue.state.NoMoreFilesToConvert);
    ASSERT_TRUE(queue.taskEnded(1, false, outcome));
    EXPECT_EQ(outcome, RowOutcome::Abort);
    // The same notice was refused above; it counts only now that the row's own task has ended.
    EXPECT_TRUE(queue.closingNotice());
    queue.stopped();
    EXPECT_FALSE(queue.state.ConversionRunning);
    EXPECT_FALSE(queue.acceptsProgress(1));

    // a stop between files asks nothing and aborts nothing
    ConversionQueue between;
    between.begin();
    between.stopRequested(false);
    EXPECT_FALSE(between.state.StoppedByUser);
    EXPECT_TRUE(between.state.NoMoreFilesToConvert);
}

TEST(QueueStateMachine, StatusWords)
{
    EXPECT_EQ(convert::statusText(RowOutcome::Done), "Done");
    EXPECT_EQ(convert::statusText(RowOutcome::Fail), "Fail");
    EXPECT_EQ(convert::statusText(RowOutcome::Abort), "Abort");
    EXPECT_EQ(convert::statusText(RowOutcome::NoAudio), "Fail-This file has no audio");
}
