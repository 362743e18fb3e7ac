// Turning the user's choices into one engine job, without the window: the
// choices as a plain value (each list's pick by its item's key), the values
// those items carry (profiles/ListValues), and the options the engine is
// handed for one source.
#pragma once

#include "convert/CutRange.h"
#include "engine/EngineTypes.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct ListState;
enum class ListId;

namespace convert {

// What is picked in one list: the selected item's key (its text as the
// lists have always held it, whatever a translation shows) and its index
// (-1: none).
struct ListChoice {
    QString text;
    int index = -1;
};

// Every choice a job depends on, read from the window in one place.
struct JobChoices {
    QString outputEntry;   // the output list's text, e.g. "MP4 - MPEG4 Video (*.mp4)"
    QString outputFormat;  // the entry's container, e.g. "MP4"
    QString rowOutput;     // the row's "Output" cell
    // advanced view: what the job reads
    ListChoice videoCodec, videoSize, videoBitrate, videoFramerate;
    ListChoice audioCodec, audioBitrate, audioChannels, samplingRate;
    // simple view: steers the advanced lists, read by no job
    ListChoice videoQuality, audioQuality;
    ListChoice aspectRatio, letterBox;
    bool simpleView = false;
    int volumeLevel = 255;  // engine scale
    bool overwrite = false;
    QString outputFolder;
    int loudness = 0;  // stored form: 0 off, else the target's absolute value in LUFS
    QByteArray outputFolderPath;  // its bytes; empty: those of the text
    // runs that can be repeated
    bool skipConverted = false;  // a complete earlier output at the row's name counts as its own
    bool keepFolders = false;    // the output goes below the output folder as the source lies below baseFolder
    bool keepDates = false;      // the output gets the source's modification time
    QByteArray baseFolder;       // the row's; empty: a file added by itself
    // the row's own output name inside the output folder (a job file's
    // "output"); empty: the naming rule's. The container follows the entry.
    QByteArray outputName;
    // The part of the source the row converts; the whole source by default.
    CutRange cut;
};

// What probing the source found. An unprobed source is converted as it is.
struct ProbedSource {
    bool probed = false;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    TRational frameRate;              // the picture's; -1/-1 unknown (a cut at a picture number needs it)
    int64_t durationUs = kNoTimeValue;  // the file's length; kNoTimeValue unknown
};

enum class JobError {
    None,
    NoAudio,     // the probed source has no audio stream
    BadListText,  // a list text the job reads is not a number
    BadCut        // the row's cut does not fit the source (the reason says how)
};

struct JobBuild {
    std::optional<TOutputOptions> options;  // set exactly when error is None
    JobError error = JobError::None;
    QString reason;  // for the log of a failed build; shown only for BadCut, as the row's reason
    QString note;    // a setting the job leaves unused, for the row's tooltip once it is done
};

// A job that only copies streams: bound by the disk, not the cores.
bool isCopyJob(const TOutputOptions& options);

// The tooltip of a row that ended "Done": the builder's note and the
// engine's, one sentence a line; empty when neither has one.
QString doneRowNote(const QString& jobNote, const std::string& engineNote);

// The output entry and the pick of every list, as a job reads them; the
// other choices (folder, options, volume, view) are the caller's. `pick`
// answers for one list, so that the window reads its lists' current items
// without copying them.
JobChoices listChoicesOf(const QString& outputEntry, const std::function<ListChoice(ListId)>& pick);
// The same from a list model, its view included.
JobChoices listChoicesOf(const ListState& state);

// The entry writes a picture: every entry but the sound-only ones.
bool writesPicture(const JobChoices& choices);
// A source without sound converts where there is still something to write:
// its picture into an entry that writes one, or whatever a copy entry keeps.
// A sound-only entry, or a source with neither, ends "no audio".
bool canConvertWithoutSound(const JobChoices& choices, const ProbedSource& source);

// The options of one job; a failed build hands the engine nothing.
JobBuild buildJobOptions(const JobChoices& choices, const ProbedSource& source);

// Puts the values of the size, bitrate and sampling-rate items into options,
// field by field: an item that names no number a job can use ends there and
// is returned as the reason (empty when all were set). A quality choice in
// the video bitrate list becomes VideoQuality, with no bitrate. The disc
// entries, whose lists hold only "Auto", and texts that are no entry set
// nothing.
QString ExtractProfileParameters(const JobChoices& choices, TOutputOptions& options);
QString ExtractListParameters(const JobChoices& choices, TOutputOptions& options);

}  // namespace convert

// The engine options of the last job built and the volume later jobs use.
struct TJobParameters {
    TOutputOptions Options;
    int VolumeLevel = 255;
};
