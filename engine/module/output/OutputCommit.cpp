#include "engine/module/output/OutputCommit.h"

#include "engine/module/common/FileAge.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/output/ReadBack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <random>

namespace clipvale::engine::transcode {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kTemporaryPrefix = ".clipvale-tmp-";
constexpr size_t kTokenChars = 16;
constexpr size_t kMaxHostChars = 64;
constexpr size_t kMaxPidChars = 10;
// The program's own counting never gets near this; a folder that does is
// being filled by something else.
constexpr int kMaxCounter = 100000;

// Name and extension split as the program's naming does: the extension is
// everything from the last dot of the file name ("" when it has none).
struct NameParts {
    std::string_view folder;  // with its trailing slash, "" for none
    std::string_view stem;
    std::string_view extension;
};

NameParts splitName(std::string_view path)
{
    NameParts parts;
    const size_t slash = path.rfind('/');
    parts.folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = path.substr(parts.folder.size());
    const size_t dot = name.rfind('.');
    parts.stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    parts.extension = name.substr(parts.stem.size());
    return parts;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// kTemporaryPrefix HOST "-" PID "-" TOKEN ".part", read from the right:
// the host may hold '-' itself.
bool isTemporaryBody(std::string_view body, TemporaryOwner* owner)
{
    if (body.size() < kTemporaryPrefix.size() || body.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix)
        return false;
    if (body.size() < kPartSuffix.size() || body.substr(body.size() - kPartSuffix.size()) != kPartSuffix) return false;
    std::string_view rest = body.substr(kTemporaryPrefix.size(), body.size() - kTemporaryPrefix.size() - kPartSuffix.size());
    if (rest.size() < kTokenChars + 1) return false;
    for (char c : rest.substr(rest.size() - kTokenChars))
        if (!isLowerHex(c)) return false;
    rest.remove_suffix(kTokenChars);
    if (rest.back() != '-') return false;
    rest.remove_suffix(1);
    size_t digits = 0;
    while (digits < rest.size() && rest[rest.size() - 1 - digits] >= '0' && rest[rest.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > kMaxPidChars || rest[rest.size() - digits] == '0') return false;
    const std::string_view pid = rest.substr(rest.size() - digits);
    rest.remove_suffix(digits);
    if (rest.size() < 2 || rest.back() != '-') return false;
    rest.remove_suffix(1);
    if (rest.size() > kMaxHostChars) return false;
    for (char c : rest)
        if (!isHostChar(c)) return false;
    if (owner) {
        owner->host = std::string(rest);
        owner->pid = std::stol(std::string(pid));
    }
    return true;
}

// Whether the process that made a temporary file may still be writing it.
// Only a process known to be gone counts as gone.
bool processMayLive(long pid)
{
    if (pid <= 0 || pid > INT_MAX) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file system has no such operation (as opposed to refusing this one).
bool lacksOperation(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

Placed renameNoReplace(const std::string& from, const std::string& to, int& error, bool& lacking)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Placed::Done;
    error = errno;
    if (error == EEXIST) return Placed::Taken;
    // EPERM here is a real refusal (a sticky folder), not a missing feature.
    lacking = error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
    return Placed::Failed;
}

Placed linkThenUnlink(const std::string& from, const std::string& to, int& error, bool& lacking)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        // Failing leaves a second, unlocked name of our pattern on the same
        // file: the next job's clean-up takes it away.
        ::unlink(from.c_str());
        return Placed::Done;
    }
    error = errno;
    if (error == EEXIST) return Placed::Taken;
    lacking = lacksOperation(error) || error == EMLINK;
    return Placed::Failed;
}

Placed checkThenRename(const std::string& from, const std::string& to, int& error)
{
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return Placed::Taken;
    if (errno != ENOENT) {
        error = errno;
        return Placed::Failed;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return Placed::Done;
    error = errno;
    return Placed::Failed;
}

}  // namespace

bool isTemporaryOutputName(std::string_view fileName, TemporaryOwner* owner)
{
    if (fileName.find('/') != std::string_view::npos) return false;
    if (isTemporaryBody(fileName, owner)) return true;
    // The output's extension: a dot and no further dot.
    const size_t dot = fileName.rfind('.');
    return dot != std::string_view::npos && isTemporaryBody(fileName.substr(0, dot), owner);
}

std::string temporaryHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    std::string host(name);
    if (host.size() > kMaxHostChars) host.resize(kMaxHostChars);
    for (char& c : host)
        if (!isHostChar(c)) c = '_';
    return host;
}

std::string temporaryOutputName(std::string_view outputFileName, std::string_view host, long pid,
                                 std::string_view token, size_t nameMaxBytes)
{
    const NameParts parts = splitName(outputFileName);
    std::string name(kTemporaryPrefix);
    name.append(host).append("-").append(std::to_string(pid)).append("-").append(token).append(kPartSuffix);
    name.append(parts.extension);
    if (name.size() > nameMaxBytes) return {};
    return name;
}

int removeStaleTemporaries(const std::string& folder, const std::string& protectedFile, std::optional<LeftOverAge> age)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const std::string host = temporaryHostName();
    struct stat source {};
    const bool protects = !protectedFile.empty() && ::stat(protectedFile.c_str(), &source) == 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        TemporaryOwner owner;
        if (!isTemporaryOutputName(entry->d_name, &owner)) continue;
        // One of ours whose process is gone; another host's (or one still
        // running here) only once it has been left untouched long enough.
        const bool goneHere = owner.host == host && !processMayLive(owner.pid);
        if (!goneHere && !age) continue;
        // No links followed, no FIFO waited on: only a plain file of ours.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        const bool leftOver = [&] {
            if (::fstat(fd, &held) != 0) return false;
            return goneHere || untouchedFor(modifiedNs(held), age->nowNs, age->afterNs);
        }();
        // The lock is free only when the run that made the file is gone (or
        // the file system does not carry locks between hosts); the name must
        // still be the file we locked when it goes.
        if (leftOver && S_ISREG(held.st_mode) && !(protects && sameFile(held, source)) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named) &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

std::string counterName(const std::string& outputName, const std::string& sourceName, int n)
{
    const NameParts out = splitName(outputName);
    const NameParts source = splitName(sourceName);
    std::string_view base = out.stem;
    long long first = 0;
    // "x-3" for source "x": the program's counter, to be continued.
    if (out.stem.size() > source.stem.size() + 1 && out.stem.substr(0, source.stem.size()) == source.stem &&
        out.stem[source.stem.size()] == '-') {
        std::string_view digits = out.stem.substr(source.stem.size() + 1);
        bool number = digits.size() <= 9 && digits.front() != '0';
        for (char c : digits) number = number && c >= '0' && c <= '9';
        if (number) {
            base = source.stem;
            first = std::stoll(std::string(digits));
        }
    }
    std::string name(out.folder);
    name.append(base).append("-").append(std::to_string(first + n)).append(out.extension);
    return name;
}

Placed placeWithoutReplacing(const std::string& from, const std::string& to, PlaceMethod first, int& error)
{
    error = 0;
    bool lacking = false;
    if (first == PlaceMethod::RenameNoReplace) {
        Placed placed = renameNoReplace(from, to, error, lacking);
        if (placed != Placed::Failed || !lacking) return placed;
        first = PlaceMethod::LinkThenUnlink;
    }
    if (first == PlaceMethod::LinkThenUnlink) {
        lacking = false;
        Placed placed = linkThenUnlink(from, to, error, lacking);
        if (placed != Placed::Failed || !lacking) return placed;
    }
    return checkThenRename(from, to, error);
}

bool OutputCommit::reserve(const std::string& sourceName, JobFailure& failure)
{
    m_sourceName = sourceName;
    const NameParts parts = splitName(m_outputName);
    const std::string folder(parts.folder);
    const std::string fileName = m_outputName.substr(folder.size());
    long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    // Known before a single frame is made, not after the whole conversion.
    if (fileName.size() > size_t(nameMax))
        return failure.failBecause(FailureKind::OutputNameTooLong, "The folder takes names up to " +
                                                                   std::to_string(nameMax) + " bytes",
                                   AVERROR(ENAMETOOLONG));
    std::random_device device;
    std::mt19937_64 random((uint64_t(device()) << 32) ^ device());
    const std::string host = temporaryHostName();
    const long pid = long(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char token[24];
        std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(random()));
        const std::string hidden = temporaryOutputName(fileName, host, pid, token, size_t(nameMax));
        if (hidden.empty())
            return failure.failBecause(FailureKind::OutputNameTooLong, "No temporary name fits beside " + m_outputName);
        const std::string candidate = folder + hidden;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int ret = AVERROR(errno);
            return failure.failBecause(reason::forCode(reason::Side::Output, ret, true),
                                       "Cannot create the temporary file " + candidate, ret);
        }
        // Another job's clean-up may hold the new file for an instant: it is
        // then going, so take another name. Where the file system has no
        // locks at all, no clean-up can take it either.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        // A clean-up that ran between creating and locking took the name away.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::lstat(candidate.c_str(), &named) != 0 || !sameFile(held, named)) {
            ::close(fd);
            continue;
        }
        m_temporary = candidate;
        m_lockFd = fd;
        // What dead runs left goes now. The file just made tells the
        // folder's own clock, against which another host's files are aged.
        std::optional<LeftOverAge> age;
        if (m_staleAfterMinutes > 0) age = LeftOverAge{modifiedNs(held), int64_t(m_staleAfterMinutes) * 60 * kNsPerSecond};
        removeStaleTemporaries(folder, sourceName, age);
        return true;
    }
    return failure.failBecause(FailureKind::OutputFolderNotWritable, "Cannot name a temporary file beside " + m_outputName);
}

bool OutputCommit::open(AVFormatContext* muxer, JobFailure& failure)
{
    const std::string url = "file:" + m_temporary;
    int ret;
    if ((ret = avio_open2(&muxer->pb, url.c_str(), AVIO_FLAG_WRITE, &muxer->interrupt_callback, nullptr)) < 0)
        return failure.failBecause(reason::forCode(reason::Side::Output, ret, true),
                                   "Cannot open the temporary file " + m_temporary, ret);
    return true;
}

bool OutputCommit::close(AVFormatContext* muxer, JobFailure& failure)
{
    if (!muxer->pb) return true;
    avio_flush(muxer->pb);
    int ret = muxer->pb->error;
    if (ret >= 0) ret = avio_closep(&muxer->pb);
    if (ret < 0) return failure.failBecause(reason::forCode(reason::Side::Output, ret, true), "Writing the file failed", ret);
    return true;
}

bool OutputCommit::verify(const WrittenOutput& written, JobFailure& failure)
{
    AVFormatContext* check = nullptr;
    const std::string url = "file:" + m_temporary;
    int ret;
    // Failing to open it again is the file system's doing (the folder was
    // removed meanwhile, say), not the encoders'.
    if ((ret = avformat_open_input(&check, url.c_str(), nullptr, nullptr)) < 0)
        return failure.failBecause(reason::forCode(reason::Side::Output, ret, true),
                                   "The written file cannot be read back", ret);
    ff::InputContextPtr checked(check);
    // Only containers without a header need packets read to list their streams.
    if (check->ctx_flags & AVFMTCTX_NOHEADER) {
        check->probesize = 4 << 20;
        if ((ret = avformat_find_stream_info(check, nullptr)) < 0)
            return failure.fail("The written file cannot be read back", ret);
    }
    int videoCount = 0, audioCount = 0;
    for (unsigned i = 0; i < check->nb_streams; ++i) {
        const AVStream* st = check->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) ++videoCount;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audioCount;
    }
    if ((written.video && videoCount == 0) || (written.audio && audioCount == 0))
        return failure.failBecause(FailureKind::CannotEncode, "The written file lacks a stream it should hold");
    // Only a shorter file has lost something: subtitles or chapters running
    // past the last picture may make it longer.
    if (written.expectedDurationUs > 0 && check->duration != AV_NOPTS_VALUE &&
        check->duration < written.expectedDurationUs - written.frameUs - 1000)
        return failure.failBecause(FailureKind::CannotEncode,
                                   "The written file lasts " + std::to_string(check->duration) + " us, the source " +
                                       std::to_string(written.expectedDurationUs) + " us");
    if (written.decodeFirstPackets) {
        FailureKind kind = FailureKind::Other;
        std::string why;
        if (!firstPacketsDecode(check, kind, why))
            return failure.failBecause(kind, "The written file cannot be played back. " + why);
    }
    return true;
}

bool OutputCommit::commit(JobFailure& failure)
{
    std::string target = m_outputName;
    if (!m_noReplace) {
        if (::rename(m_temporary.c_str(), target.c_str()) != 0) {
            const int ret = AVERROR(errno);
            return failure.failBecause(reason::forCode(reason::Side::Output, ret, true),
                                       "Cannot move the file onto " + target, ret);
        }
    } else {
        for (int n = 1;; ++n) {
            int error = 0;
            const Placed placed = placeWithoutReplacing(m_temporary, target, PlaceMethod::RenameNoReplace, error);
            if (placed == Placed::Done) break;
            if (placed == Placed::Failed) {
                const int ret = AVERROR(error);
                return failure.failBecause(reason::forCode(reason::Side::Output, ret, true),
                                           "Cannot move the file onto " + target, ret);
            }
            if (n > kMaxCounter)
                return failure.failBecause(FailureKind::OutputFolderNotWritable,
                                           "Every counter name is taken beside " + m_outputName);
            target = counterName(m_outputName, m_sourceName, n);
        }
    }
    m_written = target;
    m_temporary.clear();
    discard();  // lets go of the lock
    return true;
}

void OutputCommit::discard()
{
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    // Unlocked only once the name is gone: no clean-up ever sees it free.
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

}  // namespace clipvale::engine::transcode
