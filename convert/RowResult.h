// How one row of a run stands and ended, as a value: the list's cells, the
// end-of-run tally, the batch report and the notification all read it here.
#pragma once

#include "convert/ConversionQueue.h"
#include "engine/FailureKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace convert {

struct RowResult {
    enum class State {
        Untouched,   // the run has not come to the row (or skipped it: unchecked)
        Converting,  // its job runs
        Ended        // outcome, reason and writtenPath are final
    };
    State state = State::Untouched;
    RowOutcome outcome = RowOutcome::Done;  // meaningful once Ended
    QString reason;           // why it did not convert; empty when it did
    // the kind of failure the reason tells of (Other: one the engine names not)
    clipvale::engine::FailureKind failure = clipvale::engine::FailureKind::None;
    QString note;             // something the user may want to know about a converted row
    QByteArray plannedPath;   // the output name chosen when the row started
    QByteArray writtenPath;   // the file its job wrote; empty when none
    int64_t sourceBytes = -1;
    int64_t durationUs = -1;  // the source's length; -1 unknown
    int64_t positionUs = 0;   // media converted so far
    int percent = -1;         // share converted; -1 while the engine does not know the length
    int64_t frames = -1;      // frames written; -1 not counted
    int64_t outputBytes = 0;  // bytes written so far (final size once ended with a file)
    bool hasVideo = false;    // the output has a picture
    bool ranAlone = false;    // nothing converted beside it
    QDateTime startedUtc;     // when its turn came
    QDateTime endedUtc;       // when it ended

    bool ended() const { return state == State::Ended; }
    // seconds from its turn to its end; -1 before it ended
    double seconds() const
    {
        return ended() && startedUtc.isValid() ? double(startedUtc.msecsTo(endedUtc)) / 1000.0 : -1.0;
    }
};

// What the rows of a run came to: checked rows the run dealt with.
struct RunTally {
    int ended = 0;      // rows with an outcome
    int succeeded = 0;  // outcomes that count as success
    int aborted = 0;
    int failed() const { return ended - succeeded - aborted; }
};

// "2 of 4 files could not be converted. ..." when a row of a completed run
// did not succeed; empty when every row did.
QString notConvertedLine(const RunTally& tally);

}  // namespace convert
