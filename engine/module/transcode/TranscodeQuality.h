// Constant-quality encoding and the encoders the modern formats need.
//
// TOutputOptions::VideoQuality picks one of five levels, 0 ("Quality:
// Highest") to 4 ("Quality: Lowest"). Each encoder with a constant-quality
// mode has its own row of rate factors and its speed preset, chosen for a
// good size/quality/speed balance on a two-core machine; the encoder then
// gets no bitrate at all.
#pragma once

#include "engine/module/common/FfUtil.h"

#include <string>

namespace clipvale::engine::transcode {

inline constexpr int kQualityLevelCount = 5;

// Puts the options of `level` for `encoder` into `options`; false (and
// nothing set) when the level is out of range or the encoder has no
// constant-quality mode, so the bitrate applies as before.
bool setQualityOptions(const AVCodec* encoder, int level, ff::Dictionary& options);

// Options every job with `encoder` gets before the extra option lines: x265
// reports on stderr past FFmpeg's log level unless told not to, and keeps
// its pool within `codecThreads` (0: no bound) only when told so.
void setEncoderDefaults(const AVCodec* encoder, int codecThreads, ff::Dictionary& options);

// "AV1", "HEVC", "VP9", "Opus", "FLAC", ... for an encoder name, whether or
// not this FFmpeg has it; empty for names that say nothing about a codec.
std::string friendlyCodecName(const std::string& encoderName);

// The four-character code a container should get for a codec when none is
// asked: HEVC in the MP4 family is tagged hvc1, which Apple's players need.
// 0: leave it to the muxer.
uint32_t defaultVideoTag(const AVOutputFormat* format, AVCodecID codec);

}  // namespace clipvale::engine::transcode
