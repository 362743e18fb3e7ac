// When the list's "Progress" cells and the status bar say what is true: a
// row's result stands only for the settings it was made with, an unreadable
// file stays marked as such, and the first status panel tells whether a run
// is going.
#pragma once

#include "convert/JobOptions.h"

#include <QString>

namespace convert {

// Everything a row's result depends on among the choices (the output entry,
// the pick of every list a job reads, the volume, the loudness target), as
// one comparable value. Where the output goes is not part of it.
QString resultSettingsKey(const JobChoices& choices);

// A status a run wrote: "Done", "Fail", "Abort", the no-audio failure,
// "Skipped". Not "Error" (written when the file was added) nor a percentage.
bool isRunResult(const QString& status);

// A run's result made with `madeWith` no longer describes what a run would
// make with `now`: the row's status (and its frame count) are cleared. A
// result whose settings are not known is kept.
bool resultOutdated(const QString& status, const QString& madeWith, const QString& now);

// Adding files clears the statuses of the rows already listed, but not the
// "Error" of a file that still cannot be read.
bool statusClearedOnAdd(const QString& status, bool fileReadableNow);

// The first status panel: "Converting" while a run goes, else "Ready".
QString runStatusPanelText(bool runInProgress);

// Refusing to close the window while a conversion runs.
inline constexpr char kCloseDuringRunText[] = "A conversion is running. Stop it first, then close the window.";

}  // namespace convert
