// The settings of a run that are not list picks: where the outputs go and
// how, how many rows at once, and what follows the run. A plain value; the
// window's options dialog and the batch command line both end as one.
#pragma once

#include "convert/OutputClaim.h"
#include "convert/RerunRules.h"

#include <QByteArray>

namespace convert {

enum class WhenDone { Nothing, Suspend, PowerOff };

struct RunSettings {
    QByteArray outputFolder;  // as the file system spells it; empty: none chosen
    IfExists ifExists = IfExists::Rename;
    bool keepFolders = false;  // outputs below the folder as their sources lie below their base
    bool keepDates = false;    // outputs get their sources' modification times
    int loudness = 0;          // stored form: 0 off, else the target's absolute value in LUFS
    int filesAtOnce = 0;       // 0: Auto
    int codecThreads = 0;      // most threads per codec; 0: the processors this process may use
    QByteArray outputFile;     // the one output of a run over one source; empty: folder and naming rule
    int staleAfterMinutes = kDefaultStaleAfterMinutes;
    QByteArray reportFile;  // where a record per ended row is appended; empty: none
    int progressFd = -1;    // where progress lines go; -1: none
    WhenDone whenDone = WhenDone::Nothing;

    bool operator==(const RunSettings&) const = default;
};

}  // namespace convert
