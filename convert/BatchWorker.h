// The rules of a batch worker that a scheduler runs many of: which rows
// are its share of a list, how a finished row is written to a report that
// many workers share, and what its exit status tells the scheduler. Plain
// functions over plain values, and one append-only file. GUI thread only.
#pragma once

#include "engine/FailureKind.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace convert {

// The paths of a list file: one per line, or NUL-separated (names may hold
// newlines). Empty entries are skipped; every other byte is kept as it is.
QList<QByteArray> splitPathList(const QByteArray& data, bool nulSeparated);

// The same split as the bytes arrive, with the list's rules: no entry longer
// than `mostEntryBytes`, and no NUL byte inside a line of a newline-separated
// list (the name would be cut there). Errors name the line (or entry) by its
// number from 1.
class PathListReader {
public:
    PathListReader(bool nulSeparated, qsizetype mostEntryBytes)
        : m_nulSeparated(nulSeparated), m_mostEntryBytes(mostEntryBytes)
    {
    }
    // false with `error` once an entry breaks a rule
    bool feed(const char* data, qsizetype size, QString& error);
    // the last entry, when the list does not end with a separator
    bool finish(QString& error);
    const QList<QByteArray>& paths() const { return m_paths; }

private:
    bool endEntry(QString& error);

    bool m_nulSeparated;
    qsizetype m_mostEntryBytes;
    QByteArray m_entry;
    qsizetype m_number = 1;
    QList<QByteArray> m_paths;
};

// A worker's share: the rows whose position (from 0 over the whole list)
// modulo `count` is `index`.
struct Shard {
    int index = 0;
    int count = 1;
    bool holds(qsizetype position) const { return position % count == index; }
};

// Looks up an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<QByteArray>(const char* name)>;

// "K/N", "slurm" (a Slurm job array's task) or "index/N" (a Kubernetes
// Indexed Job's completion index). nullopt with `error` set when the
// value, or a variable it reads, is missing or wrong.
std::optional<Shard> parseShard(const QString& spec, const EnvironmentLookup& environment, QString& error);

// What a scheduler learns from a worker's exit status.
enum class WorkerExit : int {
    AllDone = 0,      // every row "Done" or "Skipped" (or nothing to do)
    Failed = 1,       // a row failed; running it again will not help
    Usage = 2,
    NoEngine = 3,
    RetryMayHelp = 4, // a row failed for a reason a retry may fix
};

// One row as the run left it: whether it got what it asked for, and the
// kind of failure when not.
struct RowEnding {
    bool succeeded = false;
    clipvale::engine::FailureKind failure = clipvale::engine::FailureKind::None;
};
WorkerExit exitFor(const std::vector<RowEnding>& rows);

// Makes `folder` and every missing folder above it (mkdir -p). false with
// the reason in `error` when a part cannot be made or is not a folder.
bool makeFolderWithParents(const QByteArray& folder, QString& error);

// One line of the report: a JSON object for a row that ended.
struct ReportRow {
    QByteArray source;       // the path's bytes
    QByteArray output;       // empty: no output
    QString status;
    QString reason;
    QString note;
    int64_t startedMsUtc = 0;   // since the epoch
    int64_t endedMsUtc = 0;
    double seconds = 0;
    double sourceDurationSeconds = -1;  // below 0: unknown
    int64_t outputBytes = -1;           // below 0: no output
    QString host;
    int64_t pid = 0;
};
QByteArray reportLine(const ReportRow& row);

// A file opened for appending only: each line goes out in one write() and
// is on the disk (fsync) before the next row begins, so several workers can
// share it and a killed worker leaves every finished line whole.
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
    ~AppendOnlyFile();
    // A regular file or a FIFO (opening one waits for its reader); false
    // with the reason in `error` for anything else or when it cannot be opened.
    bool open(const QByteArray& path, QString& error);
    // false when the line did not reach the file whole
    bool appendLine(const QByteArray& line);
    // Asked while a FIFO's reader keeps a line waiting: true gives the line up.
    void setGiveUp(std::function<bool()> giveUp) { m_giveUp = std::move(giveUp); }

private:
    int m_fd = -1;
    bool m_fifo = false;
    std::function<bool()> m_giveUp;
};

}  // namespace convert
