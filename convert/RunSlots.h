// How many rows convert at once. "Auto" decides per row, when its turn
// comes, from what its output needs: a video encoder that spreads its own
// work over threads already keeps every processor busy, so its row runs
// alone; anything else (sound only, or a video encoder without threads)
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

// What the Auto rule needs to know of one row's output.
struct RowOutputShape {
    bool hasVideo = false;              // the output gets a picture stream
    bool videoEncoderThreaded = false;  // its encoder works on several threads
    bool isCopy = false;                // streams copied, not encoded: bound by the disk
};

// Whether an FFmpeg video encoder (by name) reports frame, slice or other
// threading; unknown names count as threaded, so they never crowd the machine.
bool videoEncoderThreaded(std::string_view encoderName);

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

}  // namespace convert
