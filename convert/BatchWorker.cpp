/*
 * Holds what a batch worker needs around the conversions themselves: reading lists of paths,
 * finding its share of the work, choosing an exit status, making folders and reporting rows as
 * JSON lines. The parts stand alone except in two places: PathListReader takes data in pieces
 * through feed and needs finish at the end, and AppendOnlyFile has to be opened before appendLine
 * can write what reportLine builds. Paths are handled as raw bytes, since a file name need not be
 * valid UTF-8. Failures come back as false or an empty optional, often with the reason in `error`.
 */
#include "convert/BatchWorker.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace convert {

// Empty entries are dropped, so "a\n\nb\n" gives a and b, and a closing separator adds nothing.
// Unlike PathListReader, it sets no limit on length and does not object to NUL bytes in a list of
// lines.
QList<QByteArray> splitPathList(const QByteArray& data, bool nulSeparated)
{
    QList<QByteArray> paths;
    for (const QByteArray& entry : data.split(nulSeparated ? '\0' : '\n'))
        if (!entry.isEmpty()) paths << entry;
    return paths;
}

// A piece may end in the middle of a name; the rest waits in m_entry for the next call. Fed "ab"
// and then "c\nd", the reader has stored abc and still holds d. When it returns false, entries
// completed earlier stay in m_paths.
bool PathListReader::feed(const char* data, qsizetype size, QString& error)
{
    const char separator = m_nulSeparated ? '\0' : '\n';
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == separator) {
            if (!endEntry(error)) return false;
            continue;
        }
        // Reached only for lists of lines: with --null the NUL is the separator and was handled
        // above.
        if (c == '\0') {
            error = QStringLiteral("line %1 holds a NUL byte; a list with NUL bytes between its names needs --null")
                        .arg(m_number);
            return false;
        }
        // Tested before the byte is added, so an entry of exactly m_mostEntryBytes is accepted and
        // the next byte is refused. Input without any separator therefore cannot grow m_entry
        // beyond the limit.
        if (m_entry.size() >= m_mostEntryBytes) {
            error = QStringLiteral("%1 %2 is longer than %3 bytes")
                        .arg(m_nulSeparated ? QStringLiteral("entry") : QStringLiteral("line"))
                        .arg(m_number)
                        .arg(m_mostEntryBytes);
            return false;
        }
        m_entry += c;
    }
    return true;
}

// Takes in a last entry that has no separator after it. When the data ended in a separator,
// m_entry is empty and nothing is added.
bool PathListReader::finish(QString& error)
{
    return m_entry.isEmpty() || endEntry(error);
}

bool PathListReader::endEntry(QString&)
{
    if (!m_entry.isEmpty()) m_paths << m_entry;
    m_entry.clear();
    // Blank entries raise the number too, so error messages count the entries of the input, not
    // the paths kept.
    ++m_number;
    return true;
}

namespace {

// Blanks around the number are allowed, so " 3\n" gives 3; empty text, "3.5" and numbers beyond an
// int give nothing.
std::optional<int> wholeNumber(const QByteArray& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<int> variable(const EnvironmentLookup& environment, const char* name, QString& error)
{
    const auto text = environment(name);
    if (!text) {
        error = QStringLiteral("%1 is not set").arg(QLatin1String(name));
        return std::nullopt;
    }
    const auto value = wholeNumber(*text);
    if (!value) error = QStringLiteral("%1 is not a whole number: \"%2\"").arg(QLatin1String(name), QString::fromUtf8(*text));
    return value;
}

}  // namespace

std::optional<Shard> parseShard(const QString& spec, const EnvironmentLookup& environment, QString& error)
{
    Shard shard;
    if (spec == QLatin1String("slurm")) {
        const auto id = variable(environment, "SLURM_ARRAY_TASK_ID", error);
        if (!id) return std::nullopt;
        const auto min = variable(environment, "SLURM_ARRAY_TASK_MIN", error);
        if (!min) return std::nullopt;
        const auto count = variable(environment, "SLURM_ARRAY_TASK_COUNT", error);
        if (!count) return std::nullopt;
        // with a step, IDs minus the first are not 0..N-1
        if (const auto step = environment("SLURM_ARRAY_TASK_STEP"); step && wholeNumber(*step) != 1) {
            // With IDs 0, 2 and 4 the count is 3, yet ID 4 would give index 4. An unset step is
            // accepted, while one that is not a number ends up here, as an empty optional differs
            // from 1.
            error = QStringLiteral("--shard slurm needs an array with step 1 (SLURM_ARRAY_TASK_STEP is %1)")
                        .arg(QString::fromUtf8(*step));
            return std::nullopt;
        }
        // The array may start anywhere: for IDs 5 to 8, task 7 becomes shard 2 of 4.
        shard = {*id - *min, *count};
    } else {
        const qsizetype slash = spec.indexOf(u'/');
        // Covers both a missing slash, where indexOf gives -1, and an empty K as in "/4".
        if (slash <= 0) {
            error = QStringLiteral("--shard expects K/N, slurm or index/N, not \"%1\"").arg(spec);
            return std::nullopt;
        }
        const auto count = wholeNumber(spec.mid(slash + 1).toUtf8());
        if (!count || *count < 1) {
            error = QStringLiteral("--shard: N must be a whole number from 1 to %1, not \"%2\"")
                        .arg(std::numeric_limits<int>::max())
                        .arg(spec.mid(slash + 1));
            return std::nullopt;
        }
        const QString first = spec.left(slash);
        std::optional<int> index;
        if (first == QLatin1String("index")) {
            index = variable(environment, "JOB_COMPLETION_INDEX", error);
            if (!index) return std::nullopt;
        } else {
            index = wholeNumber(first.toUtf8());
            if (!index) {
                error = QStringLiteral("--shard: K must be a whole number, not \"%1\"").arg(first);
                return std::nullopt;
            }
        }
        shard = {*index, *count};
    }
    // The common check for all three forms. Counting from 0, "3/4" is the last shard and "4/4" is
    // refused; a negative K such as "-1/4" parses as a number and is stopped here.
    if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count) {
        error = QStringLiteral("--shard: shard %1 of %2 does not exist (shards count from 0)")
                    .arg(shard.index)
                    .arg(shard.count);
        return std::nullopt;
    }
    return shard;
}

// One failure that a retry may cure outweighs any number of lasting ones, so the loop returns as
// soon as it meets one. Failed is the answer only when there are failures and none is of that
// kind; no rows at all count as AllDone.
WorkerExit exitFor(const std::vector<RowEnding>& rows)
{
    WorkerExit exit = WorkerExit::AllDone;
    for (const RowEnding& row : rows) {
        if (row.succeeded) continue;
        using clipvale::engine::Retry;
        if (clipvale::engine::retryFor(row.failure) == Retry::MayHelp)
            return WorkerExit::RetryMayHelp;
        exit = WorkerExit::Failed;
    }
    return exit;
}

bool makeFolderWithParents(const QByteArray& folder, QString& error)
{
    auto fail = [&error](const QByteArray& part, int code) {
        error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(part), QString::fromLocal8Bit(std::strerror(code)));
        return false;
    };
    // The search below starts at index 1 to step over a leading slash: "/a/b" is made as "/a" and
    // then "/a/b". Folders already made stay if a later part fails.
    if (folder.isEmpty()) return fail(folder, ENOENT);
    // each part from the top: a part that exists must be a folder (links followed)
    for (qsizetype end = folder.indexOf('/', 1);; end = folder.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? folder : folder.left(end);
        // Parts ending in "/" come from doubled or closing slashes, or are the root itself; they
        // name a folder an earlier step has dealt with. Calling mkdir without looking first means
        // that another process making the same folder at that moment only leads to EEXIST.
        if (!part.endsWith('/') && ::mkdir(part.constData(), 0777) != 0) {
            // Saved at once, because the stat below may overwrite errno. EEXIST is also given for
            // a plain file or a dangling link, which the two checks after it turn into errors.
            const int code = errno;
            struct stat st {};
            if (code != EEXIST) return fail(part, code);
            if (::stat(part.constData(), &st) != 0) return fail(part, errno);
            if (!S_ISDIR(st.st_mode)) return fail(part, ENOTDIR);
        }
        if (end < 0) return true;
    }
}

namespace {

void appendJsonString(QByteArray& out, const QByteArray& utf8)
{
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) out += QByteArray("\\u00") + QByteArray::number(int(c), 16).rightJustified(2, '0');
            else out += c;
        }
    }
    out += '"';
}

void appendKey(QByteArray& out, const char* key)
{
    // Only the opening brace is in the buffer before the first key, so a size above 1 means that a
    // comma is due. A buffer that does not start with exactly "{" would break this.
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
}

// A path as text: its bytes when they are UTF-8; otherwise with U+FFFD for
// what is not, and the exact bytes beside it in hexadecimal.
void appendPath(QByteArray& out, const char* key, const char* hexKey, const QByteArray& path)
{
    const QString text = QString::fromUtf8(path);
    appendKey(out, key);
    appendJsonString(out, text.toUtf8());
    // Invalid bytes do not survive the round trip: a lone 0xFF comes back as the three bytes of
    // U+FFFD, differs, and gets the extra key with "ff".
    if (text.toUtf8() != path) {
        appendKey(out, hexKey);
        appendJsonString(out, path.toHex());
    }
}

// The UTC time gives a closing Z: 0 becomes "1970-01-01T00:00:00.000Z".
QByteArray rfc3339(int64_t msUtc)
{
    return QDateTime::fromMSecsSinceEpoch(msUtc, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
}

}  // namespace

// Line breaks inside values are escaped, so the only real one is the last byte and each row stays
// one line.
QByteArray reportLine(const ReportRow& row)
{
    QByteArray out = "{";
    appendPath(out, "source", "source_hex", row.source);
    appendPath(out, "output", "output_hex", row.output);
    appendKey(out, "status");
    appendJsonString(out, row.status.toUtf8());
    appendKey(out, "reason");
    appendJsonString(out, row.reason.toUtf8());
    appendKey(out, "note");
    appendJsonString(out, row.note.toUtf8());
    appendKey(out, "started");
    appendJsonString(out, rfc3339(row.startedMsUtc));
    appendKey(out, "ended");
    appendJsonString(out, rfc3339(row.endedMsUtc));
    appendKey(out, "seconds");
    out += QByteArray::number(row.seconds, 'f', 3);
    appendKey(out, "source_duration");
    // Negative durations, like negative byte counts below, are written as null; 0 stays a number.
    out += row.sourceDurationSeconds < 0 ? QByteArray("null") : QByteArray::number(row.sourceDurationSeconds, 'f', 3);
    appendKey(out, "output_bytes");
    out += row.outputBytes < 0 ? QByteArray("null") : QByteArray::number(qint64(row.outputBytes));
    appendKey(out, "host");
    appendJsonString(out, row.host.toUtf8());
    appendKey(out, "pid");
    out += QByteArray::number(qint64(row.pid));
    out += "}\n";
    return out;
}

AppendOnlyFile::~AppendOnlyFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool AppendOnlyFile::open(const QByteArray& path, QString& error)
{
    // judged before opening: a device is no report, and opening one may do something
    struct stat st {};
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = QStringLiteral("it is neither a regular file nor a FIFO");
        return false;
    }
    do {
        // O_NONBLOCK is left out at this point: with it, opening a FIFO that has no reader yet
        // would fail with ENXIO, whereas now the call waits for one.
        m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Asked again of the open descriptor, because the path may have come to name something else
    // since the first check, or did not exist then.
    if (::fstat(m_fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(m_fd);
        // Keeps the destructor from closing the descriptor a second time and makes appendLine
        // refuse.
        m_fd = -1;
        error = QStringLiteral("it is neither a regular file nor a FIFO");
        return false;
    }
    m_fifo = S_ISFIFO(st.st_mode);
    // a reader that stops reading must not hold the run beyond a stop
    if (m_fifo) ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// True means the whole line was written and, for a regular file, that fsync succeeded or reported
// EINVAL, as it does where syncing is not supported. After false, part of the line may already be
// in place.
bool AppendOnlyFile::appendLine(const QByteArray& line)
{
    if (m_fd < 0) return false;
    // One write: with O_APPEND the line lands whole at the end, never
    // interleaved with another writer's. A short write to a file is not
    // retried, as its rest would no longer be one write; the caller hears of
    // it. A FIFO takes a line of up to PIPE_BUF bytes whole or not at all; a
    // longer one goes in parts, as it would in any case.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && m_fifo && errno == EAGAIN) {
            // A full FIFO is waited on for at most 100 ms at a time, so a request to give up is
            // noticed between waits. Without an m_giveUp the wait goes on until there is room or
            // an error.
            if (m_giveUp && m_giveUp()) return false;
            pollfd wait{m_fd, POLLOUT, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        if (written <= 0) return false;
        done += written;
        if (!m_fifo && done != line.size()) return false;
    }
    // nothing of a FIFO is on a disk
    return m_fifo || ::fsync(m_fd) == 0 || errno == EINVAL;
}

}  // namespace convert
