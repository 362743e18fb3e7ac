/*
 * Turns the job's options and plan into libavfilter graph descriptions, builds the graphs and
 * moves frames through them. build() checks what the decoder knows, settles the output shape,
 * writes the chain as text and has buildGraph() parse and configure it. After that video(),
 * audio() and copyAudioLayout() read the negotiated result from the sinks, so they need a
 * successful build() of that kind. During the run, sendFrame() and sendEnd() feed a graph's source
 * and then drain its sink into the output target through one shared blank frame. release() drops
 * both graphs, after which none of these calls may be made.
 */
#include "engine/module/transcode/TranscodeFilters.h"

#include "engine/module/transcode/TranscodeKeep.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeSource.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace clipvale::engine::transcode {

namespace {

// Rates and time bases stay exact fractions in filter text: 30000/1001 written as a decimal would
// drift over a long file.
std::string rationalText(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

// Encoders that refuse pictures below a size (measured with FFmpeg 5.1's
// builds): a smaller picture is framed in black up to it.
struct MinimumSize {
    // Compared with AVCodec::name by exact spelling.
    const char* encoder;
    int width, height;
};
constexpr MinimumSize kMinimumSizes[] = {
    {"libx265", 16, 16},
    {"libsvtav1", 64, 64},
};

}  // namespace

// Each value is picked in the same order: the disc's, then the job's if above 0, then the
// decoder's. The pick is then fitted to the encoder, so the result can differ from what was asked.
// An error code can come only from copying a layout.
int audioOutputShape(const TOutputOptions& options, const JobPlan& plan, const AVCodecContext* dec, int& sampleRate,
                     ff::ChannelLayout& layout)
{
    const bool disc = plan.discTarget;
    const AVCodec* encoder = plan.audio.encoder;
    sampleRate = disc ? plan.disc.sampleRate : (options.AudioSampleRate > 0 ? options.AudioSampleRate : dec->sample_rate);
    sampleRate = fitSampleRate(encoder, plan.format, sampleRate);
    int channels = (disc && plan.disc.channels > 0)
                       ? plan.disc.channels
                       : (options.AudioChannels > 0 ? options.AudioChannels : dec->ch_layout.nb_channels);
    channels = fitChannelCount(encoder, channels);
    // Set first so that it stands when the encoder lists no layouts, or none with this channel
    // count.
    layout.setDefault(channels);
    // The encoder's own spelling of that many channels, where it lists some.
    if (encoder->ch_layouts)
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
            if (l->nb_channels == channels) return layout.copyFrom(*l);
    return 0;
}

// aresample does the conversion; aformat then pins the rate and layout, so that filters placed
// after this text see exactly that shape.
std::string audioShapeFilters(int sampleRate, const ff::ChannelLayout& layout)
{
    return "aresample=" + std::to_string(sampleRate) + ",aformat=sample_rates=" + std::to_string(sampleRate) +
           ":channel_layouts=" + layout.describe();
}

FilterStage::FilterStage(const TOutputOptions& options, const JobPlan& plan, JobFailure& failure,
                         FilteredFrameTarget& output)
    : m_options(options), m_plan(plan), m_failure(failure), m_output(output)
{
}

// Needs the decoders of the active kinds to be open already. Stops at the first failure, with the
// reason left in m_failure.
bool FilterStage::build(const SourceStage& source)
{
    if (m_plan.video.active && !buildVideo(source)) return false;
    if (m_plan.audio.active && !buildAudio(source)) return false;
    return true;
}

// Makes the two end points by hand, lets the parser link `chain` between them, then configures the
// whole. g.source and g.sink are owned by the graph and live as long as it does.
bool FilterStage::buildGraph(Graph& g, bool video, const std::string& sourceArgs, const std::string& chain)
{
    g.graph.reset(avfilter_graph_alloc());
    if (!g.graph) return m_failure.fail("Out of memory");
    AVFilterGraph* graph = g.graph.get();
    // Must be set before the chain is parsed, as scalers take it up when they are created. The
    // graph frees the string itself, hence the av_strdup.
    if (video) graph->scale_sws_opts = av_strdup("flags=bicubic");
    // 0 lets libavfilter choose the thread count; a negative option is treated the same way.
    graph->nb_threads = std::max(0, m_options.CodecThreads);
    int ret;
    if ((ret = avfilter_graph_create_filter(&g.source, avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                            sourceArgs.c_str(), nullptr, graph)) < 0)
        return m_failure.fail("Cannot set up filters", ret);
    if ((ret = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                            "out", nullptr, nullptr, graph)) < 0)
        return m_failure.fail("Cannot set up filters", ret);
    // The names look crossed because they are seen from the chain: the source's open output feeds
    // the chain's input, and the sink's open input takes the chain's output.
    ff::FilterInOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return m_failure.fail("Out of memory");
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.sink;
    // The parser takes both lists and hands back what it left unlinked.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    ret = avfilter_graph_parse_ptr(graph, chain.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (ret < 0) return m_failure.fail("Cannot set up filters (" + chain + ")", ret);
    // Links and formats are negotiated here; before this the sink has no size, format or time base
    // to read.
    if ((ret = avfilter_graph_config(graph, nullptr)) < 0)
        return m_failure.fail("Cannot set up filters (" + chain + ")", ret);
    return true;
}

// Works out size, pixel format and rate first, then writes the chain from them. The order of the
// push_back calls is the order in which the filters run.
bool FilterStage::buildVideo(const SourceStage& source)
{
    const AVCodecContext* dec = source.decoder(StreamKind::Video);
    AVStream* stream = source.stream(StreamKind::Video);
    const bool disc = m_plan.discTarget;
    const AVCodec* encoder = m_plan.video.encoder;
    // Known only once a picture decoded while the file was opened.
    if (dec->width <= 0 || dec->height <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE)
        return m_failure.failBecause(FailureKind::PictureUndecodable, "The source's picture size or format is unknown");
    // The job names sizes and aspects as the file list shows the source: as
    // stored. A picture shown a quarter turned is made upright, so they turn with it.
    const Orientation turn = displayOrientation(stream);
    // A 1920x1080 picture shown a quarter turned counts as 1080x1920 from here on; a job asking
    // for 1280x720 then gets 720x1280.
    const int uprightWidth = turn.quarterTurn ? dec->height : dec->width;
    const int uprightHeight = turn.quarterTurn ? dec->width : dec->height;
    int askedWidth = m_plan.texts.width, askedHeight = m_plan.texts.height;
    AVRational askedAspect = m_plan.texts.displayAspect;
    if (turn.quarterTurn) {
        std::swap(askedWidth, askedHeight);
        std::swap(askedAspect.num, askedAspect.den);
    }
    // A disc target's size overrides the job's; an asked side of 0 or less falls back to the
    // source's own.
    int width = disc ? m_plan.disc.width : (askedWidth > 0 ? askedWidth : uprightWidth);
    int height = disc ? m_plan.disc.height : (askedHeight > 0 ? askedHeight : uprightHeight);
    AVPixelFormat pixelFormat = disc ? AV_PIX_FMT_YUV420P : fitPixelFormat(encoder, dec->pix_fmt);
    // The plan knows whether the encoder keeps an HDR source 10-bit; any
    // other HDR source is tone-mapped into the 8-bit picture.
    const HdrLook hdr = m_plan.video.keepHdr10Bit ? HdrLook::Keep : hdrLook(stream, dec, encoder, pixelFormat);
    // Replaces the fitted format, since 10 bits are what keeping HDR is about.
    if (hdr == HdrLook::Keep) pixelFormat = AV_PIX_FMT_YUV420P10;
    // A disc needs no second fit: its format is already 8-bit 4:2:0.
    if (hdr == HdrLook::ToneMap && !disc) pixelFormat = fitPixelFormat(encoder, AV_PIX_FMT_YUV420P);
    m_toneMapped = hdr == HdrLook::ToneMap;
    // Subsampled chroma needs sides that divide evenly.
    if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat)) {
        // With 4:2:0 both shifts are 1 and the steps 2, so 853 becomes 852. The max keeps a side
        // of 1 from rounding down to 0.
        int stepW = 1 << desc->log2_chroma_w, stepH = 1 << desc->log2_chroma_h;
        width = std::max(stepW, width / stepW * stepW);
        height = std::max(stepH, height / stepH * stepH);
    }
    // The scaled size stays as it is and only the frame around it grows: 40x100 for libsvtav1 is
    // scaled to 40x100, then padded to 64x100.
    int framedWidth = width, framedHeight = height;
    for (const MinimumSize& m : kMinimumSizes)
        if (std::strcmp(m.encoder, encoder->name) == 0) {
            framedWidth = std::max(width, m.width);
            framedHeight = std::max(height, m.height);
        }
    AVRational sourceRate = source.guessedFrameRate();
    AVRational rate = disc ? m_plan.disc.frameRate : m_plan.requestedRate;
    // No rate from the disc or the job: follow the source's.
    if (rate.num <= 0) rate = snapNtscRate(sourceRate);
    if (!disc) rate = fitFrameRate(encoder, m_plan.format, rate);
    m_frameRate = rate;

    AVRational sar = av_guess_sample_aspect_ratio(source.input(), stream, nullptr);
    // 0/1 is FFmpeg's way of saying the pixel shape is unknown.
    if (sar.num <= 0 || sar.den <= 0) sar = {0, 1};
    // Describes the frames as the decoder delivers them, before any turning; the chain does the
    // rest.
    std::string args = "video_size=" + std::to_string(dec->width) + "x" + std::to_string(dec->height) +
                       ":pix_fmt=" + std::to_string(int(dec->pix_fmt)) +
                       ":time_base=" + rationalText(stream->time_base) + ":pixel_aspect=" + rationalText(sar);
    if (sourceRate.num > 0 && sourceRate.den > 0) args += ":frame_rate=" + rationalText(sourceRate);

    std::vector<std::string> chain;
    // The one fps filter goes to one of two places. From 60 to 30 it runs first, and half the
    // frames are never scaled; from 24 to 30 it runs after the scaling, so that repeated frames
    // are not scaled twice.
    std::string fps = "fps=fps=" + rationalText(rate);
    // Dropping frames before scaling spares the scaler work.
    const bool fewerFrames = sourceRate.num > 0 && av_cmp_q(rate, sourceRate) < 0;
    if (fewerFrames) chain.push_back(fps);
    if (m_toneMapped) chain.push_back(toneMapFilters(stream, dec, pixelFormat));
    if (turn.filters) chain.push_back(turn.filters);
    // Compared with the upright size, because the turn has already happened at this point of the
    // chain.
    if (width != uprightWidth || height != uprightHeight)
        chain.push_back("scale=w=" + std::to_string(width) + ":h=" + std::to_string(height));
    if (framedWidth != width || framedHeight != height)
        chain.push_back("pad=w=" + std::to_string(framedWidth) + ":h=" + std::to_string(framedHeight) +
                        ":x=(ow-iw)/2:y=(oh-ih)/2");
    // The user's filters see the upright, scaled and padded picture. If they change its size,
    // video() reports the new one from the sink.
    if (!m_options.VideoFilters.empty()) chain.push_back(m_options.VideoFilters);
    if (!fewerFrames) chain.push_back(fps);
    // setdar derives the pixel shape from the frame size it sees, so it must follow whatever
    // changes the size: 16/9 on 720x576 gives pixels of 64/45.
    if (askedAspect.num > 0) chain.push_back("setdar=dar=" + rationalText(askedAspect));
    // Last, so that whatever format the earlier filters prefer, the encoder's is what leaves.
    chain.push_back(std::string("format=pix_fmts=") + av_get_pix_fmt_name(pixelFormat));
    std::string text;
    for (const std::string& part : chain) text += (text.empty() ? "" : ",") + part;
    return buildGraph(m_video, true, args, text);
}

bool FilterStage::buildAudio(const SourceStage& source)
{
    const AVCodecContext* dec = source.decoder(StreamKind::Audio);
    const AVCodec* encoder = m_plan.audio.encoder;
    if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0 || dec->sample_fmt == AV_SAMPLE_FMT_NONE)
        return m_failure.failBecause(FailureKind::SoundUndecodable, "The source's sound format is unknown");
    ff::ChannelLayout sourceLayout;
    // Such sound has a channel count but no speaker positions; the default layout for that count
    // gives the graph a layout it can name.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        sourceLayout.setDefault(dec->ch_layout.nb_channels);
    else if (int ret = sourceLayout.copyFrom(dec->ch_layout); ret < 0)
        return m_failure.fail("Cannot set up sound", ret);
    std::string args = "time_base=" + rationalText(source.stream(StreamKind::Audio)->time_base) +
                       ":sample_rate=" + std::to_string(dec->sample_rate) +
                       ":sample_fmt=" + av_get_sample_fmt_name(dec->sample_fmt) +
                       ":channel_layout=" + sourceLayout.describe();

    int sampleRate = 0;
    ff::ChannelLayout layout;
    if (int ret = audioOutputShape(m_options, m_plan, dec, sampleRate, layout); ret < 0)
        return m_failure.fail("Cannot set up sound", ret);
    AVSampleFormat sampleFormat = fitSampleFormat(encoder, dec->sample_fmt);

    // A loudness gain works on the sound as the encoder will get it (its rate
    // and channels: a downmix changes loudness); the user's volume follows it.
    std::string text;
    if (m_plan.loudness.apply)
        text = audioShapeFilters(sampleRate, layout) + "," + loudnessFilters(m_plan.loudness, sampleRate) + ",";
    // 256 is unity and a negative value means no change, so neither adds a filter. 128 gives
    // 0.500000, and 0 silences the sound.
    if (m_options.AudioVolume >= 0 && m_options.AudioVolume != 256) {
        char gain[64];
        std::snprintf(gain, sizeof gain, "volume=volume=%.6f,", m_options.AudioVolume / 256.0);
        text += gain;
    }
    // Written whether or not a gain came before it: this is where the encoder's sample format,
    // rate and layout are fixed.
    text += "aresample=" + std::to_string(sampleRate) + ",aformat=sample_fmts=" + av_get_sample_fmt_name(sampleFormat) +
            ":sample_rates=" + std::to_string(sampleRate) + ":channel_layouts=" + layout.describe();
    return buildGraph(m_audio, false, args, text);
}

// Read from the sink rather than from the plan, so that it tells what the graph really delivers.
// The rate is the one buildVideo() settled on.
FilteredVideo FilterStage::video() const
{
    const AVFilterContext* sink = m_video.sink;
    FilteredVideo out;
    out.width = av_buffersink_get_w(sink);
    out.height = av_buffersink_get_h(sink);
    out.pixelFormat = AVPixelFormat(av_buffersink_get_format(sink));
    out.sampleAspect = av_buffersink_get_sample_aspect_ratio(sink);
    out.timeBase = av_buffersink_get_time_base(sink);
    out.frameRate = m_frameRate;
    out.toneMapped = m_toneMapped;
    return out;
}

FilteredAudio FilterStage::audio() const
{
    const AVFilterContext* sink = m_audio.sink;
    FilteredAudio out;
    out.sampleFormat = AVSampleFormat(av_buffersink_get_format(sink));
    out.sampleRate = av_buffersink_get_sample_rate(sink);
    out.timeBase = av_buffersink_get_time_base(sink);
    return out;
}

// Gives the caller its own copy, to be uninitialised by the caller. Returns an FFmpeg error code
// or 0.
int FilterStage::copyAudioLayout(AVChannelLayout* layout) const
{
    return av_buffersink_get_ch_layout(m_audio.sink, layout);
}

// Call after build(), which makes the sink, and before the first sound frame is sent.
void FilterStage::setAudioFrameSize(int samples) { av_buffersink_set_frame_size(m_audio.sink, unsigned(samples)); }

// With no flags the source takes over the frame's references and leaves `frame` empty for the
// caller to reuse.
bool FilterStage::sendFrame(StreamKind kind, AVFrame* frame)
{
    int ret;
    if ((ret = av_buffersrc_add_frame_flags(at(kind).source, frame, 0)) < 0)
        return m_failure.abort("Filter error", ret);
    return pullFiltered(kind);
}

// Assigning an empty Graph also clears the source and sink pointers, which would otherwise dangle.
void FilterStage::release()
{
    m_video = Graph{};
    m_audio = Graph{};
    m_blank.reset();
}

// `endPts` is in the time base the source was set up with: a last frame at 960 lasting 40 closes
// at 1000. The push flag sends the end through the graph at once, so the pull below collects what
// the filters still held.
bool FilterStage::sendEnd(StreamKind kind, int64_t endPts)
{
    int ret;
    // Closing at the end of the last frame, not its start, keeps that frame
    // through the rate conversion.
    if ((ret = av_buffersrc_close(at(kind).source, endPts, AV_BUFFERSRC_FLAG_PUSH)) < 0)
        return m_failure.abort("Filter error", ret);
    return pullFiltered(kind);
}

// One frame in can give none, one or several out, so the sink is emptied each time. Running dry
// and reaching the end both count as success; a refusal by the target stops the pull.
bool FilterStage::pullFiltered(StreamKind kind)
{
    AVFilterContext* sink = at(kind).sink;
    while (true) {
        // Kept when the sink has nothing yet: no frame is made for nothing.
        if (!m_blank) m_blank = m_output.blankFrame();
        if (!m_blank) return m_failure.abort("Out of memory");
        int ret = av_buffersink_get_frame(sink, m_blank.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return m_failure.abort("Filter error", ret);
        // Hands the filled frame over; the next round asks the target for a new blank once m_blank
        // is empty.
        if (!m_output.sendFrame(kind, std::move(m_blank))) return false;
    }
}

}  // namespace clipvale::engine::transcode
