// Filter stage of a conversion: one filter graph per kind.
//
//   decoded frame --buffer--> [fps, tone-map, turn upright, scale, user filters, setdar, format] --buffersink--> FilteredFrameTarget
//
// Tone-mapping (HDR sources) and turning (sources with a display rotation)
// are only in the chain when the source needs them; sizes and aspects the
// job asks for describe the picture as stored, and are turned with it.
//   decoded frame --abuffer--> [loudness gain, volume, aresample, aformat] --abuffersink--> FilteredFrameTarget
//
// The chains turn the source's pictures and sound into exactly what the
// chosen encoder takes (size, pixel format, rate, sample format, layout),
// so the encoders never convert anything themselves.
//
// Owns the graphs. Built on the job's calling thread; while the job runs,
// frames are sent in and pulled out on the decoding thread only.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <string>

namespace clipvale::engine::transcode {

class SourceStage;
struct JobPlan;

// The rate and channel layout the sound chain hands the plan's encoder for
// this decoder's sound. An FFmpeg error code, or 0.
int audioOutputShape(const TOutputOptions& options, const JobPlan& plan, const AVCodecContext* dec, int& sampleRate,
                     ff::ChannelLayout& layout);
// Filter text bringing sound to that rate and layout (sample format left open).
std::string audioShapeFilters(int sampleRate, const ff::ChannelLayout& layout);

// What leaves a graph: the encoder is set up from it.
struct FilteredVideo {
    int width = 0;
    int height = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    AVRational sampleAspect{0, 1};
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};
    bool toneMapped = false;  // HDR brought to BT.709: the encoder tags it so
};
struct FilteredAudio {
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int sampleRate = 0;
    AVRational timeBase{0, 1};
};

class FilterStage final : public DecodedFrameTarget {
public:
    FilterStage(const TOutputOptions& options, const JobPlan& plan, JobFailure& failure, FilteredFrameTarget& output);

    // Graphs for the kinds the plan takes, from the source's decoders.
    bool build(const SourceStage& source);

    FilteredVideo video() const;
    FilteredAudio audio() const;
    int copyAudioLayout(AVChannelLayout* layout) const;
    // An encoder that takes a fixed number of samples per frame gets exactly that.
    void setAudioFrameSize(int samples);

    // DecodedFrameTarget, on the decoding thread
    bool sendFrame(StreamKind kind, AVFrame* frame) override;
    bool sendEnd(StreamKind kind, int64_t endPts) override;

    // Frees the graphs once every frame has gone through.
    void release();

private:
    struct Graph {
        ff::FilterGraphPtr graph;
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
    };

    Graph& at(StreamKind kind) { return kind == StreamKind::Video ? m_video : m_audio; }
    bool buildVideo(const SourceStage& source);
    bool buildAudio(const SourceStage& source);
    bool buildGraph(Graph& g, bool video, const std::string& sourceArgs, const std::string& chain);
    bool pullFiltered(StreamKind kind);

    const TOutputOptions& m_options;
    const JobPlan& m_plan;
    JobFailure& m_failure;
    FilteredFrameTarget& m_output;
    Graph m_video, m_audio;
    AVRational m_frameRate{0, 1};  // the output's picture rate
    ff::FramePtr m_blank;          // the next frame to pull into
    bool m_toneMapped = false;
};

}  // namespace clipvale::engine::transcode
