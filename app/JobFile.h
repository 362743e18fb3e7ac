// A job file: one JSON object per line, one row each, with what may differ
// from row to row (its entry or preset, list picks, cut, output name and
// loudness). Read whole before anything converts: one bad line refuses the
// file with its line number and the reason.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace convert {
struct SourceRow;
class SourceRows;
}  // namespace convert

namespace batch {

struct JobLine {
    int lineNumber = 0;  // from 1, as an editor counts
    QByteArray source;   // the file's bytes ("source", or "source_hex" for names that are not UTF-8)
    std::optional<QString> entry;   // an output entry's key, as --format takes it
    std::optional<QString> preset;  // a preset's name or file, as --preset takes it
    // {list name: item key} as --pick takes them, in the order they apply
    std::vector<std::pair<QString, QString>> picks;
    std::optional<QString> cutStart, cutEnd;  // "12.5s" or "300f"
    std::optional<QByteArray> output;         // a name directly inside the output folder
    std::optional<int> loudness;              // stored form
    std::optional<int> volume;                // the advanced view's volume slider, 0..10
    // the row's settings differ from the command line's
    bool hasOwnSettings() const { return entry || preset || !picks.empty() || loudness || volume; }
};

// The lines of a job file; a blank line is skipped. A line that is not a
// job throws batch::UsageError "--job-file: line N: reason".
std::vector<JobLine> parseJobFile(const QByteArray& bytes);

// A line for a job file, as parseJobFile reads it back.
QByteArray jobLineText(const JobLine& line);

// The line that gives a row what it has beyond the window's settings: its
// own entry, list picks, volume and loudness, its cut and output name.
JobLine jobLineOf(const convert::SourceRow& row);
// Whether a command line needs a job file for the rows: some checked row
// has settings of its own, a cut or an output name.
bool rowsNeedJobFile(const convert::SourceRows& rows);

}  // namespace batch
