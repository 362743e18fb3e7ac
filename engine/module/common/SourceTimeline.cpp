/*
 * Rewrites packet timestamps in place so that they run on across a clock jump. The constructor
 * sets up one clock per stream; place() then compares video and audio packets with where their
 * stream was heading and folds a jump into one offset shared by the streams. Packets must come in
 * reading order, since one packet's time and length set what is expected of the next.
 */
#include "engine/module/common/SourceTimeline.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace clipvale::engine {

namespace {
// The ffmpeg program's thresholds for containers whose clock may jump.
constexpr int64_t kJumpUs = 10 * int64_t(AV_TIME_BASE);
constexpr int64_t kStepBackUs = AV_TIME_BASE / 10;
}  // namespace

// With a null input m_mayJump is false, so place() returns before it touches m_input.
SourceTimeline::SourceTimeline(const AVFormatContext* input)
    : m_input(input),
      m_mayJump(input && input->iformat && (input->iformat->flags & AVFMT_TS_DISCONT)),
      m_clocks(input ? input->nb_streams : 0)
{
}

int64_t SourceTimeline::packetDurationUs(const AVStream* stream, const AVPacket* packet) const
{
    if (packet->duration > 0) return av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
    const AVCodecParameters* par = stream->codecpar;
    // 1024 samples at 48000 Hz give 21333 us.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
        return av_rescale(par->frame_size, AV_TIME_BASE, par->sample_rate);
    const AVRational rate = stream->avg_frame_rate;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0)
        return av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
    // With no length known, the next packet is expected at this one's own time.
    return 0;
}

void SourceTimeline::place(AVPacket* packet)
{
    if (!m_mayJump || packet->stream_index < 0 || size_t(packet->stream_index) >= m_clocks.size()) return;
    const AVStream* stream = m_input->streams[packet->stream_index];
    const AVRational timeBase = stream->time_base;
    StreamClock& clock = m_clocks[size_t(packet->stream_index)];
    // Only the steady streams judge the clock: subtitles and data come when
    // they come, and a line a minute after the last is no jump.
    const AVMediaType type = stream->codecpar->codec_type;
    const bool steady = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    if (steady && packet->dts != AV_NOPTS_VALUE) {
        // The offset goes in first, so packets after a mended jump are measured on the mended
        // timeline and do not count as jumping again.
        const int64_t dtsUs = av_rescale_q(packet->dts, timeBase, AV_TIME_BASE_Q) + m_offsetUs;
        if (clock.nextDtsUs != AV_NOPTS_VALUE) {
            const int64_t jumpUs = dtsUs - clock.nextDtsUs;
            if (jumpUs < -kJumpUs || jumpUs > kJumpUs || dtsUs + kStepBackUs < clock.lastDtsUs) {
                // Heading for 60 s, a packet at 5 s jumps by -55 s: the offset grows by 55 s and
                // the packet lands on 60 s.
                m_offsetUs -= jumpUs;
                if (m_jumps++ == 0)
                    av_log(nullptr, AV_LOG_INFO, "The source's clock jumps by %.3f s in stream %d; it runs on from %.3f s\n",
                           jumpUs / 1e6, packet->stream_index, clock.nextDtsUs / 1e6);
            }
        }
    }
    if (m_offsetUs != 0) {
        const int64_t shift = av_rescale_q(m_offsetUs, AV_TIME_BASE_Q, timeBase);
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    }
    if (!steady || packet->dts == AV_NOPTS_VALUE) return;
    const int64_t dtsUs = av_rescale_q(packet->dts, timeBase, AV_TIME_BASE_Q);
    // Keeps the furthest time reached, so that small steps back cannot add up unnoticed.
    clock.lastDtsUs = clock.lastDtsUs == AV_NOPTS_VALUE ? dtsUs : std::max(clock.lastDtsUs, dtsUs);
    clock.nextDtsUs = dtsUs + packetDurationUs(stream, packet);
}

}  // namespace clipvale::engine
