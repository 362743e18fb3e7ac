#include "convert/ConversionQueue.h"

#include <array>

namespace convert {

namespace {

constexpr int kIdleTicksBeforeNextRow = 2;

// By RowOutcome; the words are what the list has always shown.
constexpr std::array<const char*, int(RowOutcome::Count)> kStatusTexts = {
    "Done",
    "Fail",
    "Abort",
    "Fail-This file has no audio",
    "Skipped",  // a complete output of an earlier run is there
};

}  // namespace

QString statusText(RowOutcome outcome)
{
    const int index = int(outcome);
    if (index < 0 || index >= int(RowOutcome::Count)) return {};
    return QString::fromLatin1(kStatusTexts[size_t(index)]);
}

bool isSuccess(RowOutcome outcome)
{
    return outcome == RowOutcome::Done || outcome == RowOutcome::Skipped;
}

bool isSuccessText(const QString& status)
{
    return status == statusText(RowOutcome::Done) || status == statusText(RowOutcome::Skipped);
}

void ConversionQueue::begin()
{
    state.ConversionRunning = true;
    state.StoppedByUser = false;
    state.KountAgain = 0;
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
        if (state.ThisIsTheLastItem) state.NoMoreFilesToConvert = true;
        return Step::Skip;
    }
    return Step::Convert;
}

void ConversionQueue::rowNotStarted()
{
    state.ConversionRunning = false;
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

ConversionQueue::Tick ConversionQueue::tick(bool addInProgress, bool engineWorking)
{
    // Files dropped between two rows are probed with the same decoder the
    // job builder uses; the next row waits until they are in.
    if (state.ConversionRunning || addInProgress) return Tick::Wait;
    if (state.NoMoreFilesToConvert) {
        state.ConversionRunning = false;
        return Tick::Complete;
    }
    if (++state.KountAgain < kIdleTicksBeforeNextRow) return Tick::Wait;
    // An engine still winding down its last file is given another tick: the
    // next job may only be built on an idle engine.
    if (engineWorking) {
        state.KountAgain = kIdleTicksBeforeNextRow - 1;
        return Tick::Wait;
    }
    state.KountAgain = 0;
    state.ConversionRunning = true;
    return Tick::NextRow;
}

bool ConversionQueue::acceptsProgress(int taskIndex) const
{
    return state.CurrentTaskIndex >= 0 && (taskIndex < 0 || taskIndex == state.CurrentTaskIndex);
}

bool ConversionQueue::taskEnded(int taskIndex, bool exception, RowOutcome& outcome)
{
    if (state.CurrentTaskIndex < 0 || taskIndex != state.CurrentTaskIndex) return false;
    state.ConversionRunning = false;
    if (exception) outcome = RowOutcome::Fail;
    else if (state.StoppedByUser) outcome = RowOutcome::Abort;
    else outcome = RowOutcome::Done;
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
    if (confirmedWhileConverting) state.StoppedByUser = true;
    state.NoMoreFilesToConvert = true;
}

void ConversionQueue::stopped()
{
    state.ConversionRunning = false;
}

}  // namespace convert
