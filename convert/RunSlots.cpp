#include "convert/RunSlots.h"

#include <algorithm>
#include <array>

namespace convert {

namespace {

struct EncoderThreads {
    std::string_view name;
    bool threaded;
};

// The video encoders the output entries use, with what libavcodec 5.1 says of
// them (AV_CODEC_CAP_FRAME_THREADS, _SLICE_THREADS or _OTHER_THREADS).
constexpr std::array<EncoderThreads, 15> kVideoEncoders = {{
    {"libx264", true},
    {"libx265", true},
    {"libvpx-vp9", true},
    {"libvpx", true},
    {"libsvtav1", true},
    {"mpeg4", true},
    {"mpeg1video", true},
    {"mpeg2video", true},
    {"rawvideo", true},
    {"h263", false},
    {"h263p", true},
    {"flv", false},
    {"wmv1", false},
    {"wmv2", false},
    {"msmpeg4", false},
}};

}  // namespace

bool videoEncoderThreaded(std::string_view encoderName)
{
    for (const EncoderThreads& encoder : kVideoEncoders)
        if (encoder.name == encoderName) return encoder.threaded;
    return true;
}

bool runsAlone(const RowOutputShape& shape)
{
    if (shape.isCopy) return true;
    return shape.hasVideo && shape.videoEncoderThreaded;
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
