/*
 * Steps a run through the list's rows by changing QueueState and answers what the caller has to
 * do, without touching an engine itself. tick() says when a row may come; the caller then calls
 * advance() and, for a row to convert, either rowNotStarted() or rowStarting() and
 * rowHandedOver(). CurrentTaskIndex ties the engine's later notices to the row, and
 * NoMoreFilesToConvert lets a tick that finds nothing converting end the run.
 */
#include "convert/ConversionQueue.h"

#include <array>

namespace convert {

namespace {

constexpr int kIdleTicksBeforeNextRow = 2;

// Entries are found by the number of their RowOutcome, so the table must keep the enum's order.
struct OutcomeEntry {
    const char* word;  // what the list has always shown
    bool success;
};

// By RowOutcome.
constexpr std::array<OutcomeEntry, int(RowOutcome::Count)> kOutcomes = {{
    {"Done", true},
    {"Fail", false},
    {"Abort", false},
    {"Fail-This file has no audio", false},
    {"Skipped", true},  // a complete output of an earlier run is there
}};

}  // namespace

QString statusText(RowOutcome outcome)
{
    const int index = int(outcome);
    if (index < 0 || index >= int(RowOutcome::Count)) return {};
    return QString::fromLatin1(kOutcomes[size_t(index)].word);
}

bool countsAsSuccess(RowOutcome outcome)
{
    const int index = int(outcome);
    return index >= 0 && index < int(RowOutcome::Count) && kOutcomes[size_t(index)].success;
}

// An exception outranks the user's stop: a row that failed while the run was being stopped is
// Fail, not Abort.
RowOutcome ConversionQueue::outcomeOf(bool exception, bool stoppedByUser)
{
    if (exception) return RowOutcome::Fail;
    if (stoppedByUser) return RowOutcome::Abort;
    return RowOutcome::Done;
}

bool isSuccessText(const QString& status)
{
    for (int index = 0; index < int(RowOutcome::Count); ++index)
        if (kOutcomes[size_t(index)].success && status == QLatin1String(kOutcomes[size_t(index)].word)) return true;
    return false;
}

void ConversionQueue::begin()
{
    state.ConversionRunning = true;
    state.StoppedByUser = false;
    state.KountAgain = 0;
    // advance() counts up before it looks, so -1 makes row 0 the first.
    state.ListviewItem = -1;
}

ConversionQueue::Step ConversionQueue::advance(int rowCount, const std::function<bool(int)>& isChecked)
{
    state.ThisIsTheLastItem = false;
    state.NoMoreFilesToConvert = false;
    state.ConversionRunning = false;
    state.CurrentTaskIndex = -1;

    const int row = ++state.ListviewItem;
    if (row == rowCount - 1) state.ThisIsTheLastItem = true;
    if (row >= rowCount) {
        state.NoMoreFilesToConvert = true;
        return Step::ListEnded;
    }
    if (!isChecked(row)) {
        // No job will follow an unchecked last row, so the flag is set here for the next tick to
        // end the run.
        if (state.ThisIsTheLastItem) state.NoMoreFilesToConvert = true;
        return Step::Skip;
    }
    return Step::Convert;
}

void ConversionQueue::rowNotStarted()
{
    state.ConversionRunning = false;
    // Counting starts afresh, so the next row waits for two full ticks.
    state.KountAgain = 0;
    state.CurrentTaskIndex = -1;
    if (state.ThisIsTheLastItem) state.NoMoreFilesToConvert = true;
}

void ConversionQueue::rowStarting(int taskIndex)
{
    state.ConversionRunning = true;
    state.CurrentTaskIndex = taskIndex;
}

void ConversionQueue::rowHandedOver()
{
    if (state.ThisIsTheLastItem) state.NoMoreFilesToConvert = true;
}

ConversionQueue::Tick ConversionQueue::tick(bool addInProgress, bool engineWorking, bool roomBeside)
{
    // Files dropped between two rows are probed with the same decoder the
    // job builder uses; the next row waits until they are in.
    if ((state.ConversionRunning && !roomBeside) || addInProgress) return Tick::Wait;
    if (state.NoMoreFilesToConvert) {
        // Room beside a converting row lets the tick get this far, but the run is not over until
        // that row has ended.
        if (state.ConversionRunning) return Tick::Wait;
        state.ConversionRunning = false;
        return Tick::Complete;
    }
    // The first free tick counts to 1 and waits; the second reaches 2 and goes on.
    if (++state.KountAgain < kIdleTicksBeforeNextRow) return Tick::Wait;
    // An engine still winding down its last file is given another tick: the
    // next job may only be built on an idle engine.
    if (engineWorking) {
        // Held one short of the limit, so the first tick that finds the engine idle starts the
        // row.
        state.KountAgain = kIdleTicksBeforeNextRow - 1;
        return Tick::Wait;
    }
    state.KountAgain = 0;
    // Set ahead of the job so that further ticks wait; advance() clears it again.
    state.ConversionRunning = true;
    return Tick::NextRow;
}

bool ConversionQueue::acceptsProgress(int taskIndex) const
{
    return state.CurrentTaskIndex >= 0 && (taskIndex < 0 || taskIndex == state.CurrentTaskIndex);
}

bool ConversionQueue::taskEnded(int taskIndex, bool exception, RowOutcome& outcome)
{
    // On false `outcome` is left as it was.
    if (state.CurrentTaskIndex < 0 || taskIndex != state.CurrentTaskIndex) return false;
    state.ConversionRunning = false;
    outcome = outcomeOf(exception, state.StoppedByUser);
    state.CurrentTaskIndex = -1;
    return true;
}

bool ConversionQueue::closingNotice()
{
    if (state.CurrentTaskIndex >= 0) return false;
    state.ConversionRunning = false;
    return true;
}

void ConversionQueue::stopRequested(bool confirmedWhileConverting)
{
    // Without a confirmation StoppedByUser keeps its value, so the stop alone turns no row into
    // Abort.
    if (confirmedWhileConverting) state.StoppedByUser = true;
    state.NoMoreFilesToConvert = true;
}

void ConversionQueue::stopped()
{
    state.ConversionRunning = false;
}

}  // namespace convert
