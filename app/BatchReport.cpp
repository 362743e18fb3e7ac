/*
 * Turns the endings of a batch run's rows into report lines, JSON progress lines and the process's
 * exit status. The run's rowEnded and rowProgress signals drive it while the event loop turns;
 * rows still without an ending afterwards are added by endRowsLeftOver. Both ways meet in
 * report(), which stores the ending by row and then writes the lines. The exit status is worked
 * out from those stored endings, so it must be asked for last, after endRowsLeftOver. A report has
 * to be opened before the run starts, because an ending that comes earlier gets no report line.
 */
#include "app/BatchReport.h"

#include "app/BatchArguments.h"
#include "convert/ConvertController.h"
#include "convert/RerunRules.h"
#include "app/SignalBridge.h"
#include "engine/FailureKind.h"
#include "filelist/SourcePaths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace batch {

using convert::WorkerExit;

void writeOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Flushed at once, like writeOut, so that messages and output keep their order when both streams
// go to the same place.
void writeErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// _Exit runs no destructors and no atexit handlers, and need not flush stdio, so both streams are
// flushed first. Whatever else must be finished has to be done before the call.
[[noreturn]] void endProcess(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

namespace {

int64_t nowMsUtc()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// QJsonDocument holds only an array or an object, so the text is wrapped in a one-element array
// and the brackets are cut off again: a"b becomes ["a\"b"] and then "a\"b", quotes and escapes
// included.
QByteArray jsonText(const QString& text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

}  // namespace

class RowWatcher::Lines {
public:
    Lines(convert::ConvertController& controller, const BatchOptions& options)
        : m_controller(controller), m_progressFd(options.progressFd.value_or(-1))
    {
        // Zero-filled and passed one byte short, so the name ends in a NUL even when gethostname
        // cuts it off.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) m_host = QString::fromLocal8Bit(host);
        convert::ConversionRun& run = controller.run();
        // The lambdas hold this, but the connections last as long as the controller: no row may
        // end or progress once this object is gone.
        QObject::connect(&run, &convert::ConversionRun::rowEnded, &controller, [this](int row) { ended(row); });
        QObject::connect(&run, &convert::ConversionRun::rowProgress, &controller, [this](int row) { progress(row); });
    }

    // false with the reason when the report cannot be opened
    bool openReport(const QByteArray& path, QString& error)
    {
        // a FIFO's reader may never come: the wait ends with a stopping signal
        const SignalBridge::EndsAtOnce waitEndsBySignal;
        // The file object is made before it is opened, so m_report is set even after a failure;
        // the caller must then give up the run, as runWithController does.
        if (!m_report.emplace().open(path, error)) return false;
        m_report->setGiveUp([] { return SignalBridge::terminationPending(); });
        return true;
    }

    // Rows checked for the run that never ended (the run was refused, or a
    // job could not start): they end now, with the reason the run left or
    // the one the folder gives.
    void endRowsLeftOver()
    {
        const PathKind folderKind = pathKind(m_controller.settings().outputFolder);
        const bool folderThere = folderKind == PathKind::Folder;
        for (int row = 0; row < m_controller.rowCount(); ++row) {
            // A row already in m_endings was reported by its signal; passing it over keeps it from
            // getting a second line and having its result overwritten.
            if (!m_controller.row(row).checked || m_endings.count(row)) continue;
            using clipvale::engine::FailureKind;
            QString reason = m_controller.run().result(row).reason;
            FailureKind failure = m_controller.run().result(row).failure;
            // A reason the run left keeps its own failure kind. Without one the folder decides: a
            // plain file in its place gives OutputFolderIsFile, no folder gives
            // OutputFolderMissing, and a folder that is there gives Other.
            if (reason.isEmpty()) {
                failure = folderThere                    ? FailureKind::Other
                          : folderKind == PathKind::File ? FailureKind::OutputFolderIsFile
                                                         : FailureKind::OutputFolderMissing;
                reason = folderThere ? QStringLiteral("The conversion did not run")
                                     : QString::fromLatin1(clipvale::engine::failureText(failure));
            }
            report(row, QStringLiteral("Fail"), reason, false, failure);
        }
    }

    int exitStatus() const
    {
        std::vector<convert::RowEnding> endings;
        for (const auto& [row, ending] : m_endings) endings.push_back(ending);
        const WorkerExit exit = convert::exitFor(endings);
        // a row whose report line was lost is not done as far as a reader knows
        if (m_reportFailed) return int(WorkerExit::RetryMayHelp);
        return int(exit);
    }

    void ended(int row)
    {
        const convert::RowResult result = m_controller.run().result(row);
        const bool succeeded = convert::countsAsSuccess(result.outcome);
        // a success's reason (where a skipped row's earlier output is) is no
        // failure's; a row skipped for another run's claim keeps it
        const bool quiet = succeeded && !result.writtenPath.isEmpty();
        report(row, convert::statusText(result.outcome), quiet ? QString() : result.reason, succeeded,
               result.failure);
    }

    void report(int row, const QString& status, const QString& reason, bool succeeded,
                clipvale::engine::FailureKind failure)
    {
        const convert::RowResult result = m_controller.run().result(row);
        convert::ReportRow line;
        line.source = m_controller.row(row).path;
        line.output = result.writtenPath;
        line.status = status;
        line.reason = reason;
        line.note = result.note;
        // A row that never ran has no times: its end is now and its start equals its end, giving 0
        // seconds. A row from 1000 ms to 3500 ms gives 2.5.
        line.endedMsUtc = result.endedUtc.isValid() ? result.endedUtc.toMSecsSinceEpoch() : nowMsUtc();
        line.startedMsUtc = result.startedUtc.isValid() ? result.startedUtc.toMSecsSinceEpoch() : line.endedMsUtc;
        line.seconds = double(line.endedMsUtc - line.startedMsUtc) / 1000.0;
        int64_t durationUs = result.durationUs;
        // a row that ended before its job: what adding the file learned
        const std::optional<convert::SourceFacts>& kept = m_controller.row(row).facts;
        if (durationUs <= 0 && kept) durationUs = kept->durationUs;
        // -1 stands for a length that neither the run nor adding the file found out.
        line.sourceDurationSeconds = durationUs > 0 ? double(durationUs) / 1e6 : -1;
        struct stat st {};
        if (!line.output.isEmpty() && ::stat(line.output.constData(), &st) == 0) line.outputBytes = st.st_size;
        line.host = m_host;
        line.pid = ::getpid();
        // Stored before the report is written, so the ending counts even when its line is lost.
        m_endings[row] = {succeeded, failure};
        if (m_report && !m_report->appendLine(convert::reportLine(line))) {
            // Only the first lost line is announced; later rows still try to write theirs, but the
            // flag stays set for exitStatus.
            if (!m_reportFailed) writeErr(QStringLiteral("clipvale: a line could not be written to the report\n"));
            m_reportFailed = true;
        }
        writeProgress("{\"row\":" + QByteArray::number(row) + ",\"source\":" + jsonText(QString::fromUtf8(line.source)) +
                      ",\"status\":" + jsonText(status) + ",\"reason\":" + jsonText(reason) + "}\n");
    }

    void progress(int row)
    {
        if (m_progressFd < 0) return;
        // One clock serves all rows: with several converting at once, a row's update is dropped if
        // another row's was written less than a second ago. Endings go through report() and are
        // not held back.
        if (m_lastProgress.isValid() && m_lastProgress.elapsed() < 1000) return;
        m_lastProgress.start();
        const convert::RowResult result = m_controller.run().result(row);
        const double wallSeconds =
            result.startedUtc.isValid() ? double(result.startedUtc.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 : 0;
        // Average speed since the row started, in media seconds per second: 30 s converted in 15 s
        // gives 2.00. With a 90 s source the remaining 60 s then give seconds_left 30.0. A
        // position past the duration is held at 0, and an unknown duration or zero speed gives
        // null.
        const double speed = wallSeconds > 0 ? double(result.positionUs) / 1e6 / wallSeconds : 0;
        QByteArray line = "{\"row\":" + QByteArray::number(row);
        line += ",\"source\":" + jsonText(QString::fromUtf8(m_controller.row(row).path));
        line += ",\"percent\":";
        line += result.percent >= 0 ? QByteArray::number(result.percent) : QByteArray("null");
        line += ",\"speed\":" + QByteArray::number(speed, 'f', 2);
        line += ",\"seconds_left\":";
        line += result.durationUs > 0 && speed > 0
                    ? QByteArray::number(std::max<double>(0, double(result.durationUs - result.positionUs) / 1e6 / speed), 'f', 1)
                    : QByteArray("null");
        writeProgress(line + "}\n");
    }

    void writeProgress(const QByteArray& line)
    {
        if (m_progressFd < 0) return;
        ssize_t written;
        // A signal can interrupt the write before any byte is out, so it is tried again. EPIPE can
        // be seen here only because runWithController ignores SIGPIPE, which would otherwise end
        // the process.
        do {
            written = ::write(m_progressFd, line.constData(), size_t(line.size()));
        } while (written < 0 && errno == EINTR);
        // a reader that went away only ends the progress lines, not the run
        if (written < 0 && (errno == EPIPE || errno == EBADF)) m_progressFd = -1;
    }

    convert::ConvertController& m_controller;
    // -1 when no descriptor was given or its reader has gone; both progress() and writeProgress()
    // then do nothing.
    int m_progressFd;
    QString m_host;
    std::optional<convert::AppendOnlyFile> m_report;
    bool m_reportFailed = false;
    std::map<int, convert::RowEnding> m_endings;
    QElapsedTimer m_lastProgress;
};

RowWatcher::RowWatcher(convert::ConvertController& controller, const BatchOptions& options)
    : m_lines(std::make_unique<Lines>(controller, options))
{
}
// Defined here because destroying Lines needs its full definition, which only this file has.
RowWatcher::~RowWatcher() = default;
bool RowWatcher::openReport(const QByteArray& path, QString& error) { return m_lines->openReport(path, error); }
void RowWatcher::endRowsLeftOver() { m_lines->endRowsLeftOver(); }
int RowWatcher::exitStatus() const { return m_lines->exitStatus(); }

}  // namespace batch
