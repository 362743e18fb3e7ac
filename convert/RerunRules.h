// Runs over a whole library that may be run again: what a second run over
// the same rows leaves alone, where a row from an added folder is written,
// and the date its output keeps. Plain functions over paths as the file
// system's bytes, shared by the window and the batch mode. GUI thread only
// where a function touches the file system (it may block briefly on it).
#pragma once

#include "engine/EngineTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class TFFDecoder;

namespace convert {

// What happens when a row's output name is already taken by a file.
enum class IfExists {
    Rename,     // the next free counter name ("x-1.mp4")
    Skip,       // a complete earlier output counts as the row's; else Rename
    Overwrite,  // the file is replaced
};
std::optional<IfExists> ifExistsFromText(const QString& text);

// The names rows get in list order as if their output folders were empty:
// each row takes the source's name with `extension` in its own folder
// (`rowFolders[i]`), or the first counter name an earlier row has not taken.
// This is the name a finished earlier run gave the row.
QList<QByteArray> namesAsIfEmpty(const QList<QByteArray>& sourcePaths, const QList<QByteArray>& rowFolders,
                                 const QByteArray& extension);

// What opening a media file shows. Durations in microseconds.
struct MediaFacts {
    bool opened = false;
    bool hasVideo = false;
    bool hasAudio = false;
    int64_t durationUs = kNoTimeValue;
};
// Opens `path` with the probing engine (already bound to its libraries).
MediaFacts readMediaFacts(TFFDecoder& decoder, const QByteArray& path);

// The streams a job with `options` makes of `source`.
struct ExpectedStreams {
    bool video = false;
    bool audio = false;
};
ExpectedStreams streamsTheJobMakes(const TOutputOptions& options, const MediaFacts& source);

// An existing output is complete when it opens, holds the streams the job
// would make and lasts within one second of the source (a source of unknown
// length: opening and holding the streams suffice). A truncated output from
// an interrupted run fails the duration test.
inline constexpr int64_t kCompleteDurationSlackUs = 1000000;
bool isCompleteOutput(const MediaFacts& existing, const ExpectedStreams& expected, int64_t sourceDurationUs);
// The other half of the test, which reads the file's end: the byte ranges
// its index names lie within the file, and the last packets of every stream
// the job makes are there, decode, and end where the file says (or, where
// the container records no length, within the slack of the source's).
bool isWholeToItsEnd(TFFDecoder& decoder, const QByteArray& path, const ExpectedStreams& expected,
                     int64_t sourceDurationUs);

// `path` without "." components, empty components and "x/.." pairs, as text
// alone: nothing is resolved on the file system.
QByteArray cleanedPath(const QByteArray& path);

// The sub-folder of `sourcePath` below `baseFolder` ("Artist/Album" for
// BASE/Artist/Album/track.flac, empty for BASE/track.flac); nothing when
// the source does not lie below the base. Both are absolute paths.
std::optional<QByteArray> relativeSubFolder(const QByteArray& sourcePath, const QByteArray& baseFolder);

// Where a row's output goes: `relative` below `outputFolder`, created as
// needed. A link on the way is followed only while it stays inside the
// output folder. `error` is the row's plain reason when this fails.
struct SubFolder {
    QByteArray path;
    QString error;
    clipvale::engine::FailureKind failure = clipvale::engine::FailureKind::None;  // the error's kind
};
SubFolder makeOutputSubFolder(const QByteArray& outputFolder, const QByteArray& relative);

// Gives `output` the modification time of `source` (to the nanosecond).
bool copyModificationTime(const QByteArray& source, const QByteArray& output);

}  // namespace convert
