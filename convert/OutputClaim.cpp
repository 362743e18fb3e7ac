/*
 * Makes a run's hold on an output name visible as a file, and decides when such a file no longer
 * counts. claim() creates the file exclusively; if one exists, its text is parsed and its lock and
 * age are gathered into a ClaimSight, on which claimStillHeld() rules. A stale claim is renamed
 * aside, checked again and deleted before the next round tries to create a new one. Held claims
 * stay open in m_held, so the timer can touch them and release() can recognise them. sweepFolder()
 * judges leftovers from the same kind of sight, with its own age limit.
 */
#include "convert/OutputClaim.h"

#include "engine/module/common/FileAge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace convert {

namespace {

using clipvale::engine::modifiedNs;

constexpr char kClaimPrefix[] = ".clipvale-claim-";
constexpr char kClockPrefix[] = ".clipvale-clock-";
// a claim file holds one short line; anything larger is no claim of ours
constexpr qsizetype kMostClaimBytes = 4096;

QString thisHost()
{
    char name[256] = {};
    // One byte is held back from the zeroed buffer, so even a cut name ends in a null.
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return QStringLiteral("localhost");
    return QString::fromLocal8Bit(name);
}

// The host as a file name may carry it.
QByteArray hostForName(const QString& host)
{
    // Works on bytes, not characters: "büro pc" becomes "b__ro_pc", as ü takes two bytes in UTF-8.
    // A character split by the cut at 64 bytes does no harm, since its remains become underscores
    // too.
    QByteArray safe = host.toUtf8().left(64);
    for (char& c : safe)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            c = '_';
    return safe;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Signal 0 delivers nothing and only tests for the process. Only ESRCH counts as gone; EPERM means
// it exists under another user. The range check matters because kill() takes 0 and negative
// numbers as process groups, and a larger number would not fit pid_t.
bool processGone(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray readSmall(int fd)
{
    // Starts as a zero-filled buffer one byte over the limit and is cut to what was really read.
    // Short reads go on at the new offset.
    QByteArray text(kMostClaimBytes + 1, '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, size_t(text.size() - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    text.truncate(got);
    return text;
}

// Now on the folder's own clock: the time stamp of a file made there this
// instant. The file stays (at `clockPath`) until the caller removes it.
std::optional<int64_t> fileSystemNowNs(const QByteArray& folder, QByteArray& clockPath)
{
    const QByteArray stem = folder + '/' + kClockPrefix + hostForName(thisHost()) + '-' +
                            QByteArray::number(qint64(::getpid())) + '-';
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The token is padded to 16 digits, so 0xab ends in "00000000000000ab". If the name is
        // taken, the next attempt draws another.
        clockPath = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
        const int fd = ::open(clockPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (known) return modifiedNs(st);
        ::unlink(clockPath.constData());
        return std::nullopt;
    }
    return std::nullopt;
}

// What is seen of a claim file open at `fd`; takes its lock when it is free.
ClaimSight lookAt(int fd, const struct stat& st, const std::optional<ClaimHolder>& holder, int64_t nowNs)
{
    // The process test is made only for a matching host name, since a pid says nothing about
    // another machine. A lock obtained here stays with `fd` until the caller closes it.
    ClaimSight sight;
    sight.sameHost = holder && holder->host == thisHost();
    sight.holderGone = sight.sameHost && processGone(holder->pid);
    sight.lockFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    sight.ageNs = nowNs - modifiedNs(st);
    return sight;
}

// Puts a claim moved aside by mistake back under its name, unless a newer
// one is there by now.
void putBack(const QByteArray& aside, const QByteArray& claimPath)
{
    if (::link(aside.constData(), claimPath.constData()) != 0 && errno != EEXIST)
        ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, claimPath.constData(), RENAME_NOREPLACE);
    ::unlink(aside.constData());
}

}  // namespace

// The prefix is 16 bytes. With a limit of 255, a 239-byte output name still fits; one of 240 bytes
// becomes the prefix and 40 hex digits, 56 bytes in all. The result depends only on the name and
// limit, so runs that agree on both meet at the same file.
QByteArray claimFileName(const QByteArray& outputFileName, qsizetype nameMaxBytes)
{
    const QByteArray name = kClaimPrefix + outputFileName;
    if (name.size() <= nameMaxBytes) return name;
    return kClaimPrefix + QCryptographicHash::hash(outputFileName, QCryptographicHash::Sha1).toHex();
}

bool isClaimFileName(const QByteArray& fileName)
{
    return fileName.size() > qsizetype(sizeof kClaimPrefix - 1) && fileName.startsWith(kClaimPrefix);
}

bool isClockFileName(const QByteArray& fileName)
{
    return fileName.size() > qsizetype(sizeof kClockPrefix - 1) && fileName.startsWith(kClockPrefix);
}

QByteArray claimFileText(const ClaimHolder& holder)
{
    const QJsonObject object{{"host", holder.host}, {"pid", holder.pid}, {"started", holder.started}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ClaimHolder> parseClaimFile(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value("host").isString() || !object.value("pid").isDouble()) return std::nullopt;
    // A pid that is no whole number becomes 0, which processGone() never reports as gone, so such
    // a claim can only end by age. A missing "started" is just an empty text.
    return ClaimHolder{object.value("host").toString(), object.value("pid").toInteger(),
                       object.value("started").toString()};
}

bool claimStillHeld(const ClaimSight& sight, int64_t staleAfterNs)
{
    // All three signs are needed to skip the age test. A pid reused by another process, or a lock
    // still held, leaves the decision to age: untouched for 120 s the claim holds, for 400 s it is
    // past the default 300 s.
    if (sight.sameHost && sight.holderGone && sight.lockFree) return false;
    return !clipvale::engine::untouchedFor(0, sight.ageNs, staleAfterNs);
}

bool claimLeftOver(const ClaimSight& sight, int64_t leftOverAfterNs)
{
    if (sight.sameHost && sight.holderGone && sight.lockFree) return true;
    return clipvale::engine::untouchedFor(0, sight.ageNs, leftOverAfterNs);
}

QString claimedElsewhereReason(const std::optional<ClaimHolder>& holder)
{
    QString reason = QStringLiteral("Another run is converting this file");
    if (holder)
        reason += QStringLiteral(" (host %1, process %2, since %3)").arg(holder->host).arg(holder->pid).arg(holder->started);
    return reason;
}

OutputClaims::OutputClaims(QObject* parent) : QObject(parent)
{
    // Only prepared here: claim() starts the timer with the first claim and release() stops it
    // with the last. At 30 s against a 300 s limit, a few missed touches do not make a claim
    // stale.
    m_touch.setInterval(kClaimTouchIntervalMs);
    connect(&m_touch, &QTimer::timeout, this, &OutputClaims::touchAll);
}

OutputClaims::~OutputClaims()
{
    releaseAll();
}

OutputClaims::Result OutputClaims::claim(int row, const QByteArray& outputPath)
{
    // Keeps a row to one claim; otherwise the assignment to m_held below would drop an open
    // descriptor. The old claim is gone even if the new one fails.
    release(row);
    const QByteArray folder = folderOf(outputPath);
    long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    const QByteArray claimPath =
        folder + '/' + claimFileName(outputPath.mid(outputPath.lastIndexOf('/') + 1), qsizetype(nameMax));
    // a claim taken over or let go meanwhile sends us round again
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_EXCL makes creation the deciding step: of several runs arriving together, one gets the
        // file and the others see EEXIST.
        const int fd = ::open(claimPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // the lock tells a run on this host that the claim's maker lives
            ::flock(fd, LOCK_EX | LOCK_NB);
            const QByteArray text = claimFileText({thisHost(), qint64(::getpid()),
                                                   QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
            // A failed write is tolerated: an empty file still counts as a claim, judged by age
            // alone.
            [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
            m_held[row] = {claimPath, fd};
            if (!m_touch.isActive()) m_touch.start();
            return {Answer::Claimed, {}};
        }
        if (errno != EEXIST) return {};
        // O_NONBLOCK keeps a FIFO of this name from hanging the open, and O_NOFOLLOW makes a
        // symbolic link fail, ending as NotClaimed.
        const int other = ::open(claimPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (other < 0) {
            if (errno == ENOENT) continue;
            return {};
        }
        struct stat seen {};
        const QByteArray text = ::fstat(other, &seen) == 0 && S_ISREG(seen.st_mode) ? readSmall(other) : QByteArray();
        const std::optional<ClaimHolder> holder = parseClaimFile(text);
        // A file of that name that is not a claim (only a claim cut short
        // is empty) is someone's own: never moved, never read as one.
        if (!S_ISREG(seen.st_mode) || (!holder && !text.isEmpty())) {
            ::close(other);
            return {};
        }
        QByteArray clockPath;
        const std::optional<int64_t> nowNs = fileSystemNowNs(folder, clockPath);
        if (!nowNs) {
            ::close(other);
            return {};
        }
        if (claimStillHeld(lookAt(other, seen, holder, *nowNs))) {
            ::unlink(clockPath.constData());
            ::close(other);
            return {Answer::HeldElsewhere, claimedElsewhereReason(holder)};
        }
        // Taking over: the claim is moved aside onto the clock file's name,
        // in one step no other run can split; what was moved must still be
        // the file judged, untouched since.
        if (::rename(claimPath.constData(), clockPath.constData()) != 0) {
            ::unlink(clockPath.constData());
            ::close(other);
            continue;
        }
        struct stat moved {};
        // Touching changes the time but not the inode, so both are compared: an owner that woke up
        // after the judgement keeps its claim.
        const bool judged = ::lstat(clockPath.constData(), &moved) == 0 && sameFile(moved, seen) &&
                            modifiedNs(moved) == modifiedNs(seen);
        ::close(other);
        if (judged) {
            ::unlink(clockPath.constData());
            // The name is free but not yet ours; the next round must still win the exclusive
            // create.
            continue;
        }
        // another run took the stale claim over first and made its own
        putBack(clockPath, claimPath);
        // The holder read earlier may belong to the replaced claim, so the reason names nobody.
        return {Answer::HeldElsewhere, claimedElsewhereReason(std::nullopt)};
    }
    return {};
}

void OutputClaims::release(int row)
{
    const auto found = m_held.find(row);
    if (found == m_held.end()) return;
    const Held& held = found->second;
    // The open descriptor leads to our own file wherever it was moved, while the path leads to
    // whatever bears the name now.
    struct stat mine {}, named {};
    // a claim taken over meanwhile is the other run's now
    if (::fstat(held.fd, &mine) == 0 && ::lstat(held.path.constData(), &named) == 0 && sameFile(mine, named))
        ::unlink(held.path.constData());
    ::close(held.fd);
    // `held` refers into this entry, so erasing comes after its last use.
    m_held.erase(found);
    if (m_held.empty()) m_touch.stop();
}

void OutputClaims::releaseAll()
{
    while (!m_held.empty()) release(m_held.begin()->first);
}

// Touches go through the descriptor, so they also reach a claim just renamed aside, which claim()
// then notices by its changed time.
void OutputClaims::touchAll()
{
    // UTIME_NOW: on a network file system the server's clock sets the time
    for (const auto& [row, held] : m_held) ::futimens(held.fd, nullptr);
}

void OutputClaims::sweepFolder(const QByteArray& folder, int64_t leftOverAfterNs)
{
    // The folder is marked before it is opened, so one that cannot be read is not tried again
    // either.
    if (!m_swept.insert(folder).second) return;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    QByteArray clockPath;
    const std::optional<int64_t> nowNs = fileSystemNowNs(folder, clockPath);
    // This descriptor belongs to `dir` and is closed by closedir().
    const int dirFd = ::dirfd(dir);
    while (nowNs) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const QByteArray name(entry->d_name);
        const bool isClaim = isClaimFileName(name);
        if (!isClaim && !isClockFileName(name)) continue;
        if (folder + '/' + name == clockPath) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        std::optional<ClaimHolder> holder;
        // For a clock file no text is read and `holder` stays empty, so its age alone decides.
        bool ours = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
        if (ours && isClaim) {
            const QByteArray text = readSmall(fd);
            holder = parseClaimFile(text);
            ours = holder || text.isEmpty();
        }
        if (ours && claimLeftOver(lookAt(fd, held, holder, *nowNs), leftOverAfterNs) &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    if (nowNs) ::unlink(clockPath.constData());
    ::closedir(dir);
}

}  // namespace convert
