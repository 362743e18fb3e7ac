#include "filelist/BoundedRead.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool accepted(mode_t mode, ReadableKind kind)
{
    return S_ISREG(mode) || (kind == ReadableKind::RegularFileOrFifo && S_ISFIFO(mode));
}

QString refusal(ReadableKind kind)
{
    return kind == ReadableKind::RegularFile ? QStringLiteral("it is not a regular file")
                                             : QStringLiteral("it is neither a regular file nor a FIFO");
}

}  // namespace

QString boundText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

int openReadable(const QByteArray& path, ReadableKind kind, QString& error)
{
    // judged before opening: opening a device may already do something
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        error = errnoText(errno);
        return -1;
    }
    if (!accepted(st.st_mode, kind)) {
        error = refusal(kind);
        return -1;
    }
    // a FIFO is opened for what it is only where one is accepted: a regular
    // file swapped for a FIFO meanwhile must not block the open
    const int flags = O_RDONLY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK);
    int fd;
    do {
        fd = ::open(path.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    // and judged again on what was opened
    if (::fstat(fd, &st) != 0 || !accepted(st.st_mode, kind)) {
        ::close(fd);
        error = refusal(kind);
        return -1;
    }
    if (S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<QByteArray> readBounded(const QByteArray& path, ReadableKind kind, qint64 mostBytes, QString& error)
{
    const int fd = openReadable(path, kind, error);
    if (fd < 0) return std::nullopt;
    auto tooLarge = [&] {
        error = QStringLiteral("it is larger than %1").arg(boundText(mostBytes));
        ::close(fd);
        return std::nullopt;
    };
    // what a file says of its size refuses early; the reading below bounds the rest
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > mostBytes) return tooLarge();
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errnoText(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        if (data.size() + got > mostBytes) return tooLarge();
        data.append(buffer, got);
    }
    ::close(fd);
    return data;
}
