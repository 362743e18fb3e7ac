// Batch mode's output: text to standard output and error, and what follows
// a run's rows as they end (the report file, the progress lines, the exit
// status).
#pragma once

#include "convert/BatchWorker.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace convert {
class ConvertController;
}

namespace batch {

struct BatchOptions;

void writeOut(const QString& text);
void writeErr(const QString& text);
// Ends the process once a run has nothing left to do: every output is
// written and named, the report is out, and batch mode stores no settings.
// Tearing down and running every library's clean-up would only cost time
// and pull their code into memory at the very end.
[[noreturn]] void endProcess(int exitCode);

// Follows the rows of a run as they end: one report line per ended row,
// progress lines, and what the exit status is made of.
class RowWatcher {
public:
    RowWatcher(convert::ConvertController& controller, const BatchOptions& options);
    ~RowWatcher();

    // false with the reason when the report cannot be opened
    bool openReport(const QByteArray& path, QString& error);
    // Rows checked for the run that never ended (the run was refused, or a
    // job could not start): they end now, with the reason the run left or
    // the one the folder gives.
    void endRowsLeftOver();
    int exitStatus() const;

private:
    class Lines;
    std::unique_ptr<Lines> m_lines;
};

}  // namespace batch
