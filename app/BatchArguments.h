// Batch mode's command line: the options as one value, their rules, the
// sources of a worker's share, and the help text.
#pragma once

#include "convert/BatchWorker.h"
#include "convert/RerunRules.h"
#include "convert/RunSlots.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace batch {

struct BatchOptions {
    std::optional<QString> format;
    std::optional<QByteArray> outputFolder;  // as argv's bytes
    bool overwrite = false;
    bool makeOutputFolder = false;
    // ---- runs that can be repeated ----
    convert::IfExists ifExists = convert::IfExists::Rename;
    std::optional<QByteArray> keepFoldersBase;  // absolute, as bytes
    bool keepDates = false;
    int jobs = 0;  // 0: auto
    std::optional<QString> view;
    std::vector<std::pair<QString, QString>> picks;
    std::optional<int> volume;
    std::vector<int> uncheckRows;
    std::optional<int> loudness;  // stored form
    std::optional<int> volumeSimple, volumeAdvanced;
    std::optional<QString> preset;
    bool printCommand = false;
    bool dump = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    QList<QByteArray> files;  // as argv's bytes
    std::optional<QByteArray> filesFrom;
    std::optional<QByteArray> jobFile;  // one row per line, with its own settings (app/JobFile.h)
    bool nulSeparated = false;
    std::optional<QString> shard;
    std::optional<QByteArray> outputFile;
    std::optional<QByteArray> reportFile;
    std::optional<int> progressFd;
    std::optional<int> threads;
    std::optional<int> staleAfterMinutes;
    convert::SplitChoice split = convert::SplitChoice::Auto;
    std::optional<QString> piece;  // "K/N", "slurm", "index/N" as --shard takes them
    std::optional<QByteArray> piecesFolder;
    bool join = false;
};

struct UsageError {
    QString message;
};

// The options as given; a UsageError says what is wrong with them.
BatchOptions parseArguments(const QStringList& arguments, const QList<QByteArray>& rawArguments);
// The rules between options, checked together once all are read.
void checkUsage(const BatchOptions& options);
// The sources of the run: the FILE arguments, then the listed paths, in
// order; only this worker's shard of them.
QList<QByteArray> sourcesOf(const BatchOptions& options);
// This worker's pieces (--piece), nullopt without one; a UsageError when it cannot be read.
std::optional<convert::Shard> pieceOf(const BatchOptions& options);
// "--help": the usage, the options and the output entries --format takes.
QString helpText();
// "1 row", "2 rows"
QString rowsText(int count);

}  // namespace batch
