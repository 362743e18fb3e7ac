// Keeps the timestamps a muxer sees in order. Sources joined from pieces
// (the concat demuxer with stream copy) restart their sound a few
// milliseconds before the previous piece ended, so the encoder hands out a
// DTS at or below the one before; muxers refuse that and the whole file
// would fail. A DTS not above the stream's last one is raised to last+1
// (to last itself where the container takes equal ones), the PTS kept at
// least the DTS, and the first fix of each stream is logged.
//
// A large jump back is not undone: every following packet is raised one
// tick above the one before until the source's own timestamps pass the last
// one again, so the overlap is squeezed into those packets and nothing is
// dropped.
//
// One per muxer stream; used on the job's encoding thread only.
#pragma once

#include "engine/module/common/FfUtil.h"

namespace clipvale::engine::transcode {

class MuxTimestamps {
public:
    // `format`'s flags say whether equal DTS are allowed; `streamIndex` is for the log.
    void setup(const AVOutputFormat* format, int streamIndex);
    // Call just before the packet goes to the muxer (timestamps in the stream's time base).
    void fix(AVPacket* packet);
    int64_t fixedCount() const { return m_fixed; }

private:
    bool m_strict = true;
    bool m_noTimestamps = false;
    int m_streamIndex = 0;
    int64_t m_lastDts = AV_NOPTS_VALUE;
    int64_t m_fixed = 0;
};

}  // namespace clipvale::engine::transcode
