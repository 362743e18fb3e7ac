// Records exchanged between the program and the media engine.
// Plain C++ (no Qt, no FFmpeg) so the program, the engine module and the
// command-line driver all share one definition.
#pragma once

#include "engine/FailureKind.h"

#include <cstdint>
#include <string>

// Marker for "no time given" (TimeStart/TimeLength) and "no duration known".
// Same value as FFmpeg's AV_NOPTS_VALUE.
inline constexpr int64_t kNoTimeValue = INT64_MIN;

enum TTargetType { ttIgnore, ttVCD, ttSVCD, ttDVD };
enum TNormType { ntAuto, ntPAL, ntNTSC };
enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };

struct TInputOptions {
    std::string FileName;
    std::string ForceFormat;
    int64_t TimeStart = kNoTimeValue;
    int ProgramID = -1;
    std::string ExtOptions;
    int Tag = 0;
    void* Data = nullptr;
};

// Every number set to -1 leaves the value to the engine (the source's value
// or the encoder's default); every empty string likewise.
struct TOutputOptions {
    std::string FileName;
    std::string ForceFormat;  // container name; empty: follow the extension
    // The container follows this name's extension instead of FileName's
    // (an output name chosen by the user need not end as its container does).
    std::string FormatFromName;

    // video
    std::string VideoCodec;        // FFmpeg encoder name
    std::string VideoTag;          // four-character code, e.g. "xvid"
    std::string FrameSize;         // "WxH"
    std::string FrameRate;         // text, e.g. "29.97"
    std::string FrameAspectRatio;  // "4:3", "16:9", ...
    std::string VideoFilters;      // libavfilter graph text, applied after scaling
    int VideoBitrate = -1;         // bit/s, applies above 0
    bool DisableVideo = false;

    // audio
    std::string AudioCodec;
    int AudioBitrate = -1;     // bit/s, applies above 0
    int AudioSampleRate = -1;  // Hz, applies above 0
    int AudioChannels = -1;    // applies above 0
    int AudioVolume = -1;      // applies from 0; gain = value / 256
    bool DisableAudio = false;

    // The cut, in microseconds: TimeStart from the source's start (its
    // first timestamp), TimeLength from TimeStart (above 0). The output
    // holds the pictures from the first at or after TimeStart to the last
    // before the end, the sound cut to the sample at both marks, subtitles
    // and chapters cut and moved with them; it starts at 0. A copied
    // picture can only start on a key frame: the whole output then starts
    // at the one at or before TimeStart, and TTerminateInfo::Note says where.
    int64_t TimeStart = kNoTimeValue;
    int64_t TimeLength = kNoTimeValue;

    // disc targets
    TTargetType TargetType = ttIgnore;
    TNormType NormType = ntAuto;
    TNormType NormDefault = ntPAL;

    // one "name=value" per line (CR LF or LF): codec or muxer options
    std::string ExtOptions;

    // Never replace a file at FileName: when the name is taken at the end,
    // the output goes to the next free counter name ("x-1.mp4", "x-2.mp4", ...)
    // and TTerminateInfo::OutputFileName says which.
    bool NoReplace = false;

    // Temporary outputs in the output folder left by runs of any host are
    // removed once nothing has touched them for this many minutes (on the
    // folder's own clock); this host's are removed as soon as their process
    // is gone. Below 1: only this host's.
    int StaleAfterMinutes = 60;

    // Constant-quality level of the video encoder: 0 "Quality: Highest",
    // 1 "Quality: High", 2 "Quality: Normal", 3 "Quality: Low", 4 "Quality:
    // Lowest". The encoder then gets no bitrate (VideoBitrate is ignored);
    // an encoder without such a mode keeps VideoBitrate. -1: off.
    int VideoQuality = -1;

    // Loudness the sound is brought to, in LUFS (e.g. -23); 0: as it is. The
    // source's sound is measured first (integrated loudness and true peak,
    // EBU R128), then one gain takes it there, with a true-peak limiter at
    // -1 dBTP only where that gain would push peaks above it. AudioVolume
    // applies after it.
    int LoudnessTarget = 0;

    // Most threads each codec of the job may use: the decoders, the filter
    // graphs and the encoders get up to this many each (libx265 as its pool
    // size). 0: FFmpeg's own choice, which counts every core of the host.
    int CodecThreads = 0;

    // Stream copy: kCopyCodec as VideoCodec or AudioCodec stores that
    // stream's packets as they are. A stream the container cannot store so
    // is encoded instead, with these encoders ("Quality: High" video, 192
    // kbit/s sound); empty: H.264 and AAC.
    std::string VideoFallbackCodec;
    std::string AudioFallbackCodec;
    // With both codecs kCopyCodec: every picture, sound and subtitle track
    // of the source, not only the first picture and the chosen sound.
    bool CopyAllTracks = false;

    // The picture encoded in pieces side by side, joined without encoding
    // it again into the same output a whole conversion makes: how many
    // pieces are encoded at once. Below 2: the picture is encoded whole.
    // A job that cuts the source (TimeStart, TimeLength), copies the
    // picture or has none is never split. The pieces run from a key frame
    // of the source to another, SplitPieceMinUs long at least and
    // SplitPieceMaxUs at most where the key frames allow, and end at scene
    // cuts where there are some; the sound is encoded once, whole, by the
    // join. Verified pieces are kept as ".clipvale-piece-KEY-..." files
    // (KEY: the source's size and time and the job's settings) until the
    // output is written, so a run that was killed resumes with the pieces
    // it lacks; Stop and a failure remove them; ones untouched for
    // StaleAfterMinutes are removed by the next split job in the folder.
    int SplitPieces = 0;
    int64_t SplitPieceMinUs = 20000000;
    int64_t SplitPieceMaxUs = 90000000;
    // Where the pieces and their plan are kept; empty: the output's folder.
    // Workers on several hosts sharing this folder agree on the pieces: the
    // first to come writes the plan, the others read it.
    std::string PiecesFolder;
    // Only the pieces whose index is PieceIndex modulo PieceCount are
    // encoded, and kept, and no output is written (PieceCount 1 or more;
    // SplitPieces then says how many run at once, at least one).
    int PieceIndex = -1;
    int PieceCount = 0;
    // Only the join: the output is written from the pieces in PiecesFolder,
    // which are removed after; the job fails with PiecesMissing while any
    // is not there yet.
    bool JoinPiecesOnly = false;
};

// The codec name that asks for the stream to be copied.
inline constexpr char kCopyCodec[] = "copy";

struct TProgressInfo {
    int TaskIndex = -1;
    int FileIndex = 0;
    int64_t FrameNumber = -1;
    int FPS = 0;
    double Quality = 0;
    double BitRate = 0;
    int64_t CurrentSize = 0;      // bytes written
    int64_t CurrentDuration = 0;  // microseconds
    int64_t TotalDuration = 0;    // microseconds
};

struct TTerminateInfo {
    int TaskIndex = -1;
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;     // one short plain sentence saying why
    // The kind of failure ExceptionMsg tells of; Other when the engine has
    // no name for it, None when the task did not fail.
    clipvale::engine::FailureKind Failure = clipvale::engine::FailureKind::None;
    std::string OutputFileName;   // the name written, when Finished
    std::string ExceptionDetail;  // the technical cause (FFmpeg's words), may be empty
    // What a finished job did other than asked, in plain sentences, one a
    // line (a copied stream that had to be encoded, a track left out).
    std::string Note;
};

// Why the engine refused a call: the kind (Other when it has no name for
// it) and the short plain sentence a user reads.
struct TFailure {
    clipvale::engine::FailureKind Kind = clipvale::engine::FailureKind::None;
    std::string Text;
};

// The failure of a named kind, with its sentence.
inline TFailure failureOf(clipvale::engine::FailureKind kind)
{
    return {kind, clipvale::engine::failureText(kind)};
}

struct TRational {
    int num = -1;
    int den = -1;
};

struct TVideoStreamInfo {
    int Width = -1;
    int Height = -1;
    TRational FrameRate;  // -1/-1 when unknown or not a video stream
};

struct TFileStreamInfo {
    int64_t Duration = kNoTimeValue;  // microseconds, kNoTimeValue: no value
};

// The preview player's picture counts for the file opened last; lateness is
// measured against the clock the pictures follow (the sound card's when
// there is one), for shown pictures only.
struct TPlayerCounters {
    int64_t PicturesShown = 0;
    int64_t PicturesDropped = 0;  // skipped for being too late
    int64_t LateMaxUs = 0;
    int64_t LateTotalUs = 0;      // mean: LateTotalUs / PicturesShown
};
