// The part of a source a row converts: an optional start and an optional
// end, each a time or a picture's number, as the preview marks them or a
// job file names them ("12.5s", "300f"). Plain values and pure functions:
// the job, the job-file reader and the list's "Duration" cell all read a
// cut through them.
//
// Times count from the source's start (its first timestamp), as the
// preview shows them. Picture numbers count from 0 at the source's start,
// at its frame rate: picture n begins at n / rate.
#pragma once

#include "engine/EngineTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace convert {

struct CutPoint {
    enum class Unit { Time, Frame };
    Unit unit = Unit::Time;
    int64_t value = 0;  // Time: microseconds; Frame: the picture's number

    static CutPoint atTimeUs(int64_t us) { return {Unit::Time, us}; }
    static CutPoint atFrame(int64_t frame) { return {Unit::Frame, frame}; }
    bool operator==(const CutPoint&) const = default;
};

struct CutRange {
    std::optional<CutPoint> start;  // none: from the source's start
    std::optional<CutPoint> end;    // none: to the source's end (the picture at the end mark is not kept)

    // Neither mark: the whole source.
    bool whole() const { return !start && !end; }
    bool operator==(const CutRange&) const = default;
};

// A point read from its text, or why it cannot be read.
struct ParsedCutPoint {
    std::optional<CutPoint> point;
    QString error;  // a plain sentence, empty when point is set
};

// Reads "12.5s" (seconds, to the microsecond), "300f" (a picture's
// number) or a clock time "01:02:03.5" / "02:03.5" (hours, minutes,
// seconds); blanks around it are ignored.
ParsedCutPoint parseCutPoint(const QString& text);
// The text parseCutPoint reads back to the same point: "12.5s", "300f".
QString cutPointText(const CutPoint& point);

// A point as a time; nothing for a picture's number when the frame rate is
// unknown (num or den not above 0).
std::optional<int64_t> cutPointUs(const CutPoint& point, const TRational& frameRate);

// A cut as times, ready for a job.
struct ResolvedCut {
    int64_t startUs = 0;
    int64_t endUs = kNoTimeValue;  // kNoTimeValue: to the source's end
};

// The cut as times, or why the source cannot give it: a picture number
// without a known frame rate, an end at or before the start, a mark past
// the source's end. `sourceDurationUs` kNoTimeValue or below 1: unknown
// (nothing is checked against it).
struct CheckedCut {
    std::optional<ResolvedCut> cut;
    QString error;  // a plain sentence, empty when cut is set
};
CheckedCut checkCut(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs);

// The engine's fields for a resolved cut (TimeStart, TimeLength).
void applyCut(const ResolvedCut& cut, TOutputOptions& options);
// How long the output of a job with `options` lasts: the cut's length, or
// what is left of the source after its start; kNoTimeValue when unknown.
int64_t outputLengthUs(const TOutputOptions& options, int64_t sourceDurationUs);

// How long a row with this cut lasts: the cut's length, or the source's
// length for the whole source; kNoTimeValue when unknown or when the cut
// cannot be resolved.
int64_t cutLengthUs(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs);

// What the row's "Duration" cell shows: the cut's length in the cell's own
// form, or the source's length for the whole source; empty when unknown or
// when the cut cannot be resolved.
QString cutDurationText(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs);

}  // namespace convert
