// The file list kept on disk while the program runs, so that a crash, a
// killed process or a power cut does not lose it. One instance keeps it: the
// one holding the advisory lock beside the file; a second instance keeps
// nothing and never touches the first one's list. The file is replaced
// atomically on every change and removed when the program ends normally.
// GUI thread only; writes block briefly on the disk.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What a row is kept as: its path and base folder as the file system's bytes.
struct KeptRow {
    QByteArray path;
    QByteArray baseFolder;  // empty: the file was added by itself
    bool checked = true;
    QString status;  // the "Progress" word of a row that ended; empty otherwise
    // settings of its own, as the program writes them (a compact preset); empty: the window's
    QByteArray settings;

    bool operator==(const KeptRow&) const = default;
};

QByteArray serializeKeptRows(const QList<KeptRow>& rows);
// nothing when the bytes are not a list this program wrote
std::optional<QList<KeptRow>> parseKeptRows(const QByteArray& bytes);

// "$XDG_STATE_HOME/Larkmoor/Clipvale.list" (~/.local/state by default).
QString defaultKeptListPath();

class ListKeeper {
public:
    explicit ListKeeper(QString path);
    ~ListKeeper();  // lets go of the lock; the file stays for the next start
    ListKeeper(const ListKeeper&) = delete;
    ListKeeper& operator=(const ListKeeper&) = delete;

    // Takes the lock; false when a running instance holds it.
    bool acquire();
    bool holds() const { return m_lockFd >= 0; }

    // The rows a session that did not end normally left behind; empty when
    // none. A file that is not a regular file, is larger than the bound
    // (kKeptListMostBytes), cannot be read or is not a list is set aside
    // under the name with ".bad.1" added; earlier ones move on to ".bad.2"
    // and so on, the newest five kept. Only while holding the lock.
    static constexpr int kListsSetAside = 5;
    QList<KeptRow> leftover();

    // Keeps the rows (written only when they changed; no rows: no file).
    // Returns false when the file could not be written.
    bool keep(const QList<KeptRow>& rows);
    // The program ends normally: the file is removed and nothing more is
    // written until resume().
    void closeNormally();
    void resume();
    bool closed() const { return m_closed; }

    const QString& path() const { return m_path; }

private:
    void setAside();

    QString m_path;
    int m_lockFd = -1;
    bool m_closed = false;
    std::optional<QByteArray> m_written;  // what the file holds now; nullopt: unknown
};
