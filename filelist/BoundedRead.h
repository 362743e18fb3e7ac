// Reading a file the user or another program named, with a bound whatever
// `stat` says: a link to /dev/zero, a file that grows while it is read or a
// FIFO nobody writes to must never exhaust memory or hang the caller. What
// kinds of file a caller takes is its own choice; the rest is refused with
// a reason before anything is opened. Any thread; blocks on the file's reads
// (and, where a FIFO is accepted, until its writer comes).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The bounds the program reads with.
inline constexpr qint64 kPresetMostBytes = qint64(1) << 20;         // one preset
inline constexpr qint64 kKeptListMostBytes = qint64(256) << 20;     // the crash-recovery list
inline constexpr qint64 kListLineMostBytes = 4096;                  // one path of a --files-from list

enum class ReadableKind {
    RegularFile,        // a regular file (a link to one counts)
    RegularFileOrFifo,  // also a FIFO or pipe, waited on until its writer ends
};

// The whole file, at most `mostBytes`; nothing, with a plain reason in
// `error` ("it is not a regular file", "it is larger than 1 MiB", ...), when
// it is of a kind not accepted, cannot be read, or holds more.
std::optional<QByteArray> readBounded(const QByteArray& path, ReadableKind kind, qint64 mostBytes, QString& error);

// Opens `path` for reading when it is of an accepted kind (a FIFO waits for
// its writer); -1 with a reason otherwise. The caller closes it.
int openReadable(const QByteArray& path, ReadableKind kind, QString& error);

// "1 MiB", "256 MiB", "4096 bytes": a bound as --help and reasons give it.
QString boundText(qint64 bytes);
