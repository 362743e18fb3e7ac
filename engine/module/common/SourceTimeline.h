// Keeps one timeline through a source whose container lets its clock jump
// (MPEG-TS and MPEG-PS say so of themselves): recordings cut and joined end
// to end, a broadcast whose clock was reset, a capture with a damaged
// stretch. Left alone, the packets after such a jump land on top of what
// was already converted, and the rest of the picture is dropped as late or
// squeezed into an instant. As the ffmpeg program does, a packet whose
// decoding time lies more than 10 s from where its stream was heading, or
// steps back behind what the stream has already given, moves the clock of
// the whole file by that jump, so the file goes on where it was. Picture and
// sound streams judge; subtitles and data, which come when they come, are
// only moved.
//
// One per read of a source; used on the thread that reads it only.
#pragma once

#include "engine/module/common/FfUtil.h"

#include <vector>

namespace clipvale::engine {

class SourceTimeline {
public:
    explicit SourceTimeline(const AVFormatContext* input);
    // Right after the packet is read, before anything else sees it.
    void place(AVPacket* packet);
    int jumpsMended() const { return m_jumps; }

private:
    struct StreamClock {
        int64_t lastDtsUs = AV_NOPTS_VALUE;
        int64_t nextDtsUs = AV_NOPTS_VALUE;  // where the stream heads after its last packet
    };
    int64_t packetDurationUs(const AVStream* stream, const AVPacket* packet) const;

    const AVFormatContext* m_input;
    bool m_mayJump = false;
    int64_t m_offsetUs = 0;
    std::vector<StreamClock> m_clocks;
    int m_jumps = 0;
};

}  // namespace clipvale::engine
