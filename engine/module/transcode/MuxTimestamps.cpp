/*
 * Repairs one stream's packet timestamps in place, carrying the last DTS from call to call, so
 * packets must pass through fix() in the order they are muxed.
 */
#include "engine/module/transcode/MuxTimestamps.h"

#include <algorithm>
#include <cinttypes>

namespace clipvale::engine::transcode {

void MuxTimestamps::setup(const AVOutputFormat* format, int streamIndex)
{
    m_strict = !(format->flags & AVFMT_TS_NONSTRICT);
    m_noTimestamps = (format->flags & AVFMT_NOTIMESTAMPS) != 0;
    m_streamIndex = streamIndex;
    m_lastDts = AV_NOPTS_VALUE;
    m_fixed = 0;
}

void MuxTimestamps::fix(AVPacket* packet)
{
    if (m_noTimestamps) return;
    // A DTS after its PTS is impossible; the middle of the three values is
    // the least damaging guess for both.
    if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts) {
        // With a last DTS of 100, PTS 98 and DTS 103 give next 101, the middle value, and both
        // become 101. PTS 90 and DTS 95 both become 95, which the check below then raises.
        const int64_t next = m_lastDts == AV_NOPTS_VALUE ? packet->pts : m_lastDts + 1;
        const int64_t a = packet->pts, b = packet->dts;
        const int64_t middle = std::max(std::min(a, b), std::min(std::max(a, b), next));
        packet->pts = packet->dts = middle;
    }
    if (packet->dts != AV_NOPTS_VALUE && m_lastDts != AV_NOPTS_VALUE) {
        const int64_t lowest = m_lastDts + (m_strict ? 1 : 0);
        if (packet->dts < lowest) {
            if (m_fixed++ == 0)
                av_log(nullptr, AV_LOG_WARNING,
                       "Output stream %d: DTS %" PRId64 " not above the previous %" PRId64
                       ", raised to %" PRId64 " (later ones are fixed quietly)\n",
                       m_streamIndex, packet->dts, m_lastDts, lowest);
            // Compared with the DTS before that is raised. With lowest at 101 and DTS 95, a PTS of
            // 97 moves to 101 while 105 stays.
            if (packet->pts != AV_NOPTS_VALUE && packet->pts >= packet->dts) packet->pts = std::max(packet->pts, lowest);
            packet->dts = lowest;
        }
    }
    // A packet without a DTS leaves the last known one in force.
    if (packet->dts != AV_NOPTS_VALUE) m_lastDts = packet->dts;
}

}  // namespace clipvale::engine::transcode
