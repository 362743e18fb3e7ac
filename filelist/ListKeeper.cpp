#include "filelist/ListKeeper.h"

#include "filelist/BoundedRead.h"
#include "filelist/SourcePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray kHeader = "Clipvale list 1";
// rows with settings of their own: a fifth field holds them
const QByteArray kHeaderWithSettings = "Clipvale list 2";

std::optional<QByteArray> unescapedField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i >= field.size()) return std::nullopt;
        switch (field[i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

QByteArray serializeKeptRows(const QList<KeptRow>& rows)
{
    // a list no row of which has settings of its own stays one an older
    // version of the program reads
    const bool withSettings =
        std::any_of(rows.begin(), rows.end(), [](const KeptRow& row) { return !row.settings.isEmpty(); });
    QByteArray out = (withSettings ? kHeaderWithSettings : kHeader) + '\n';
    for (const KeptRow& row : rows) {
        out += row.checked ? "1\t" : "0\t";
        out += escapedField(row.status.toUtf8()) + '\t' + escapedField(row.path) + '\t' + escapedField(row.baseFolder);
        if (withSettings) out += '\t' + escapedField(row.settings);
        out += '\n';
    }
    return out;
}

std::optional<QList<KeptRow>> parseKeptRows(const QByteArray& bytes)
{
    if (!bytes.endsWith('\n')) return std::nullopt;  // cut short
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    if (lines.isEmpty() || (lines.front() != kHeader && lines.front() != kHeaderWithSettings)) return std::nullopt;
    const qsizetype fieldCount = lines.front() == kHeader ? 4 : 5;
    QList<KeptRow> rows;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != fieldCount || (fields[0] != "0" && fields[0] != "1")) return std::nullopt;
        const auto status = unescapedField(fields[1]);
        const auto path = unescapedField(fields[2]);
        const auto base = unescapedField(fields[3]);
        const auto settings = fieldCount == 5 ? unescapedField(fields[4]) : std::optional<QByteArray>(QByteArray());
        if (!status || !path || !base || !settings || path->isEmpty()) return std::nullopt;
        rows.append({*path, *base, fields[0] == "1", QString::fromUtf8(*status), *settings});
    }
    return rows;
}

QString defaultKeptListPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // relative values are to be ignored
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Larkmoor/Clipvale.list");
}

ListKeeper::ListKeeper(QString path) : m_path(std::move(path)) {}

ListKeeper::~ListKeeper()
{
    if (m_lockFd >= 0) ::close(m_lockFd);  // the lock goes with the descriptor
}

bool ListKeeper::acquire()
{
    if (m_lockFd >= 0) return true;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) return false;
    // The list itself is replaced on every write, so the lock lives on a
    // file of its own that stays in place.
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

QList<KeptRow> ListKeeper::leftover()
{
    if (!holds()) return {};
    const QFileInfo info(m_path);
    if (!info.exists() && !info.isSymLink()) return {};
    std::optional<QList<KeptRow>> rows;
    // only a regular file, and only so much of it: a link to a device or a
    // FIFO must neither hang nor exhaust the start
    QString why;
    if (const auto bytes = readBounded(QFile::encodeName(m_path), ReadableKind::RegularFile, kKeptListMostBytes, why))
        rows = parseKeptRows(*bytes);
    if (!rows) {
        setAside();
        m_written = std::nullopt;
        return {};
    }
    m_written = serializeKeptRows(*rows);
    return *rows;
}

void ListKeeper::setAside()
{
    // the newest five are kept, newest first: one bad start does not wipe
    // out what an earlier one set aside
    auto aside = [this](int n) { return m_path + QStringLiteral(".bad.%1").arg(n); };
    QFile::remove(aside(kListsSetAside));
    for (int n = kListsSetAside - 1; n >= 1; --n)
        if (QFileInfo(aside(n)).isSymLink() || QFileInfo::exists(aside(n))) QFile::rename(aside(n), aside(n + 1));
    if (!QFile::rename(m_path, aside(1))) QFile::remove(m_path);
}

bool ListKeeper::keep(const QList<KeptRow>& rows)
{
    if (!holds() || m_closed) return false;
    if (rows.isEmpty()) {
        if (m_written && m_written->isEmpty()) return true;
        QFile::remove(m_path);
        m_written = QByteArray();
        return true;
    }
    const QByteArray bytes = serializeKeptRows(rows);
    if (m_written == bytes) return true;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    m_written = bytes;
    return true;
}

void ListKeeper::closeNormally()
{
    if (!holds()) return;
    QFile::remove(m_path);
    m_written = QByteArray();
    m_closed = true;
}

void ListKeeper::resume()
{
    m_closed = false;
}
