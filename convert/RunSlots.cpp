#include "convert/RunSlots.h"

#include <algorithm>
#include <array>

namespace convert {

namespace {

struct EncoderThreads {
    std::string_view name;
    EncoderThreading threading;
};

// The video encoders the output entries use, with what libavcodec 5.1 says of
// them (AV_CODEC_CAP_SLICE_THREADS alone: Slices; _FRAME_THREADS or
// _OTHER_THREADS: Frames).
constexpr std::array<EncoderThreads, 17> kVideoEncoders = {{
    {"libx264", EncoderThreading::Frames},
    {"libx265", EncoderThreading::Frames},
    {"libvpx-vp9", EncoderThreading::Frames},
    {"libvpx", EncoderThreading::Frames},
    {"libsvtav1", EncoderThreading::Frames},
    {"mpeg4", EncoderThreading::Slices},
    {"mpeg1video", EncoderThreading::Slices},
    {"mpeg2video", EncoderThreading::Slices},
    {"rawvideo", EncoderThreading::Frames},
    {"h263", EncoderThreading::None},
    {"h263p", EncoderThreading::Slices},
    {"flv", EncoderThreading::None},
    {"wmv1", EncoderThreading::None},
    {"wmv2", EncoderThreading::None},
    {"msmpeg4", EncoderThreading::None},
    {"rv10", EncoderThreading::None},
    {"rv20", EncoderThreading::None},
}};

}  // namespace

EncoderThreading videoEncoderThreading(std::string_view encoderName)
{
    for (const EncoderThreads& encoder : kVideoEncoders)
        if (encoder.name == encoderName) return encoder.threading;
    return EncoderThreading::Frames;
}

// Where slice threads stop paying. Side by side, two rows each keep a
// processor busy for their whole length; a row alone with slice threads
// keeps the second one busy only while a picture is being encoded (the
// threads meet after each one, and decoding, scaling, sound and muxing run
// beside a single encoding thread), which on a small picture is little of
// the time. Measured with bench/slices-bench.py (8 two-second clips per
// size through the MP4 entry's MPEG-4, --jobs 1 against --jobs 2, medians
// of 5 alternated rounds, 2 processors, on a machine shared with other
// builds, load average 18-19):
//
//   size       wall beside/alone   cpu beside/alone
//   320x240    1.13 (0.88-1.31)    0.98 (0.87-1.02)
//   640x480    0.98 (0.80-1.25)    0.99 (0.89-1.02)
//   960x540    1.02 (0.97-1.03)    0.99 (0.92-1.11)
//
// and, on a quieter machine, 300 two-second 320x240 clips: side by side
// took 11-27 % less cpu and 18-22 % less wall than one at a time. The wall
// figures of the sweep drown in the load; the cpu figures show side by side
// no dearer from 320x240 to 960x540. The line is drawn below 640x480, where
// the quieter measurement lies, and larger pictures keep running alone
// (they hold more memory, and their slices have more to share); a sweep on
// an idle machine may move it up.

bool runsAlone(const RowOutputShape& shape)
{
    if (shape.isCopy) return true;
    if (!shape.hasVideo) return false;
    switch (shape.videoThreading) {
    case EncoderThreading::None: return false;
    case EncoderThreading::Frames: return true;
    case EncoderThreading::Slices: return shape.videoPixels <= 0 || shape.videoPixels >= kSlicesPayFromPixels;
    }
    return true;
}

int autoRowLimit(int usableCpus)
{
    return std::clamp(usableCpus, 1, kMostRowsAtOnce);
}

int rowLimitFor(int filesAtOnce, int usableCpus)
{
    if (filesAtOnce <= 0) return autoRowLimit(usableCpus);
    return std::clamp(filesAtOnce, 1, kMostRowsAtOnce);
}

int64_t expectedRowBytes(const RowOutputShape& shape, int width, int height)
{
    // Measured peaks (resident set) of single rows: a sound row stays near
    // 40 MB; a picture row holds its decoder's and encoder's frame queues,
    // about 110 frames of 1.5 bytes a pixel beside the same 40 MB.
    constexpr int64_t kSoundRowBytes = 40LL << 20;
    if (!shape.hasVideo) return kSoundRowBytes;
    const int64_t pixels = int64_t(std::max(width, 320)) * int64_t(std::max(height, 240));
    return kSoundRowBytes + pixels * 3 / 2 * 110;
}

// When a row is split. A row alone keeps every processor busy only if its
// work spreads over threads. Measured with the ffmpeg program (10 s of
// 1920x1080 30 fps H.264 with light grain, no sound, two decoder threads,
// output to null): each thread's cpu time read from /proc at its end, the
// total over the busiest thread's. That quotient bounds the processors a
// row alone can keep busy, whatever else runs on the machine (which was
// shared, load average 5 on 2 processors, so wall times said nothing):
//
//   encoder (size)               threading  total   busiest  total/busiest
//   wmv2 6000k                   none       3.84 s  2.13 s   1.80
//   flv 6000k                    none       3.02 s  1.45 s   2.08
//   h263 704x576 2000k           none       2.74 s  0.83 s   3.30
//   rv20 1280x720 2000k          none       3.99 s  1.46 s   2.73
//   mpeg4 6000k                  slices     3.50 s  0.88 s   3.98
//   mpeg2video 6000k             slices     3.60 s  1.00 s   3.60
//   libx264 crf 23, 2 threads    frames    19.83 s  7.62 s   2.60
//   libvpx-vp9 crf 50, 2 threads frames    31.40 s 15.81 s   1.99
//
// The busiest thread of an encoder without threads is the encoder itself:
// however many processors there are, a row gets at most that many busy,
// where most of the total is the source's decoding (a smaller source, or
// a cheaper codec than 1080p H.264, leaves it nearer 1). Encoders that
// thread by slices meet after every picture and do not scale on either.
// Encoders with threads of their own fill two processors and scale further
// (x264 to about 16 threads); they are split only from kSplitFramesFromCpus
// up. A row is split only when no other row waits to run beside it (rows
// side by side fill the processors at no cost) and its picture is 640x480
// or more.
namespace {
constexpr int kSplitFramesFromCpus = 16;
}  // namespace

int splitPiecesFor(const SplitQuestion& q)
{
    if (q.choice == SplitChoice::Never || !q.shape.hasVideo || q.shape.isCopy) return 0;
    const int pieces = std::clamp(q.usableCpus, 2, kMostRowsAtOnce);
    if (q.choice == SplitChoice::Always) return pieces;
    if (q.filesAtOnce != 0 || q.otherRowWaiting || q.usableCpus < 2 || q.durationUs <= kSplitFromUs) return 0;
    // A small picture encodes at hundreds of frames a second: the split
    // pass and the join would take a share of that, for little.
    if (q.shape.videoPixels < kSlicesPayFromPixels) return 0;
    switch (q.shape.videoThreading) {
    case EncoderThreading::None:
    case EncoderThreading::Slices: return pieces;
    case EncoderThreading::Frames: return q.usableCpus >= kSplitFramesFromCpus ? pieces : 0;
    }
    return 0;
}

bool mayStartRow(const StartQuestion& q)
{
    // the first row always starts: waiting would wait for nothing
    if (q.rowsConverting == 0) return true;
    if (q.rowsConverting >= rowLimitFor(q.filesAtOnce, q.usableCpus)) return false;
    // a number the user chose is taken as it stands
    if (q.filesAtOnce > 0) return true;
    if (q.aloneRowConverting || runsAlone(q.shape)) return false;
    // at least half of what is free stays free for the row
    if (q.availableBytes >= 0 && q.rowBytes > q.availableBytes / 2) return false;
    return true;
}

}  // namespace convert
