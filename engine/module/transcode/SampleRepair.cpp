/*
 * Clears NaN and infinite values out of one decoded float or double frame in two passes: the first
 * only counts them, the second writes zeros and runs only when the count is above zero and the
 * frame could be made writable. Both passes take the same plane count and values per plane, so
 * they visit the same samples.
 */
#include "engine/module/transcode/SampleRepair.h"

#include <cmath>

namespace clipvale::engine {
namespace {

template <typename Sample>
int64_t countNonFinite(const AVFrame* frame, int planes, int64_t perPlane)
{
    int64_t found = 0;
    for (int p = 0; p < planes; ++p) {
        const Sample* samples = reinterpret_cast<const Sample*>(frame->extended_data[p]);
        for (int64_t i = 0; i < perPlane; ++i) found += !std::isfinite(samples[i]);
    }
    return found;
}

template <typename Sample>
void silence(AVFrame* frame, int planes, int64_t perPlane)
{
    for (int p = 0; p < planes; ++p) {
        Sample* samples = reinterpret_cast<Sample*>(frame->extended_data[p]);
        for (int64_t i = 0; i < perPlane; ++i)
            if (!std::isfinite(samples[i])) samples[i] = 0;
    }
}

}  // namespace

int64_t silenceNonFiniteSamples(AVFrame* frame)
{
    const auto format = AVSampleFormat(frame->format);
    const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
    const bool isDouble = format == AV_SAMPLE_FMT_DBL || format == AV_SAMPLE_FMT_DBLP;
    if ((!isFloat && !isDouble) || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) return 0;
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? frame->ch_layout.nb_channels : 1;
    // Packed sound interleaves its channels in one plane: 1024 stereo samples are 1 plane of 2048
    // values, planar ones 2 planes of 1024.
    const int64_t perPlane = int64_t(frame->nb_samples) * (planar ? 1 : frame->ch_layout.nb_channels);
    // counted first: the common case writes nothing and copies nothing
    const int64_t found = isFloat ? countNonFinite<float>(frame, planes, perPlane)
                                  : countNonFinite<double>(frame, planes, perPlane);
    if (found == 0) return 0;
    // This may move the samples to a new buffer, so silence takes the plane pointers from the
    // frame after it.
    if (av_frame_make_writable(frame) < 0) return -1;
    if (isFloat) silence<float>(frame, planes, perPlane);
    else silence<double>(frame, planes, perPlane);
    return found;
}

}  // namespace clipvale::engine
