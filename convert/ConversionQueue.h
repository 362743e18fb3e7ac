// The conversion run's decisions, apart from the window: which row comes
// next, what a row's outcome is called, when the run waits and when it is
// over. The window's queue timer drives it tick by tick and carries out what
// each step answers (starting jobs, writing cells, showing messages); tests
// drive it directly. GUI thread only, like the window.
#pragma once

#include <QString>

#include <functional>

namespace convert {

// How one row of a run ended; its "Progress" cell shows statusText().
enum class RowOutcome { Done, Fail, Abort, NoAudio, Skipped, Count };
QString statusText(RowOutcome outcome);
// The row got what it asked for (a converted file, or nothing to do).
bool countsAsSuccess(RowOutcome outcome);
// the same for a status word as the list shows it
bool isSuccessText(const QString& status);

// The run's state under the names the window has always used for it.
struct QueueState {
    int ListviewItem = 0;               // the row being converted, or the last one looked at
    int KountAgain = 0;                 // ticks that found no file converting
    bool ThisIsTheLastItem = false;     // ListviewItem is the list's last row
    bool NoMoreFilesToConvert = false;  // the next tick that finds no file converting ends the run
    bool ConversionRunning = false;     // a job is being set up or converts
    bool StoppedByUser = false;         // the user answered the stop question with Yes
    int CurrentTaskIndex = -1;          // engine task of the converting row; -1 none
};

class ConversionQueue {
public:
    QueueState state;

    // "Go Convert " passed its checks: a run from before the first row.
    void begin();

    // The step to the next row.
    enum class Step {
        ListEnded,  // the list became shorter under the run: nothing is left
        Skip,       // the row is unchecked
        Convert     // build the row's job
    };
    Step advance(int rowCount, const std::function<bool(int row)>& isChecked);

    // The row's job could not be set up or started: move on after two ticks.
    void rowNotStarted();
    // The row's job is about to start as engine task taskIndex.
    void rowStarting(int taskIndex);
    // The engine took the row's job.
    void rowHandedOver();

    // What one tick of the queue timer does.
    enum class Tick {
        Wait,      // a file converts, files are being added, or the engine winds down
        Complete,  // the run is over: stop the timer and report
        NextRow    // clear the engine's tasks and convert the next row
    };
    // With roomBeside, a row converting does not hold the next one back
    // (several rows at once); the engine is the one the next row would use.
    Tick tick(bool addInProgress, bool engineWorking, bool roomBeside = false);

    // Whether a progress notice of task taskIndex (-1: unnamed) belongs to the converting row.
    bool acceptsProgress(int taskIndex) const;
    // The end of engine task taskIndex: false when it is not the converting
    // row's (the notice is then ignored); otherwise outcome is the row's.
    bool taskEnded(int taskIndex, bool exception, RowOutcome& outcome);
    // The engine's closing notice; false when it must be ignored (a late one
    // of an earlier job while a file of this run converts).
    bool closingNotice();

    // The outcome of a task that ended, by the same rule for every row.
    static RowOutcome outcomeOf(bool exception, bool stoppedByUser);

    // The user stops the run (after a Yes when a file converted); stopped()
    // once the engine has been told.
    void stopRequested(bool confirmedWhileConverting);
    void stopped();
};

}  // namespace convert
