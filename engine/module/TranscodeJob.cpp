/*
 * Converts one source file into one output file. runJob() builds a Job whose run() chooses streams
 * and encoders, opens decoders, filter graphs, encoders and muxer, converts, then checks the
 * result and renames it. While converting, a second thread reads, decodes and filters, and passes
 * frames through FrameQueue to the calling thread, which encodes and writes them. The threads
 * share JobControl's flags, the queue and the first error message; each Pipe holds one stream's
 * state from decoder to output stream. openSource() and validateOutput() let a caller test a
 * source or the options without a job.
 */
#include "engine/module/TranscodeJob.h"

#include "engine/module/TranscodeOptions.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace clipvale::engine::transcode {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every 5 ms, so a resume or a cancel is noticed after about that time. False tells the
// caller to unwind; a job that is not paused gets its answer at once.
bool JobControl::waitWhilePaused() const
{
    while (paused.load() && !cancelled()) std::this_thread::sleep_for(5ms);
    return !cancelled();
}

// FFmpeg calls this during blocking I/O. A paused job is held right here, inside the read or
// write, and a cancelled one gets 1, which makes FFmpeg abandon the call. A null control means
// never interrupt.
int interruptCallback(void* opaque)
{
    auto* control = static_cast<JobControl*>(opaque);
    if (!control) return 0;
    control->waitWhilePaused();
    return control->cancelled() ? 1 : 0;
}

namespace {

std::string lowerCase(std::string text)
{
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for non-ASCII text.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Demuxers list cover art as a video stream; without this test a tagged song would seem to have a
// picture track.
bool isAttachedPicture(const AVStream* st) { return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// Image codecs an audio container names for cover art: not a video track.
bool isCoverArtCodec(AVCodecID id)
{
    // The mp3 muxer, for one, names PNG as its video codec; a film converted to .mp3 would
    // otherwise be given a picture encoder.
    return id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_BMP || id == AV_CODEC_ID_GIF;
}

// A disc target outranks ForceFormat, which outranks the file name's extension. Null means that no
// muxer matched. validateOutput() and planOutput() both ask here, so they agree on the container.
const AVOutputFormat* resolveFormat(const std::string& fileName, const TOutputOptions& options)
{
    switch (options.TargetType) {
    case ttVCD: return av_guess_format("vcd", nullptr, nullptr);
    case ttSVCD: return av_guess_format("svcd", nullptr, nullptr);
    case ttDVD: return av_guess_format("dvd", nullptr, nullptr);
    default: break;
    }
    if (!options.ForceFormat.empty()) return av_guess_format(options.ForceFormat.c_str(), nullptr, nullptr);
    return av_guess_format(nullptr, fileName.c_str(), nullptr);
}

// Numerator and denominator keep a rate such as 30000/1001 exact, where a decimal would round it.
std::string rationalText(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

std::string layoutText(const AVChannelLayout& layout)
{
    char buf[128] = {};
    av_channel_layout_describe(&layout, buf, sizeof buf);
    return buf;
}

// Bounded hand-over of filtered frames from the decoding thread to the encoding one.
class FrameQueue {
public:
    // Timeout is no error: it lets convert() look at the pause flag and report progress while no
    // frame is ready.
    enum class Pop { Item, Timeout, Cancelled };
    struct Item {
        int kind = -1;  // 0 video, 1 audio, -1 end of input
        ff::FramePtr frame;
    };

    explicit FrameQueue(const JobControl& control) : m_control(control) {}

    // Waits for room, then takes the item over; false means cancelled, and the frame is freed with
    // the item. With 4 pictures queued a fifth waits, while sound may still enter until 64 items
    // are held.
    bool push(Item item)
    {
        std::unique_lock lock(m_mutex);
        const bool video = item.kind == 0;
        // Nothing in the queue notifies on a cancel, so the wait is cut into 20 ms slices and the
        // flag read again after each.
        while (!m_control.cancelled() &&
               ((video && m_videoCount >= kMaxVideoFrames) || m_items.size() >= kMaxItems))
            m_notFull.wait_for(lock, 20ms);
        if (m_control.cancelled()) return false;
        if (video) ++m_videoCount;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    Pop pop(Item& item)
    {
        std::unique_lock lock(m_mutex);
        // No loop is needed: a spurious wake-up ends in Timeout and the caller comes back.
        if (m_items.empty() && !m_control.cancelled()) m_notEmpty.wait_for(lock, 50ms);
        // Tested before emptiness, so frames still queued at a cancel are not handed out but freed
        // with the queue.
        if (m_control.cancelled()) return Pop::Cancelled;
        if (m_items.empty()) return Pop::Timeout;
        item = std::move(m_items.front());
        m_items.pop_front();
        // Mirrors the count in push(); out of step, video would stall at its limit.
        if (item.kind == 0) --m_videoCount;
        m_notFull.notify_one();
        return Pop::Item;
    }

private:
    // Few pictures in flight keep memory near the decoder's own needs while
    // still letting decoding run ahead of encoding.
    static constexpr int kMaxVideoFrames = 4;
    static constexpr size_t kMaxItems = 64;
    const JobControl& m_control;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<Item> m_items;
    // Pictures now in m_items, guarded by m_mutex as well.
    int m_videoCount = 0;
};

// One stream's way through the job. Planning fills inStream and encoder, the open steps fill the
// rest. While converting, the decoding thread works with decoder, source, the timestamps and
// inputDone, and the calling thread with encoderContext, outStream and the two counters, which is
// why these fields need no lock.
struct Pipe {
    int kind = 0;  // 0 video, 1 audio
    // True once an encoder is chosen. A pipe can have an inStream and stay inactive, when its kind
    // is disabled or the container has no codec for it.
    bool active = false;
    AVStream* inStream = nullptr;
    ff::CodecContextPtr decoder;
    ff::FilterGraphPtr graph;
    // source and sink belong to graph and must not be freed on their own.
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const AVCodec* encoder = nullptr;
    ff::CodecContextPtr encoderContext;
    // Kept whole as a template: avcodec_open2() removes the entries it uses, so the openers hand
    // it a copy.
    AVDictionary* encoderOptions = nullptr;
    AVStream* outStream = nullptr;
    // Output rate settled in buildFilters(); encoder and output stream are both told this one.
    AVRational frameRate{0, 1};
    int64_t startOffset = 0;  // source start, in the input stream's time base
    // In source time, before startOffset is taken off; filterFrame() counts on from it when a
    // frame has no timestamp.
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t endPts = AV_NOPTS_VALUE;  // end of the last frame handed to the filters
    // TimeLength is reached: further packets of this stream are skipped, and reading ends once no
    // active stream wants more.
    bool inputDone = false;
    int64_t framesEncoded = 0;
    int64_t packetsWritten = 0;

    ~Pipe() { av_dict_free(&encoderOptions); }
};

// Owns all that a conversion opens. m_control and m_progress are references, so both must outlive
// the job.
class Job {
public:
    Job(ff::InputContextPtr source, std::string inputName, std::string outputName, const TOutputOptions& options,
        JobControl& control, const ProgressFn& progress)
        : m_input(std::move(source)), m_inputName(std::move(inputName)), m_outputName(std::move(outputName)),
          m_options(options), m_control(control), m_progress(progress), m_queue(control)
    {
        m_video.kind = 0;
        m_audio.kind = 1;
    }

    // The thread is still joinable here if an exception left convert(); destroying it like that
    // would terminate the program. The muxer goes before the temporary file, so that the file is
    // closed when it is removed.
    ~Job()
    {
        if (m_decodeThread.joinable()) {
            m_control.aborted = true;
            m_decodeThread.join();
        }
        m_output.reset();
        removeTemporary();
        av_dict_free(&m_muxerOptions);
    }

    // Each step relies on those before it: filters need the decoders' formats, encoders read
    // theirs from the filter sinks, and the muxer's streams copy the encoders' parameters. The
    // chain ends at the first step that returns false.
    JobResult run()
    {
        JobResult result;
        bool ok = openInput() && planOutput() && openDecoders() && buildFilters() && openEncoders() && openOutput() &&
                  convert() && finishOutput();
        if (ok && !m_control.stopRequested) {
            result.finished = true;
            return result;
        }
        // Done here and not left to the destructor, so that the temporary file is dealt with
        // before the caller has the result.
        m_output.reset();
        removeTemporary();
        if (m_control.stopRequested) {
            result.message = "Stopped";
        } else {
            result.exception = true;
            // The message is empty when the decoding thread ended in an exception. No lock is
            // needed, as convert() has joined that thread by now.
            result.message = m_error.empty() ? "Conversion failed" : m_error;
        }
        return result;
    }

private:
    // Keeps the first message, since later errors tend to follow from it. Both threads call this,
    // hence the lock. It returns false so that a step can end with it, and a ret of 0 adds no
    // FFmpeg text.
    bool fail(const std::string& message, int ret = 0)
    {
        std::lock_guard lock(m_errorMutex);
        if (m_error.empty()) m_error = ret < 0 ? message + ": " + ff::errorText(ret) : message;
        return false;
    }

    // Opens the source unless the caller passed one in, then takes the first picture stream and
    // the first sound stream that have a decoder.
    bool openInput()
    {
        if (!m_input) {
            std::string error;
            m_input = openSource(m_inputName, &m_control, error);
            if (!m_input) return fail(m_control.cancelled() ? "Stopped" : error);
        }
        AVFormatContext* ic = m_input.get();
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* st = ic->streams[i];
            AVMediaType type = st->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st) && !m_video.inStream &&
                avcodec_find_decoder(st->codecpar->codec_id))
                m_video.inStream = st;
            else if (type == AVMEDIA_TYPE_AUDIO && !m_audio.inStream && avcodec_find_decoder(st->codecpar->codec_id))
                m_audio.inStream = st;
        }
        // The demuxer can then drop the other streams' packets itself instead of passing them to
        // decodeLoop() to be thrown away.
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i] != m_video.inStream && ic->streams[i] != m_audio.inStream)
                ic->streams[i]->discard = AVDISCARD_ALL;
        if (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0) {
            // The container's clock need not start at 0: with a start_time of 1.4 s, a TimeStart
            // of 10 s seeks to 11.4 s. The upper bound equals the target, so reading resumes at or
            // before it, and filterFrame() drops the frames in between.
            int64_t ts = m_options.TimeStart + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
            avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0);  // failing leaves it reading from the start
        }
        return true;
    }

    // Settles what can be known before a codec is opened: container, encoders, option texts and
    // the length to report. An unusable request fails here, before a file is created.
    bool planOutput()
    {
        m_format = resolveFormat(m_outputName, m_options);
        if (!m_format) return fail("Unknown output format");
        // Such muxers open their own files, which the temporary file and its rename could not
        // cover.
        if (m_format->flags & AVFMT_NOFILE) return fail("This output type cannot be written to a file");
        OptionTexts texts;
        std::string error;
        if (!parseOptionTexts(m_options, texts, error)) return fail(error);
        m_aspect = texts.displayAspect;
        m_width = texts.width;
        m_height = texts.height;
        m_requestedRate = snapNtscRate(texts.frameRate);

        const bool disc = m_options.TargetType != ttIgnore;
        // A disc target takes its encoders, rates and buffer sizes from m_disc. The source's rate
        // goes into the choice of norm, as 0/1 when there is no picture.
        if (disc) {
            AVRational sourceRate{0, 1};
            if (m_video.inStream) sourceRate = av_guess_frame_rate(m_input.get(), m_video.inStream, nullptr);
            m_disc = discSettings(m_options.TargetType, chooseDiscNorm(m_options.NormType, m_options.NormDefault,
                                                                       m_requestedRate, sourceRate));
        }

        if (m_video.inStream && !m_options.DisableVideo) {
            // An empty name leaves the choice to the container's default codec. A given name is
            // tried as written, then in lower case, and must belong to a video encoder.
            std::string name = disc ? m_disc.videoEncoder : encoderName(m_options.VideoCodec);
            if (!name.empty()) {
                m_video.encoder = avcodec_find_encoder_by_name(name.c_str());
                if (!m_video.encoder) m_video.encoder = avcodec_find_encoder_by_name(lowerCase(name).c_str());
                if (!m_video.encoder || m_video.encoder->type != AVMEDIA_TYPE_VIDEO)
                    return fail("Unknown video encoder " + name);
            } else if (m_format->video_codec != AV_CODEC_ID_NONE && !isCoverArtCodec(m_format->video_codec)) {
                m_video.encoder = avcodec_find_encoder(m_format->video_codec);
            }
            // Finding no encoder is not an error yet: a container for sound alone leaves the
            // picture out. The job fails below if neither stream remains.
            m_video.active = m_video.encoder != nullptr;
        }
        if (m_audio.inStream && !m_options.DisableAudio) {
            std::string name = disc ? m_disc.audioEncoder : encoderName(m_options.AudioCodec);
            if (!name.empty()) {
                m_audio.encoder = avcodec_find_encoder_by_name(name.c_str());
                if (!m_audio.encoder) m_audio.encoder = avcodec_find_encoder_by_name(lowerCase(name).c_str());
                if (!m_audio.encoder || m_audio.encoder->type != AVMEDIA_TYPE_AUDIO)
                    return fail("Unknown audio encoder " + name);
            } else if (m_format->audio_codec != AV_CODEC_ID_NONE) {
                m_audio.encoder = avcodec_find_encoder(m_format->audio_codec);
            }
            m_audio.active = m_audio.encoder != nullptr;
        }
        if (!m_video.active && !m_audio.active) {
            // Tells a source without sound, where the container could have held some, from the
            // other mismatches.
            if (!m_audio.inStream && !m_options.DisableAudio && m_format->audio_codec != AV_CODEC_ID_NONE)
                return fail("The source has no audio");
            return fail("The source has nothing this output can take");
        }
        // Must follow the choice of encoders and muxer, because their option lists decide where
        // each line goes.
        splitExtOptions();

        AVFormatContext* ic = m_input.get();
        // The container's start in each stream's own units: 1.4 s is 126000 in a time base of
        // 1/90000. Both pipes take off the same instant, so sound and picture stay in step.
        if (ic->start_time != AV_NOPTS_VALUE)
            for (Pipe* p : {&m_video, &m_audio})
                if (p->inStream)
                    p->startOffset = av_rescale_q(ic->start_time, AV_TIME_BASE_Q, p->inStream->time_base);
        // Used for progress reports; 0 means unknown. A source of 60 s with TimeStart 10 s and
        // TimeLength 20 s gives 50 s, then 20 s. If the duration is unknown, TimeLength is taken
        // as it is.
        int64_t total = ic->duration != AV_NOPTS_VALUE ? ic->duration : 0;
        if (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0)
            total = std::max<int64_t>(0, total - m_options.TimeStart);
        if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0 &&
            (total == 0 || m_options.TimeLength < total))
            total = m_options.TimeLength;
        m_totalDurationUs = total;
        return true;
    }

    // "name=value" lines go to the encoder or muxer that knows the name; a
    // leading "a" or "v" aims an encoder option at one kind of stream only.
    void splitExtOptions()
    {
        const AVClass* codecClass = avcodec_get_class();
        const AVClass* formatClass = avformat_get_class();
        // The fake-object flag searches by class alone, so no context has to exist yet. Options
        // common to all codecs are tried before the encoder's private ones.
        auto codecKnows = [&](const AVCodec* codec, const std::string& name) {
            if (!codec) return false;
            if (av_opt_find(&codecClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
            const AVClass* privClass = codec->priv_class;
            return privClass && av_opt_find(&privClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        };
        auto muxerKnows = [&](const std::string& name) {
            if (av_opt_find(&formatClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
            const AVClass* privClass = m_format->priv_class;
            return privClass && av_opt_find(&privClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        };
        for (const ExtOption& option : parseExtOptions(m_options.ExtOptions)) {
            const std::string& name = option.name;
            bool used = false;
            // One line can have several takers. "g=50" is a common codec option and reaches both
            // active encoders; of the two, "vg=50" reaches the video encoder alone, as "g" with
            // its prefix cut off.
            for (Pipe* p : {&m_video, &m_audio}) {
                if (!p->active) continue;
                const char prefix = p->kind == 0 ? 'v' : 'a';
                if (codecKnows(p->encoder, name)) {
                    // A repeated name overwrites the earlier value, so the last line wins.
                    av_dict_set(&p->encoderOptions, name.c_str(), option.value.c_str(), 0);
                    used = true;
                } else if (name.size() > 1 && name[0] == prefix && codecKnows(p->encoder, name.substr(1))) {
                    av_dict_set(&p->encoderOptions, name.c_str() + 1, option.value.c_str(), 0);
                    used = true;
                }
            }
            if (muxerKnows(name)) {
                av_dict_set(&m_muxerOptions, name.c_str(), option.value.c_str(), 0);
                used = true;
            }
            // An option nobody knows is logged and does not fail the job.
            if (!used) av_log(nullptr, AV_LOG_WARNING, "Option %s not used\n", name.c_str());
        }
    }

    bool openDecoders()
    {
        for (Pipe* p : {&m_video, &m_audio}) {
            if (!p->active) continue;
            const AVCodec* codec = avcodec_find_decoder(p->inStream->codecpar->codec_id);
            p->decoder.reset(avcodec_alloc_context3(codec));
            if (!p->decoder) return fail("Out of memory");
            int ret;
            if ((ret = avcodec_parameters_to_context(p->decoder.get(), p->inStream->codecpar)) < 0)
                return fail("Cannot read the source's stream", ret);
            // Gives the decoder the unit of the packets' timestamps, which the codec parameters do
            // not carry.
            p->decoder->pkt_timebase = p->inStream->time_base;
            // 0 lets FFmpeg choose the number of threads.
            p->decoder->thread_count = 0;
            // filterFrame() falls back on this rate when a picture carries no duration.
            if (p->kind == 0) p->decoder->framerate = av_guess_frame_rate(m_input.get(), p->inStream, nullptr);
            if ((ret = avcodec_open2(p->decoder.get(), codec, nullptr)) < 0)
                return fail("Cannot decode the source", ret);
        }
        return true;
    }

    // Links a buffer source, the filters in chain and a buffer sink into one configured graph.
    // p.source and p.sink are then the ends where frames go in and come out.
    bool buildGraph(Pipe& p, const std::string& sourceArgs, const std::string& chain)
    {
        const bool video = p.kind == 0;
        p.graph.reset(avfilter_graph_alloc());
        if (!p.graph) return fail("Out of memory");
        AVFilterGraph* graph = p.graph.get();
        // Applies to the scalers in this graph, those FFmpeg inserts for format changes included.
        // The graph frees the string.
        if (video) graph->scale_sws_opts = av_strdup("flags=bicubic");
        int ret;
        if ((ret = avfilter_graph_create_filter(&p.source, avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                                sourceArgs.c_str(), nullptr, graph)) < 0)
            return fail("Cannot set up filters", ret);
        if ((ret = avfilter_graph_create_filter(&p.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                                "out", nullptr, nullptr, graph)) < 0)
            return fail("Cannot set up filters", ret);
        ff::FilterInOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
        if (!outputs || !inputs) return fail("Out of memory");
        // The labels are seen from the chain: the source's open output feeds the chain's "in", and
        // the sink's open input takes its "out". Hence "in" stands on outputs and "out" on inputs.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = p.source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = p.sink;
        // The parser takes the lists over and changes the pointers, so the smart pointers let go
        // first. What it leaves unlinked is freed below, on failure too.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        ret = avfilter_graph_parse_ptr(graph, chain.c_str(), &in, &out, nullptr);
        avfilter_inout_free(&in);
        avfilter_inout_free(&out);
        if (ret < 0) return fail("Cannot set up filters (" + chain + ")", ret);
        // Sizes, formats and time bases are negotiated here; the encoders can read them from the
        // sink from now on.
        if ((ret = avfilter_graph_config(graph, nullptr)) < 0) return fail("Cannot set up filters (" + chain + ")", ret);
        return true;
    }

    // Describes the decoder's output to each graph and appends the conversions that lead to a
    // format the encoder takes.
    bool buildFilters()
    {
        const bool disc = m_options.TargetType != ttIgnore;
        if (m_video.active) {
            AVCodecContext* dec = m_video.decoder.get();
            if (dec->width <= 0 || dec->height <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE)
                return fail("The source's picture size is unknown");
            // Each side is settled alone: with a width given and no height, the source's height
            // stays.
            int width = disc ? m_disc.width : (m_width > 0 ? m_width : dec->width);
            int height = disc ? m_disc.height : (m_height > 0 ? m_height : dec->height);
            AVPixelFormat pixelFormat = disc ? AV_PIX_FMT_YUV420P : fitPixelFormat(m_video.encoder, dec->pix_fmt);
            // Subsampled chroma needs sides that divide evenly.
            if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat)) {
                // With 4:2:0 both steps are 2, so a width of 853 becomes 852. max() keeps one step
                // where a side would round down to 0.
                int stepW = 1 << desc->log2_chroma_w, stepH = 1 << desc->log2_chroma_h;
                width = std::max(stepW, width / stepW * stepW);
                height = std::max(stepH, height / stepH * stepH);
            }
            AVRational sourceRate = av_guess_frame_rate(m_input.get(), m_video.inStream, nullptr);
            // A disc's rate comes first, then the requested one, then the source's. A disc's rate
            // is fixed, so only the others are fitted to the encoder and container.
            AVRational rate = disc ? m_disc.frameRate : m_requestedRate;
            if (rate.num <= 0) rate = snapNtscRate(sourceRate);
            if (!disc) rate = fitFrameRate(m_video.encoder, m_format, rate);
            m_video.frameRate = rate;

            AVRational sar = av_guess_sample_aspect_ratio(m_input.get(), m_video.inStream, nullptr);
            // 0/1 is FFmpeg's value for an unknown pixel shape.
            if (sar.num <= 0 || sar.den <= 0) sar = {0, 1};
            AVRational timeBase = m_video.inStream->time_base;
            std::string args = "video_size=" + std::to_string(dec->width) + "x" + std::to_string(dec->height) +
                               ":pix_fmt=" + std::to_string(int(dec->pix_fmt)) + ":time_base=" + rationalText(timeBase) +
                               ":pixel_aspect=" + rationalText(sar);
            if (sourceRate.num > 0 && sourceRate.den > 0) args += ":frame_rate=" + rationalText(sourceRate);

            // From 1920x1080 at 50 to 1280x720 at 25, without filters or aspect asked for, the
            // text is "fps=fps=25/1,scale=w=1280:h=720,format=pix_fmts=yuv420p" for a yuv420p
            // encoder.
            std::vector<std::string> chain;
            std::string fps = "fps=fps=" + rationalText(rate);
            // Dropping frames before scaling spares the scaler work.
            const bool fewerFrames = sourceRate.num > 0 && av_cmp_q(rate, sourceRate) < 0;
            if (fewerFrames) chain.push_back(fps);
            if (width != dec->width || height != dec->height)
                chain.push_back("scale=w=" + std::to_string(width) + ":h=" + std::to_string(height));
            // These see the scaled picture and may change its size again, so openVideoEncoder()
            // asks the sink for the final one.
            if (!m_options.VideoFilters.empty()) chain.push_back(m_options.VideoFilters);
            // When the rate rises, fps goes behind the scaler and the user's filters, which then
            // need not work on the repeated pictures.
            if (!fewerFrames) chain.push_back(fps);
            // Stands after everything that can alter size or pixel shape, so that the requested
            // aspect is the one that remains.
            if (m_aspect.num > 0) chain.push_back("setdar=dar=" + rationalText(m_aspect));
            chain.push_back(std::string("format=pix_fmts=") + av_get_pix_fmt_name(pixelFormat));
            std::string text;
            for (const std::string& part : chain) text += (text.empty() ? "" : ",") + part;
            if (!buildGraph(m_video, args, text)) return false;
        }
        if (m_audio.active) {
            AVCodecContext* dec = m_audio.decoder.get();
            if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0 || dec->sample_fmt == AV_SAMPLE_FMT_NONE)
                return fail("The source's sound format is unknown");
            AVChannelLayout sourceLayout{};
            // Some sources give a channel count without saying which speakers are meant; the
            // default for that count is assumed, stereo for 2.
            if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&sourceLayout, dec->ch_layout.nb_channels);
            else
                av_channel_layout_copy(&sourceLayout, &dec->ch_layout);
            std::string args = "time_base=" + rationalText(m_audio.inStream->time_base) +
                               ":sample_rate=" + std::to_string(dec->sample_rate) +
                               ":sample_fmt=" + av_get_sample_fmt_name(dec->sample_fmt) +
                               ":channel_layout=" + layoutText(sourceLayout);
            av_channel_layout_uninit(&sourceLayout);

            int sampleRate = disc ? m_disc.sampleRate
                                  : (m_options.AudioSampleRate > 0 ? m_options.AudioSampleRate : dec->sample_rate);
            sampleRate = fitSampleRate(m_audio.encoder, m_format, sampleRate);
            int channels = (disc && m_disc.channels > 0)
                               ? m_disc.channels
                               : (m_options.AudioChannels > 0 ? m_options.AudioChannels : dec->ch_layout.nb_channels);
            channels = fitChannelCount(m_audio.encoder, channels);
            AVChannelLayout layout{};
            // Starts from the default layout for this count. If the encoder lists a layout with as
            // many channels, that one replaces it, since the encoder may refuse another
            // arrangement. The list ends at an entry with no channels.
            av_channel_layout_default(&layout, channels);
            if (m_audio.encoder->ch_layouts)
                for (const AVChannelLayout* l = m_audio.encoder->ch_layouts; l->nb_channels; ++l)
                    if (l->nb_channels == channels) {
                        av_channel_layout_uninit(&layout);
                        av_channel_layout_copy(&layout, l);
                        break;
                    }
            AVSampleFormat sampleFormat = fitSampleFormat(m_audio.encoder, dec->sample_fmt);

            std::string text;
            // 256 leaves the sound as it is and 0 mutes it; 128 gives "volume=volume=0.500000,". A
            // negative value adds no filter.
            if (m_options.AudioVolume >= 0 && m_options.AudioVolume != 256) {
                char gain[64];
                std::snprintf(gain, sizeof gain, "volume=volume=%.6f,", m_options.AudioVolume / 256.0);
                text += gain;
            }
            // aresample converts the rate; aformat then pins sample format, rate and layout, so
            // the sink gives out just what openAudioEncoder() will read from it.
            text += "aresample=" + std::to_string(sampleRate) +
                    ",aformat=sample_fmts=" + av_get_sample_fmt_name(sampleFormat) +
                    ":sample_rates=" + std::to_string(sampleRate) + ":channel_layouts=" + layoutText(layout);
            av_channel_layout_uninit(&layout);
            if (!buildGraph(m_audio, args, text)) return false;
        }
        return true;
    }

    // Takes the picture's properties from the sink and not from the plan, because the encoder must
    // match the frames that really arrive.
    bool openVideoEncoder()
    {
        Pipe& p = m_video;
        const bool disc = m_options.TargetType != ttIgnore;
        p.encoderContext.reset(avcodec_alloc_context3(p.encoder));
        AVCodecContext* enc = p.encoderContext.get();
        if (!enc) return fail("Out of memory");
        enc->width = av_buffersink_get_w(p.sink);
        enc->height = av_buffersink_get_h(p.sink);
        enc->pix_fmt = AVPixelFormat(av_buffersink_get_format(p.sink));
        enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(p.sink);
        enc->framerate = p.frameRate;
        // May differ from the sink's time base; encode() rescales each timestamp from one to the
        // other.
        enc->time_base = fitTimeBase(p.encoder, av_buffersink_get_time_base(p.sink));
        enc->thread_count = 0;
        const AVCodecContext* dec = p.decoder.get();
        enc->color_range = dec->color_range;
        if (disc) {
            enc->bit_rate = m_disc.videoBitrate;
            enc->rc_max_rate = m_disc.maxRate;
            enc->rc_min_rate = m_disc.minRate;
            enc->rc_buffer_size = m_disc.bufferSize;
            enc->gop_size = m_disc.gopSize;
            // Replaces a line of the same name from ExtOptions, and must be set before the options
            // are copied below.
            if (m_disc.scanOffset) av_dict_set(&p.encoderOptions, "scan_offset", "1", 0);
        } else if (m_options.VideoBitrate > 0) {
            enc->bit_rate = m_options.VideoBitrate;
        }
        // Containers with this flag keep the codec's headers in the file's own header, so the
        // encoder must deliver them when it is opened and not within the packets.
        if (m_format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_copy(&options, p.encoderOptions, 0);
        int ret = avcodec_open2(enc, p.encoder, &options);
        av_dict_free(&options);
        if (ret < 0) return fail(std::string("Cannot encode video with ") + p.encoder->name, ret);
        return true;
    }

    // Opens the encoder with the sink's format. withBitrate is false on the second try, which this
    // method makes by calling itself; as that call cannot ask for another, there are two tries at
    // most.
    bool openAudioEncoder(bool withBitrate)
    {
        Pipe& p = m_audio;
        const bool disc = m_options.TargetType != ttIgnore;
        p.encoderContext.reset(avcodec_alloc_context3(p.encoder));
        AVCodecContext* enc = p.encoderContext.get();
        if (!enc) return fail("Out of memory");
        enc->sample_fmt = AVSampleFormat(av_buffersink_get_format(p.sink));
        enc->sample_rate = av_buffersink_get_sample_rate(p.sink);
        int ret;
        if ((ret = av_buffersink_get_ch_layout(p.sink, &enc->ch_layout)) < 0) return fail("Cannot set up sound", ret);
        // One tick per sample: at 48000 Hz a timestamp of 48000 is one second.
        enc->time_base = {1, enc->sample_rate};
        enc->thread_count = 0;
        if (disc)
            enc->bit_rate = m_disc.audioBitrate;
        else if (withBitrate && m_options.AudioBitrate > 0)
            enc->bit_rate = m_options.AudioBitrate;
        if (m_format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        // A second try needs the complete set again, so the pipe's own options stay untouched.
        av_dict_copy(&options, p.encoderOptions, 0);
        ret = avcodec_open2(enc, p.encoder, &options);
        av_dict_free(&options);
        if (ret < 0) {
            // Some encoders refuse a bitrate at some rates (Vorbis at 8000 Hz);
            // their own default still makes the file.
            if (withBitrate && !disc && m_options.AudioBitrate > 0) return openAudioEncoder(false);
            return fail(std::string("Cannot encode sound with ") + p.encoder->name, ret);
        }
        // Encoders such as AAC want a fixed number of samples per frame. The sink regroups the
        // sound to that size; the last frame may be shorter.
        if (!(p.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0)
            av_buffersink_set_frame_size(p.sink, unsigned(enc->frame_size));
        return true;
    }

    bool openEncoders()
    {
        if (m_video.active && !openVideoEncoder()) return false;
        if (m_audio.active && !openAudioEncoder(true)) return false;
        return true;
    }

    // The name lies in the output's folder, so that the final rename stays within one directory,
    // and keeps the extension. With token 0a1b2c3d, movie.mp4 gives .movie.0a1b2c3d.part.mp4.
    bool makeTemporaryName()
    {
        fs::path final(m_outputName);
        fs::path folder = final.parent_path();
        std::random_device device;
        std::mt19937 random(device());
        for (int attempt = 0; attempt < 100; ++attempt) {
            char token[16];
            std::snprintf(token, sizeof token, "%08x", unsigned(random()));
            fs::path candidate =
                folder / ("." + final.stem().string() + "." + token + ".part" + final.extension().string());
            std::error_code ec;
            // An error from exists() reads as unused too; a missing folder is then reported by
            // avio_open2() with its cause.
            if (!fs::exists(candidate, ec)) {
                m_temporary = candidate.string();
                return true;
            }
        }
        return fail("Cannot name a temporary file");
    }

    // An empty m_temporary means there is nothing to remove, so the second call from the
    // destructor does nothing. A failed removal is ignored, as the job's result is already
    // decided.
    void removeTemporary()
    {
        if (m_temporary.empty()) return;
        std::error_code ec;
        fs::remove(m_temporary, ec);
        m_temporary.clear();
    }

    // The order is fixed: the streams and their parameters first, then the file, then the header,
    // which describes those streams.
    bool openOutput()
    {
        if (!makeTemporaryName()) return false;
        AVFormatContext* oc = nullptr;
        int ret;
        if ((ret = avformat_alloc_output_context2(&oc, m_format, nullptr, m_temporary.c_str())) < 0 || !oc)
            return fail("Cannot create the output", ret);
        // From here each failing return leaves the muxer to m_output.
        m_output.reset(oc);
        // Makes writing obey pause and cancel as reading does.
        oc->interrupt_callback = {interruptCallback, &m_control};
        oc->max_delay = 700000;
        for (Pipe* p : {&m_video, &m_audio}) {
            if (!p->active) continue;
            AVStream* st = avformat_new_stream(oc, nullptr);
            if (!st) return fail("Out of memory");
            p->outStream = st;
            if ((ret = avcodec_parameters_from_context(st->codecpar, p->encoderContext.get())) < 0)
                return fail("Cannot create the output", ret);
            // This is a wish: avformat_write_header() may choose another time base, so encode()
            // reads the stream's value for each packet.
            st->time_base = p->encoderContext->time_base;
            // The encoder's buffer and rate figures let the muxer size its own buffers.
            const AVCodecContext* enc = p->encoderContext.get();
            for (int i = 0; i < enc->nb_coded_side_data; ++i) {
                // The stream gets its own copy, because the encoder's data is freed with its
                // context.
                const AVPacketSideData& sd = enc->coded_side_data[i];
                if (uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size)) std::memcpy(copy, sd.data, sd.size);
            }
            if (p->kind == 0) {
                st->avg_frame_rate = p->frameRate;
                st->sample_aspect_ratio = p->encoderContext->sample_aspect_ratio;
                if (!m_options.VideoTag.empty()) {
                    std::string code = m_options.VideoTag.substr(0, 4);
                    // MKTAG reads four characters, so a short code is padded: "DIV" becomes "DIV"
                    // and a space.
                    code.resize(4, ' ');
                    uint32_t tag = MKTAG(code[0], code[1], code[2], code[3]);
                    // A code the container cannot store would make the whole file fail.
                    if (containerTakesTag(m_format, st->codecpar->codec_id, tag)) st->codecpar->codec_tag = tag;
                }
            }
        }
        if (m_options.TargetType != ttIgnore) {
            // Set after splitExtOptions(), so the disc's figures replace lines of the same name. A
            // muxRate of 0 or a negative preloadUs leaves the muxer its own value.
            av_dict_set_int(&m_muxerOptions, "packetsize", m_disc.packetSize, 0);
            if (m_disc.muxRate > 0) av_dict_set_int(&m_muxerOptions, "muxrate", m_disc.muxRate, 0);
            if (m_disc.preloadUs >= 0) av_dict_set_int(&m_muxerOptions, "preload", m_disc.preloadUs, 0);
        }
        const std::string url = "file:" + m_temporary;
        // Creates the file on disk; a failure after this leaves something for removeTemporary() to
        // delete.
        if ((ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, nullptr)) < 0)
            return fail("Cannot write into the output folder", ret);
        AVDictionary* options = nullptr;
        av_dict_copy(&options, m_muxerOptions, 0);
        // Must come before the first packet; av_write_trailer() in convert() is its counterpart.
        ret = avformat_write_header(oc, &options);
        av_dict_free(&options);
        if (ret < 0) return fail(std::string("The ") + m_format->name + " container cannot take these streams", ret);
        return true;
    }

    // ---- decoding thread: read, decode, filter, hand over ----

    void decodeLoop()
    {
        ff::PacketPtr packet = ff::makePacket();
        if (!packet) {
            abortWith("Out of memory");
            return;
        }
        // Turns false after an abort or a cancel. No end marker is queued then; convert() learns
        // of it through pop().
        bool ok = true;
        while (ok) {
            if (!m_control.waitWhilePaused()) return;
            // Ends reading early once TimeLength has cut off every active stream, instead of
            // running through the rest of the source.
            if ((!m_video.active || m_video.inputDone) && (!m_audio.active || m_audio.inputDone)) break;
            int ret = av_read_frame(m_input.get(), packet.get());
            if (ret == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(5ms);  // the demuxer has nothing yet
                continue;
            }
            if (ret < 0) {
                // An interrupted read fails here as well and must not pass for the end of the
                // source.
                if (m_control.cancelled()) return;
                break;  // end of the source; a damaged tail ends it as well
            }
            Pipe* p = nullptr;
            if (m_video.active && packet->stream_index == m_video.inStream->index) p = &m_video;
            if (m_audio.active && packet->stream_index == m_audio.inStream->index) p = &m_audio;
            // A stream past its TimeLength has its packets dropped without decoding.
            if (p && !p->inputDone) ok = decodePacket(*p, packet.get());
            av_packet_unref(packet.get());
        }
        // Empties what is held back: first the decoder's delayed frames, then, once its source is
        // closed, the graph's. Closing the source earlier would shut out the decoder's last
        // frames.
        for (Pipe* p : {&m_video, &m_audio}) {
            if (!ok || !p->active) continue;
            ok = decodePacket(*p, nullptr);
            int ret;
            // Closing at the end of the last frame, not its start, keeps that
            // frame through the rate conversion.
            if (ok && (ret = av_buffersrc_close(p->source, p->endPts, AV_BUFFERSRC_FLAG_PUSH)) < 0)
                ok = abortWith("Filter error", ret);
            if (ok) ok = pullFiltered(*p);
        }
        // Queued behind all frames, so convert() has taken every one of them when it meets the
        // marker.
        if (ok) m_queue.push({-1, nullptr});
    }

    // For the decoding thread: besides keeping the message it raises aborted, so that the encoding
    // side does not go on waiting for frames.
    bool abortWith(const std::string& message, int ret = 0)
    {
        fail(message, ret);
        m_control.aborted = true;
        return false;
    }

    // Sends one packet, or null to start draining, and passes on each frame the decoder has ready.
    // Taking them all makes room for the next packet. False means aborted or cancelled; damaged
    // data returns true.
    bool decodePacket(Pipe& p, const AVPacket* packet)
    {
        AVCodecContext* dec = p.decoder.get();
        int ret = avcodec_send_packet(dec, packet);
        if (ret < 0 && ret != AVERROR_EOF) {
            ++m_decodeErrors;  // damaged data: skip it as players do
            return !m_control.cancelled();
        }
        ff::FramePtr frame = ff::makeFrame();
        if (!frame) return abortWith("Out of memory");
        while (true) {
            ret = avcodec_receive_frame(dec, frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                ++m_decodeErrors;
                break;
            }
            bool ok = filterFrame(p, frame.get());
            av_frame_unref(frame.get());
            if (!ok) return false;
        }
        return !m_control.cancelled();
    }

    // Moves a frame from source time to output time, drops it if it lies outside the wanted range,
    // and feeds the graph. With a time base of 1/90000, a startOffset of 126000 and a TimeStart of
    // 0.5 s, a pts of 216000 becomes 90000, which is 1 s into the source, and then 45000, 0.5 s
    // into the output.
    bool filterFrame(Pipe& p, AVFrame* frame)
    {
        const AVRational timeBase = p.inStream->time_base;
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        // A frame without a timestamp follows the last one: sound by its sample count, where 1024
        // samples at 48000 Hz are 1920 ticks of 1/90000, and a picture by its duration but at
        // least one tick, so that time moves on. A first frame is placed at the source's start.
        if (pts == AV_NOPTS_VALUE) {
            if (p.lastPts == AV_NOPTS_VALUE) pts = p.startOffset;
            else if (p.kind == 1) pts = p.lastPts + av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, timeBase);
            else pts = p.lastPts + std::max<int64_t>(1, frame->pkt_duration);
        }
        // Kept for dropped frames too, and before the offset is taken off, so the count stays in
        // source time.
        p.lastPts = pts;
        pts -= p.startOffset;
        const int64_t atUs = av_rescale_q(pts, timeBase, AV_TIME_BASE_Q);
        if (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0) {
            // These frames had to be decoded, as later ones may be built from them, but they end
            // here.
            if (atUs < m_options.TimeStart) return true;
            pts -= av_rescale_q(m_options.TimeStart, AV_TIME_BASE_Q, timeBase);
        }
        // atUs counts from the source's start, so the limit includes TimeStart: with 2 s and a
        // length of 3 s, a frame at 5 s is the first one left out. A frame that begins just before
        // the limit is kept whole.
        if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0 &&
            atUs >= (m_options.TimeStart > 0 ? m_options.TimeStart : 0) + m_options.TimeLength) {
            p.inputDone = true;
            return true;
        }
        frame->pts = pts;
        int64_t duration = 0;
        if (p.kind == 1 && frame->sample_rate > 0)
            duration = av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, timeBase);
        else if (frame->pkt_duration > 0)
            duration = frame->pkt_duration;
        else if (p.decoder->framerate.num > 0 && p.decoder->framerate.den > 0)
            duration = av_rescale_q(1, av_inv_q(p.decoder->framerate), timeBase);
        // At 25 pictures per second in 1/90000 a frame lasts 3600 ticks, so one at 90000 ends at
        // 93600. decodeLoop() closes the graph's source with this value; max() keeps a frame out
        // of order from pulling it back.
        p.endPts = p.endPts == AV_NOPTS_VALUE ? pts + duration : std::max(p.endPts, pts + duration);
        int ret;
        // With flags of 0 the graph takes over the frame's data and leaves frame empty, so its
        // fields have to be read before this call.
        if ((ret = av_buffersrc_add_frame_flags(p.source, frame, 0)) < 0) return abortWith("Filter error", ret);
        return pullFiltered(p);
    }

    // One frame put in may yield none or several, the fps filter being one reason, so the sink is
    // read until it wants more input or is finished. push() blocks while encoding is behind, and
    // that is what holds back reading.
    bool pullFiltered(Pipe& p)
    {
        while (true) {
            ff::FramePtr out = ff::makeFrame();
            if (!out) return abortWith("Out of memory");
            int ret = av_buffersink_get_frame(p.sink, out.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret < 0) return abortWith("Filter error", ret);
            if (!m_queue.push({p.kind, std::move(out)})) return false;
        }
    }

    // ---- encoding side (the calling thread) ----

    bool encode(Pipe& p, AVFrame* frame)
    {
        AVCodecContext* enc = p.encoderContext.get();
        // A null frame tells the encoder that no more will come and makes it release what it
        // holds.
        if (frame) {
            if (frame->pts != AV_NOPTS_VALUE)
                frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(p.sink), enc->time_base);
            // An encoder treats a given picture type as a request; the one left from the source
            // would impose the source's choice of key frames.
            if (p.kind == 0) frame->pict_type = AV_PICTURE_TYPE_NONE;
        }
        int ret = avcodec_send_frame(enc, frame);
        if (ret < 0 && ret != AVERROR_EOF) return fail(std::string("Encoding with ") + p.encoder->name + " failed", ret);
        if (frame) ++p.framesEncoded;
        // Fetching every ready packet after each frame leaves the encoder able to accept the next.
        while (true) {
            ret = avcodec_receive_packet(enc, m_packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret < 0) return fail(std::string("Encoding with ") + p.encoder->name + " failed", ret);
            AVPacket* pkt = m_packet.get();
            av_packet_rescale_ts(pkt, enc->time_base, p.outStream->time_base);
            pkt->stream_index = p.outStream->index;
            // Read before the write, which takes the packet's data and leaves m_packet blank. The
            // position is the furthest end over both streams: a pts of 48000 with duration 1024 in
            // 1/48000 gives 1021333 microseconds.
            int64_t end = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (end != AV_NOPTS_VALUE)
                m_positionUs = std::max(m_positionUs,
                                        av_rescale_q(end + pkt->duration, p.outStream->time_base, AV_TIME_BASE_Q));
            ++p.packetsWritten;
            if ((ret = av_interleaved_write_frame(m_output.get(), pkt)) < 0)
                return fail(std::string("Writing the ") + m_format->name + " file failed", ret);
        }
    }

    // Calls back at most every 500 ms unless forced. The frame number is -1 for a job without a
    // picture, and the size is what has been handed to the file so far.
    void reportProgress(bool force)
    {
        auto now = Clock::now();
        if (!force && now - m_lastProgress < 500ms) return;
        m_lastProgress = now;
        if (!m_progress) return;
        TProgressInfo info;
        info.FrameNumber = m_video.active ? m_video.framesEncoded : -1;
        AVFormatContext* oc = m_output.get();
        info.CurrentSize = oc && oc->pb ? std::max<int64_t>(0, avio_tell(oc->pb)) : 0;
        info.CurrentDuration = m_positionUs;
        info.TotalDuration = m_totalDurationUs;
        double seconds = std::chrono::duration<double>(now - m_started).count();
        // Avoids a division by zero right after the start. FPS is measured against real time,
        // pauses included, while BitRate uses the output's own time: 1000000 bytes for 8 s make
        // 1000000 bits per second.
        if (seconds > 0) {
            info.FPS = int(info.FrameNumber > 0 ? info.FrameNumber / seconds : 0);
            info.BitRate = m_positionUs > 0 ? info.CurrentSize * 8.0 / (m_positionUs / 1e6) : 0;
        }
        m_progress(info);
    }

    // Starts the decoding thread, encodes what it queues until the end marker, flushes the
    // encoders, joins the thread and writes the trailer.
    bool convert()
    {
        m_packet = ff::makePacket();
        if (!m_packet) return fail("Out of memory");
        m_started = m_lastProgress = Clock::now();
        // An exception leaving a thread's function would terminate the program, so it is caught
        // and turned into an abort.
        m_decodeThread = std::thread([this] {
            try {
                decodeLoop();
            } catch (...) {
                m_control.aborted = true;  // the job fails with its default message
            }
        });
        bool ok = true;
        while (ok) {
            FrameQueue::Item item;
            FrameQueue::Pop got = m_queue.pop(item);
            if (got == FrameQueue::Pop::Cancelled) {
                ok = false;
                break;
            }
            if (got == FrameQueue::Pop::Item) {
                if (item.kind < 0) break;
                if (!m_control.waitWhilePaused()) {
                    ok = false;
                    break;
                }
                ok = encode(item.kind == 0 ? m_video : m_audio, item.frame.get());
            } else if (!m_control.waitWhilePaused()) {
                ok = false;  // stopped while paused with nothing queued
                break;
            }
            // Reached after a Timeout as well, so reports continue while a slow source delivers
            // nothing.
            reportProgress(false);
        }
        // Encoders hold frames back to look ahead; without this flush the end of the output would
        // be missing.
        for (Pipe* p : {&m_video, &m_audio})
            if (ok && p->active) ok = encode(*p, nullptr);
        // Must come before join(): the decoding thread may be waiting for room in a queue that
        // nobody empties any more.
        if (!ok) m_control.aborted = true;
        m_decodeThread.join();
        if (!ok || m_control.cancelled()) return false;
        int ret;
        if ((ret = av_write_trailer(m_output.get())) < 0) return fail("Finishing the file failed", ret);
        // Forced, and after the trailer, so that the last report carries the final size.
        reportProgress(true);
        // A stream in which nothing could be decoded passes every earlier step without an error,
        // because damaged data is skipped.
        for (Pipe* p : {&m_video, &m_audio})
            if (p->active && p->packetsWritten == 0)
                return fail(p->kind == 0 ? "No picture could be decoded from the source"
                                         : "No sound could be decoded from the source");
        return true;
    }

    // The written file must read back with the streams asked for before it
    // may take the output's name.
    bool finishOutput()
    {
        AVFormatContext* oc = m_output.get();
        int ret = 0;
        // Closed by hand because m_output's deleter drops the result, and buffered bytes can fail
        // as late as this, on a full disk for instance. avio_closep() sets pb to null, so the
        // deleter does not close it again.
        if (oc->pb) {
            avio_flush(oc->pb);
            if (oc->pb->error < 0) return fail("Writing the file failed", oc->pb->error);
            ret = avio_closep(&oc->pb);
        }
        m_output.reset();
        if (ret < 0) return fail("Writing the file failed", ret);

        AVFormatContext* check = nullptr;
        const std::string url = "file:" + m_temporary;
        if ((ret = avformat_open_input(&check, url.c_str(), nullptr, nullptr)) < 0)
            return fail("The written file cannot be read back", ret);
        ff::InputContextPtr checked(check);
        // Only containers without a header need packets read to list their streams.
        if (check->ctx_flags & AVFMTCTX_NOHEADER) {
            // 4 << 20 is 4194304 bytes, which bounds how much of the new file is read again.
            check->probesize = 4 << 20;
            if ((ret = avformat_find_stream_info(check, nullptr)) < 0)
                return fail("The written file cannot be read back", ret);
        }
        int videoCount = 0, audioCount = 0;
        for (unsigned i = 0; i < check->nb_streams; ++i) {
            AVStream* st = check->streams[i];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) ++videoCount;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audioCount;
        }
        // Closes the file before the rename, which some systems refuse for an open file.
        checked.reset();
        if ((m_video.active && videoCount == 0) || (m_audio.active && audioCount == 0))
            return fail("The written file lacks a stream it should hold");
        // The last look before an existing file of that name is replaced. No message is needed, as
        // run() reports the stop.
        if (m_control.stopRequested) return false;
        std::error_code ec;
        fs::rename(m_temporary, m_outputName, ec);
        if (ec) return fail("Cannot move the file onto its name: " + ec.message());
        // The file now has its final name; nothing is left for removeTemporary().
        m_temporary.clear();
        return true;
    }

    ff::InputContextPtr m_input;
    std::string m_inputName, m_outputName;
    TOutputOptions m_options;
    JobControl& m_control;
    const ProgressFn& m_progress;
    FrameQueue m_queue;
    Pipe m_video, m_audio;
    const AVOutputFormat* m_format = nullptr;
    DiscSettings m_disc{};
    // A numerator of 0 means not asked for: the source's rate is then used, and no setdar filter
    // is added.
    AVRational m_requestedRate{0, 0}, m_aspect{0, 0};
    int m_width = 0, m_height = 0;
    AVDictionary* m_muxerOptions = nullptr;
    ff::OutputContextPtr m_output;
    std::string m_temporary;
    std::thread m_decodeThread;
    ff::PacketPtr m_packet;
    // Guards m_error, which either thread may set.
    std::mutex m_errorMutex;
    std::string m_error;
    int64_t m_decodeErrors = 0;
    // Both in microseconds and used on the calling thread only.
    int64_t m_positionUs = 0, m_totalDurationUs = 0;
    Clock::time_point m_started, m_lastProgress;
};

}  // namespace

// Returns an opened source with at least one decodable stream of sound or moving picture, or null
// with the reason in error. A non-null control must outlive the context, whose callback keeps the
// pointer; with null, opening cannot be interrupted.
ff::InputContextPtr openSource(const std::string& fileName, JobControl* control, std::string& error)
{
    std::error_code ec;
    // Keeps out folders, pipes and devices, on which opening could block or fail late.
    if (!fs::is_regular_file(fs::path(fileName), ec)) {
        error = "Not a readable file";
        return nullptr;
    }
    // Allocated here and not by avformat_open_input(), so that the callback is already in place
    // while the file is being opened.
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        error = "Out of memory";
        return nullptr;
    }
    ic->interrupt_callback = {interruptCallback, control};
    int ret;
    // "file:" keeps a name such as "http:x.mp4" a local path.
    const std::string url = "file:" + fileName;
    // FFmpeg frees ic itself when this fails, so there is nothing to release.
    if ((ret = avformat_open_input(&ic, url.c_str(), nullptr, nullptr)) < 0) {
        error = "Cannot open the source: " + ff::errorText(ret);
        return nullptr;
    }
    ff::InputContextPtr input(ic);
    // Plain text would be read as a picture of its characters: not media.
    if (ic->iformat && std::strcmp(ic->iformat->name, "tty") == 0) {
        error = "Not a media file";
        return nullptr;
    }
    // Some containers reveal their streams or codecs only in their packets, so the check below
    // needs this to have read some.
    if ((ret = avformat_find_stream_info(ic, nullptr)) < 0) {
        error = "Cannot read the source: " + ff::errorText(ret);
        return nullptr;
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        if (((type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) || type == AVMEDIA_TYPE_AUDIO) &&
            avcodec_find_decoder(st->codecpar->codec_id))
            return input;
    }
    error = "The source holds no sound or picture";
    return nullptr;
}

// Tests what can be judged without the source, with the same parsing and format choice as
// planOutput(), so that a bad option is reported before a job starts. It does not touch the output
// file.
bool validateOutput(const std::string& fileName, const TOutputOptions& options, std::string& error)
{
    if (fileName.empty()) {
        error = "No output file name";
        return false;
    }
    OptionTexts texts;
    if (!parseOptionTexts(options, texts, error)) return false;
    if (!resolveFormat(fileName, options)) {
        error = "Unknown output format";
        return false;
    }
    // A disc target brings its own encoders and planOutput() ignores the names in the options, so
    // they are checked for other targets only.
    if (options.TargetType == ttIgnore) {
        std::string video = encoderName(options.VideoCodec), audio = encoderName(options.AudioCodec);
        auto known = [](const std::string& name, AVMediaType type) {
            const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
            if (!codec) codec = avcodec_find_encoder_by_name(lowerCase(name).c_str());
            return codec && codec->type == type;
        };
        if (!options.DisableVideo && !video.empty() && !known(video, AVMEDIA_TYPE_VIDEO)) {
            error = "Unknown video encoder " + video;
            return false;
        }
        if (!options.DisableAudio && !audio.empty() && !known(audio, AVMEDIA_TYPE_AUDIO)) {
            error = "Unknown audio encoder " + audio;
            return false;
        }
    }
    return true;
}

// Runs the whole conversion on the calling thread and returns when it is over. With a null source
// the job opens inputName itself. The result is made before the Job's destructor releases what is
// left.
JobResult runJob(ff::InputContextPtr source, const std::string& inputName, const std::string& outputName,
                 const TOutputOptions& options, JobControl& control, const ProgressFn& progress)
{
    Job job(std::move(source), inputName, outputName, options, control, progress);
    return job.run();
}

}  // namespace clipvale::engine::transcode
