// Loudness normalization of a conversion's sound, in two passes:
//
//   pass 1 (measureLoudness): the source's sound alone
//     file --SourceStage--> frames --abuffer--> [to the encoder's rate and channels,
//     ebur128 peak=true] --abuffersink
//     read back: integrated loudness (LUFS) and true peak of the whole cut
//   planLoudness: one gain from the measured loudness to the target, and
//     whether the peaks need a limiter after it; when they do, the planned
//     sound is measured once or twice more and the gain raised by what the
//     limiter took (correctForLimiting)
//   pass 2 (the conversion): loudnessFilters() at the head of the sound chain
//     highpass (DC out), volume=GAIN [,aresample=4x,alimiter,aresample=back]
//   after the conversion (measureFileLoudness): the output itself, once; a
//     miss of more than 1 LU is told in a note
//
// The gain is one number for the whole file, so the music's own dynamics are
// kept; only peaks the gain would push past -1 dBTP are limited, on a
// signal oversampled four times so that the limiter sees the true peaks.
//
// Threading: measureLoudness runs entirely on the calling thread (the job's);
// its progress callback is called there. The rest are pure functions.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace clipvale::engine::transcode {

struct JobPlan;

// Below this the measurement gates everything out: silence as far as R128 goes.
inline constexpr double kSilentLufs = -70.0;
// More gain than this would mostly raise noise: the sound is left as it is.
inline constexpr double kMostGainDb = 30.0;
// True-peak ceiling of a normalized output.
inline constexpr double kPeakCeilingDbtp = -1.0;
// A DC offset counts nothing towards loudness but all towards the peaks: a
// gentle high-pass ahead of the gain takes it out, so that the limiter does
// not hold back the gain for it (and the peaks are measured after it).
inline constexpr const char* kDcBlockFilter = "highpass=f=5:poles=2";
// An output further than this from its target gets a note with what it measures.
inline constexpr double kMostMissLu = 1.0;

struct LoudnessMeasure {
    double integratedLufs = kSilentLufs;  // kSilentLufs when nothing passed the gate
    double truePeakDbtp = -200.0;         // of the source, before any gain
};

struct LoudnessPlan {
    bool apply = false;  // false: the sound goes through as it is
    double gainDb = 0;
    bool limit = false;  // the gain alone would push peaks above the ceiling
    std::string note;    // why the sound was left as it is; empty when applied
    // the last gain checked after the limiter, and what it measured
    double checkedGainDb = std::numeric_limits<double>::quiet_NaN();
    double checkedLufs = 0;
};

// The decision for a measured source and a target (LUFS, below 0).
LoudnessPlan planLoudness(const LoudnessMeasure& measure, int targetLufs);
// A limiter that holds many peaks takes loudness with them: `limited` is the
// planned sound as measured, and the gain grows by what it fell short (never
// past kMostGainDb). False when it hit the target closely enough already.
bool correctForLimiting(LoudnessPlan& plan, const LoudnessMeasure& limited, int targetLufs);

// Filter text for the head of the sound chain (ends without a comma); empty
// when the plan applies nothing. `sampleRate` is the rate of the frames it gets.
std::string loudnessFilters(const LoudnessPlan& plan, int sampleRate);

// Called with the position reached in the source's cut, in microseconds.
using MeasureProgressFn = std::function<void(int64_t positionUs)>;

// Pass 1: decodes the sound `options` would convert (its cut, the track the
// conversion takes), brings it to the rate and channels the plan's encoder
// gets, applies `applied` (nothing, or a gain to check), and measures it.
// False when stopped or the sound cannot be read (reason in `failure`).
bool measureLoudness(const std::string& inputName, const TOutputOptions& options, const JobPlan& plan,
                     const LoudnessPlan& applied, JobControl& control,
                     JobFailure& failure, const MeasureProgressFn& progress, LoudnessMeasure& out);

// The written file's own sound (its first track, as it is), measured once
// the conversion is done.
bool measureFileLoudness(const std::string& fileName, JobControl& control, JobFailure& failure, LoudnessMeasure& out);
// The note for an output that missed its target by more than kMostMissLu; empty otherwise.
// `volumeDb`: the volume set after the gain, which moves the output on purpose.
std::string missedTargetNote(const LoudnessMeasure& output, int targetLufs, double volumeDb = 0);

}  // namespace clipvale::engine::transcode
