// Float sound can carry samples that are no numbers at all (NaN) or
// infinite: a damaged or hand-made file. Filters and encoders spread them
// (a gain, a resampler, a limiter turn one into a whole stretch of NaN or
// full-scale noise) and the loudness measure gates them out as silence, so
// they are taken as damaged sound and replaced by silence where decoded.
//
// Pure functions over one frame; any thread.
#pragma once

#include "engine/module/common/FfUtil.h"

#include <cstdint>

namespace clipvale::engine {

// The note a row gets when its sound held such samples.
inline constexpr const char* kDamagedSamplesNote =
    "The sound holds damaged samples (not a number or infinite): they were replaced by silence.";

// Sets every NaN or infinite sample of a float or double frame to 0 and
// returns how many there were (0 for other sample formats); -1 when the
// frame could not be made writable (left as it was).
int64_t silenceNonFiniteSamples(AVFrame* frame);

}  // namespace clipvale::engine
