/*
 * Two halves share no state here: judging whether an earlier output can stand for a row, and
 * preparing the folder a new output goes into. For the first, readMediaFacts opens a file,
 * streamsTheJobMakes derives the expected streams from the source's facts, and isCompleteOutput
 * holds an existing file's facts against them. For the second, relativeSubFolder compares paths as
 * text, then makeOutputSubFolder walks and creates the folders on disk. Failures come back as
 * values: an empty optional, false, or a filled error.
 */
#include "convert/RerunRules.h"

#include "convert/RunSafety.h"
#include "engine/FFComponents.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace convert {

// The match is exact and case-sensitive: "Skip" or an empty text gives nothing, and the caller
// decides what that means.
std::optional<IfExists> ifExistsFromText(const QString& text)
{
    if (text == QLatin1String("rename")) return IfExists::Rename;
    if (text == QLatin1String("skip")) return IfExists::Skip;
    if (text == QLatin1String("overwrite")) return IfExists::Overwrite;
    return std::nullopt;
}

QList<QByteArray> namesAsIfEmpty(const QList<QByteArray>& sourcePaths, const QList<QByteArray>& rowFolders,
                                 const QByteArray& extension)
{
    // Only this set says what is taken; the disk is not asked. Two sources named x.flac and x.wav
    // with one output folder and ".mp3" get x.mp3 and x-1.mp3, so the order of the rows matters.
    std::set<QByteArray> taken;
    QList<QByteArray> names;
    names.reserve(sourcePaths.size());
    for (qsizetype row = 0; row < sourcePaths.size(); ++row) {
        // value() gives an empty folder when rowFolders is shorter than sourcePaths, where
        // operator[] would read out of range.
        const QByteArray name = chooseOutputPath(sourcePaths[row], rowFolders.value(row), extension, false,
                                                 [&taken](const QByteArray& path) {
                                                     return taken.count(path) ? NameState::Protected : NameState::Free;
                                                 });
        taken.insert(name);
        names << name;
    }
    return names;
}

MediaFacts readMediaFacts(TFFDecoder& decoder, const QByteArray& path)
{
    MediaFacts facts;
    if (!decoder.LoadFile(path, QString())) return facts;
    facts.opened = true;
    facts.hasVideo = decoder.FirstVideoStreamIndex() != -1;
    facts.hasAudio = decoder.FirstAudioStreamIndex() != -1;
    TFileStreamInfo file;
    // Without stream info the file still counts as opened and its duration stays kNoTimeValue.
    if (decoder.GetFileStreamInfo(file)) facts.durationUs = file.Duration;
    return facts;
}

ExpectedStreams streamsTheJobMakes(const TOutputOptions& options, const MediaFacts& source)
{
    // A stream the source lacks is not expected, so a sound-only source does not make its output
    // fail for having no picture.
    return {!options.DisableVideo && source.hasVideo, !options.DisableAudio && source.hasAudio};
}

bool isCompleteOutput(const MediaFacts& existing, const ExpectedStreams& expected, int64_t sourceDurationUs)
{
    if (!existing.opened) return false;
    if (expected.video && !existing.hasVideo) return false;
    if (expected.audio && !existing.hasAudio) return false;
    // Both duration checks come before the subtraction, so kNoTimeValue never enters it. An
    // unknown source length passes, an unknown output length does not.
    if (sourceDurationUs == kNoTimeValue || sourceDurationUs <= 0) return true;
    if (existing.durationUs == kNoTimeValue || existing.durationUs < 0) return false;
    const int64_t difference = existing.durationUs - sourceDurationUs;
    // The slack is inclusive and applies both ways: for a source of 60 s, outputs from 59 s to 61
    // s pass and one of 58.5 s fails.
    return difference <= kCompleteDurationSlackUs && difference >= -kCompleteDurationSlackUs;
}

bool isWholeToItsEnd(TFFDecoder& decoder, const QByteArray& path, const ExpectedStreams& expected,
                     int64_t sourceDurationUs)
{
    return decoder.ReadsToItsEnd(path, expected.video, expected.audio, sourceDurationUs);
}

// "/a/./b//../c/" becomes "/a/c". A ".." with nothing before it is dropped, so "../../x" becomes
// "x"; makeOutputSubFolder relies on this to keep the relative path from climbing out.
QByteArray cleanedPath(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << part;
    }
    const QByteArray joined = parts.join('/');
    return path.startsWith('/') ? '/' + joined : joined;
}

std::optional<QByteArray> relativeSubFolder(const QByteArray& sourcePath, const QByteArray& baseFolder)
{
    const QByteArray source = cleanedPath(sourcePath);
    QByteArray base = cleanedPath(baseFolder);
    // The closing slash makes the prefix end at a folder boundary: base "/music" must not match
    // "/music2/x.flac".
    if (!base.endsWith('/')) base += '/';
    if (!source.startsWith(base)) return std::nullopt;
    const QByteArray below = source.mid(base.size());
    const qsizetype slash = below.lastIndexOf('/');
    return slash < 0 ? QByteArray() : below.left(slash);
}

namespace {
QString shown(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

// Resolves every link in the path; gives nothing when a part of it does not exist.
std::optional<QByteArray> realPathOf(const QByteArray& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved)) return std::nullopt;
    return QByteArray(resolved);
}

// Compares text only, so both paths must already be resolved. For root "/out", "/out/a" is inside
// and "/output" is not.
bool isInside(const QByteArray& path, const QByteArray& root)
{
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}
}  // namespace

// Goes down one component at a time, so each is checked before anything is created below it. On
// failure `path` stays empty, and folders made for earlier components remain.
SubFolder makeOutputSubFolder(const QByteArray& outputFolder, const QByteArray& relative)
{
    SubFolder result;
    const QByteArray cleanRelative = cleanedPath(relative);
    if (cleanRelative.isEmpty()) {
        result.path = outputFolder;
        return result;
    }
    // Link targets are compared with this resolved root, which keeps the test right when the
    // output folder is itself reached through a link.
    const auto root = realPathOf(outputFolder);
    if (!root) {
        result.failure = clipvale::engine::FailureKind::OutputFolderMissing;
        result.error = QString::fromLatin1(clipvale::engine::failureText(result.failure));
        return result;
    }
    QByteArray current = outputFolder;
    for (const QByteArray& part : cleanRelative.split('/')) {
        current += '/' + part;
        struct stat st {};
        // lstat looks at the link itself; stat would report the target folder and the link check
        // below would never apply.
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT) {
                result.failure = clipvale::engine::FailureKind::Other;
                result.error = QStringLiteral("Cannot reach the output sub-folder \"%1\": %2")
                                   .arg(shown(current), QString::fromLocal8Bit(std::strerror(errno)));
                return result;
            }
            // another run may create it at the same moment
            if (::mkdir(current.constData(), 0777) != 0 && errno != EEXIST) {
                result.failure = clipvale::engine::FailureKind::Other;
                result.error = QStringLiteral("Cannot create the output sub-folder \"%1\": %2")
                                   .arg(shown(current), QString::fromLocal8Bit(std::strerror(errno)));
                return result;
            }
            // Asks again because another run may have made the entry: whatever stands there now, a
            // link included, goes through the same checks.
            if (::lstat(current.constData(), &st) != 0) {
                result.failure = clipvale::engine::FailureKind::Other;
                result.error = QStringLiteral("Cannot create the output sub-folder \"%1\"").arg(shown(current));
                return result;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            // A link whose target does not exist has no real path and is refused as well.
            const auto target = realPathOf(current);
            if (!target || !isInside(*target, *root)) {
                result.failure = clipvale::engine::FailureKind::Other;
                result.error = QStringLiteral("The output sub-folder \"%1\" is a link that leads out of the output folder")
                                   .arg(shown(current));
                return result;
            }
            // From here the target's type counts. Mode 0 is no folder, so a failed stat ends in
            // the error below.
            if (::stat(current.constData(), &st) != 0) st.st_mode = 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            result.failure = clipvale::engine::FailureKind::Other;
            result.error = QStringLiteral("The output sub-folder \"%1\" is not a folder").arg(shown(current));
            return result;
        }
    }
    result.path = current;
    return result;
}

bool copyModificationTime(const QByteArray& source, const QByteArray& output)
{
    struct stat st {};
    if (::stat(source.constData(), &st) != 0) return false;
    // The first entry is the access time, which UTIME_OMIT leaves as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return ::utimensat(AT_FDCWD, output.constData(), times, 0) == 0;
}

}  // namespace convert
