// How many rows convert at once. "Auto" decides per row, when its turn
// comes, from what its output needs: a video encoder that spreads its own
// work over threads already keeps every processor busy, so its row runs
// alone; anything else (sound only, a video encoder without threads, or one
// that threads by slices on a picture too small for its slices to pay)
// runs beside other rows, up to one per usable processor. Plain rules over
// plain values.
#pragma once

#include <cstdint>
#include <string_view>

namespace convert {

// "Files converted at once:" choices; 0 is "Auto".
inline constexpr int kFilesAtOnceChoices[] = {0, 1, 2, 3, 4, 6, 8};
inline constexpr int kMostRowsAtOnce = 8;
// Threads a codec of one job may be given (--threads): far beyond any
// machine's gain, and far below what exhausts a process's threads.
inline constexpr int kMostCodecThreads = 256;

// How a video encoder spreads its work over threads, as libavcodec says:
// not at all; by slices of each picture (the threads meet after every
// picture); or by whole pictures or threads of the encoder library's own.
enum class EncoderThreading { None, Slices, Frames };

// What the Auto rule needs to know of one row's output.
struct RowOutputShape {
    bool hasVideo = false;  // the output gets a picture stream
    EncoderThreading videoThreading = EncoderThreading::None;  // of its encoder
    bool isCopy = false;     // streams copied, not encoded: bound by the disk
    int64_t videoPixels = 0;  // width x height of the encoded picture; 0: unknown
};

// How an FFmpeg video encoder (by name) threads; unknown names count as
// Frames, so they never crowd the machine.
EncoderThreading videoEncoderThreading(std::string_view encoderName);

// Pictures smaller than this many pixels keep slice threads from paying:
// a slice-threaded row on one runs beside others. Measured: see the table
// in RunSlots.cpp.
inline constexpr int64_t kSlicesPayFromPixels = 640 * 480;

// The row must convert with no other row beside it.
bool runsAlone(const RowOutputShape& shape);

// Rows at once under Auto for this many usable processors: one each, 1 to kMostRowsAtOnce.
int autoRowLimit(int usableCpus);

// What one row is expected to hold in memory while it converts.
int64_t expectedRowBytes(const RowOutputShape& shape, int width, int height);

// Whether a row may start now.
struct StartQuestion {
    int filesAtOnce = 0;           // the option: 0 Auto, else the number
    int usableCpus = 1;
    int rowsConverting = 0;
    bool aloneRowConverting = false;  // a row that runs alone converts
    RowOutputShape shape;             // of the row whose turn it is
    int64_t rowBytes = 0;             // expectedRowBytes of that row
    int64_t availableBytes = -1;      // -1: unknown
};
bool mayStartRow(const StartQuestion& question);

// The most rows the option allows at once.
int rowLimitFor(int filesAtOnce, int usableCpus);

// "Split long videos into pieces:" Auto or Never; batch mode adds Always
// (any length, for tests).
enum class SplitChoice { Auto, Never, Always };
// Rows shorter than this are never split under Auto: a split pass, the
// pieces' start-up and the join cost a few seconds whatever the length.
inline constexpr int64_t kSplitFromUs = 120'000'000;

// What decides whether a row's picture is encoded in pieces side by side.
struct SplitQuestion {
    SplitChoice choice = SplitChoice::Auto;
    int filesAtOnce = 0;               // 0: "Auto"
    int usableCpus = 1;
    bool otherRowWaiting = false;      // another checked row waits to run beside it
    RowOutputShape shape;              // of the row whose turn it is
    int64_t durationUs = 0;            // the row's length (0: unknown)
};
// How many pieces the row encodes at once; 0: the row is not split.
int splitPiecesFor(const SplitQuestion& question);

}  // namespace convert
