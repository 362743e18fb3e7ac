// What the settings and the source list hold at one moment, as plain values:
// the one thing a dump and a copied command line are made from, whether the
// window or the batch mode's controller holds the settings.
// Plain values, any thread.
#pragma once

#include "filelist/ListCells.h"
#include "profiles/ListState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace convert {

struct RowSnapshot {
    QString caption;
    bool checked = true;
    QByteArray path;        // as the file system spells it
    QByteArray baseFolder;  // the folder it was found below; empty: added by itself
    std::array<QString, kFileCellCount> cells;
};

struct ControlsSnapshot {
    QString currentOutputFormat;  // the chosen entry's container
    QStringList entries;          // the output list's keys
    int entryIndex = -1;
    ListState lists;  // with the chosen entry's key and the view
    int trackBar1 = 5;  // advanced view's volume slider
    int trackBar2 = 5;  // simple view's volume slider
    QString labelVolume;
    QString labelTrackBar2;
    int volumeLevel = 255;
    std::vector<RowSnapshot> rows;
    // the options a command line carries
    bool overwrite = false;
    bool skipConverted = false;
    bool keepFolders = false;
    bool keepDates = false;
    int filesAtOnce = 0;  // 0 Auto
    int loudness = 0;     // stored form
    QByteArray outputFolder;
};

// What --dump prints: every named list, both sliders and their labels, the
// volume, the view and the rows.
QJsonObject dumpOf(const ControlsSnapshot& controls);

// Bash words: plain where safe, else in single quotes; a name that is not
// UTF-8 as $'...' with \xHH escapes.
QByteArray bashWord(const QByteArray& word);

struct CommandLine {
    QList<QByteArray> arguments;  // program first; empty when refused
    QString refusal;              // why the state cannot be written as a command
    QByteArray text() const;      // the arguments as one bash line
};

// The batch command reproducing the state, run by `program`; with a
// `jobFile`, that file names the rows (and what each has of its own) in
// place of the files.
CommandLine commandLineOf(const ControlsSnapshot& controls, const QByteArray& program,
                          const QByteArray& jobFile = {});

}  // namespace convert
