// Planning a conversion: what the output will be, decided from the options
// and the opened source before anything is opened for writing. The plan is
// a plain value the later stages read: the container, the encoder of each
// kind with its options, the disc target's figures and the parsed texts.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"
#include "engine/module/transcode/TranscodeLoudness.h"
#include "engine/module/transcode/TranscodeOptions.h"
#include "engine/module/transcode/TranscodeRemux.h"

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

class SourceStage;

struct StreamPlan {
    bool active = false;  // the source has this kind and the output takes it
    const AVCodec* encoder = nullptr;
    ff::Dictionary encoderOptions;  // from the extra option lines
    bool constantQuality = false;   // runs at a quality level, without a bitrate
    bool keepHdr10Bit = false;      // video: the HDR source stays 10-bit with its colour tags
    bool inPlaceOfCopy = false;     // asked to be copied, which the container refused
    int64_t bitrate = 0;            // bit/s set by the plan (sound encoded in place of a copy)
};

struct JobPlan {
    const AVOutputFormat* format = nullptr;
    bool discTarget = false;
    DiscSettings disc{};
    OptionTexts texts;                // size, display aspect, frame rate as asked
    AVRational requestedRate{0, 0};   // the asked rate, NTSC rates snapped
    StreamPlan video, audio;
    ff::Dictionary muxerOptions;
    int64_t totalDurationUs = 0;      // for progress; 0 when unknown
    LoudnessPlan loudness;            // the gain the sound gets, once measured
    std::vector<CopyPlan> copies;     // source streams stored as they are
    std::vector<std::string> notes;   // what the output does other than asked
    int64_t copyFrameUs = 0;          // one frame of the copied main stream (picture, else sound)

    bool copiesMain(AVMediaType type) const
    {
        for (const CopyPlan& c : copies)
            if (c.main && c.type == type) return true;
        return false;
    }

    StreamPlan& stream(StreamKind kind) { return kind == StreamKind::Video ? video : audio; }
    const StreamPlan& stream(StreamKind kind) const { return kind == StreamKind::Video ? video : audio; }
};

// The container the output will be written in; null when none fits.
const AVOutputFormat* resolveFormat(const std::string& fileName, const TOutputOptions& options);
// Checks the texts and names of the options; false with a short reason.
bool validateOutput(const std::string& fileName, const TOutputOptions& options, std::string& error);

// PQ or HLG transfer: pictures meant for an HDR display.
bool isHdrSource(const AVCodecParameters* source);
// Whether `encoder` takes the HDR `source` as it is: 10-bit 4:2:0 with the
// source's primaries, transfer and matrix, no tone-mapping. True only for a
// 10-bit (or deeper) HDR source into HEVC, VP9 or AV1 encoders that take
// yuv420p10; every other output gets 8-bit pictures.
bool keepsHdr10Bit(const AVCodec* encoder, const AVCodecParameters* source);

// Fills `plan` for converting the opened `source` into `outputName`; false
// (reason in `failure`) when the output cannot be made.
bool planJob(const SourceStage& source, const std::string& outputName, const TOutputOptions& options,
             JobPlan& plan, JobFailure& failure);

}  // namespace clipvale::engine::transcode
