/*
 * Decides which source streams can be stored without re-encoding, then moves their packets into
 * the output. planCopies puts each candidate to muxerStoresCopy, which initialises a throwaway
 * muxer over a sink that discards its bytes; the answers become plan.copies, notes and the names
 * of fallback encoders. RemuxStage works from plan.copies: addStreams creates the output streams,
 * write routes packets by source stream index, and everyStreamWritten checks afterwards that the
 * main ones received something. Trial and real output both go through setupCopiedStream, so the
 * muxer is asked about the same parameters it is later given.
 */
#include "engine/module/transcode/TranscodeRemux.h"

#include "engine/module/transcode/TranscodeKeep.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeQuality.h"
#include "engine/module/transcode/TranscodeSource.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace clipvale::engine::transcode {

namespace {

// A seekable output that keeps nothing: a trial muxer writes into it.
struct NullSink {
    // After writing 100 bytes, seeking to 10 and writing 4 more, position is 14 and size stays
    // 100: size is the furthest byte written, not the sum of the writes.
    int64_t position = 0;
    int64_t size = 0;
};

int nullSinkWrite(void* opaque, uint8_t*, int size)
{
    auto* sink = static_cast<NullSink*>(opaque);
    sink->position += size;
    sink->size = std::max(sink->size, sink->position);
    // Reporting the full size tells the I/O layer that the write succeeded, though the bytes are
    // dropped.
    return size;
}

int64_t nullSinkSeek(void* opaque, int64_t offset, int whence)
{
    auto* sink = static_cast<NullSink*>(opaque);
    // AVSEEK_SIZE asks for the length and must not move the position, so it is answered before the
    // real seeks. AVSEEK_FORCE is only a hint and is masked off below.
    if (whence & AVSEEK_SIZE) return sink->size;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: sink->position = offset; break;
    case SEEK_CUR: sink->position += offset; break;
    case SEEK_END: sink->position = sink->size + offset; break;
    default: return AVERROR(EINVAL);
    }
    return sink->position;
}

// What a trial muxer says about a stream it refuses is no error of the
// job: its messages are kept out of the log. The contexts are marked
// through their opaque pointer.
char g_trialMarker;
void (*g_nextLogCallback)(void*, int, const char*, va_list) = av_log_default_callback;

void trialLogFilter(void* context, int level, const char* format, va_list args)
{
    // A logging context starts with a pointer to its AVClass. The class has to be compared before
    // the cast, because only an AVFormatContext has the opaque field read next; everything else
    // goes on to the next callback.
    if (context && *static_cast<const AVClass**>(context) == avformat_get_class() &&
        static_cast<AVFormatContext*>(context)->opaque == &g_trialMarker)
        return;
    g_nextLogCallback(context, level, format, args);
}

void quietTrials()
{
    static std::once_flag once;
    // FFmpeg has one log callback for the whole process, so it is installed once, however many
    // jobs are planning at the same time.
    std::call_once(once, [] { av_log_set_callback(trialLogFilter); });
}

// A trial muxer with its null output; frees both.
struct TrialMuxer {
    NullSink sink;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    // Runs on every return path of muxerStoresCopy, including those where context or io is still
    // null. The I/O context is detached first because this struct owns it. Its buffer is freed
    // through io->buffer, since avio_context_free leaves the buffer alone and FFmpeg may have
    // replaced the one first passed in.
    ~TrialMuxer()
    {
        if (context) {
            context->pb = nullptr;
            avformat_free_context(context);
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Stream tags that describe the source file, not the stream.
bool droppedStreamTag(const char* key)
{
    // These values would be carried over as plain text and could contradict the new file. Names
    // match whole and without regard to case, while "_statistics_" matches as a prefix of 12
    // characters.
    static constexpr const char* kDropped[] = {"encoder", "duration", "bps", "number_of_frames", "number_of_bytes"};
    for (const char* d : kDropped)
        if (av_strcasecmp(d, key) == 0) return true;
    return av_strncasecmp(key, "_statistics_", 12) == 0;
}

// The code players expect for a copied picture in the MP4 family (hvc1 for
// HEVC, avc1 for H.264); 0 elsewhere.
uint32_t copiedVideoTag(const AVOutputFormat* format, AVCodecID codec)
{
    // HEVC is settled by defaultVideoTag; H.264 gets its own lookup, and only in a container whose
    // tag table reads avc1 as H.264.
    if (uint32_t tag = defaultVideoTag(format, codec)) return tag;
    if (codec != AV_CODEC_ID_H264 || !format || !format->codec_tag) return 0;
    const uint32_t avc1 = MKTAG('a', 'v', 'c', '1');
    return av_codec_get_id(format->codec_tag, avc1) == AV_CODEC_ID_H264 ? avc1 : 0;
}

// Makes `out` a description of the same stream as `in`, for the trial and the real output alike.
// Returns 0 or a negative FFmpeg error; a half-filled stream stays with its format context, which
// frees it.
int setupCopiedStream(AVStream* out, const AVStream* in, const AVOutputFormat* format)
{
    int ret;
    if ((ret = avcodec_parameters_copy(out->codecpar, in->codecpar)) < 0) return ret;
    AVCodecParameters* par = out->codecpar;
    // The source's code only where this container reads it as the same codec.
    uint32_t tag = par->codec_tag;
    // A tag of 0 lets the muxer choose its own. That happens when the container has no tag table,
    // or when its table gives the source's code to another codec or to none.
    if (tag && (!format->codec_tag || av_codec_get_id(format->codec_tag, tag) != par->codec_id)) tag = 0;
    // For pictures the preferred code wins even over a valid source code: HEVC tagged hev1 goes
    // into MP4 as hvc1.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        if (uint32_t wanted = copiedVideoTag(format, par->codec_id)) tag = wanted;
    par->codec_tag = tag;
    // Only a request: the muxer may pick another time base when the header is written, which is
    // why write() rescales each packet.
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    out->disposition = in->disposition;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(in->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (!droppedStreamTag(e->key)) av_dict_set(&out->metadata, e->key, e->value, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData& sd = in->side_data[i];
        // The new block belongs to `out`, so the output does not depend on the source's side data
        // staying alive.
        uint8_t* copy = av_stream_new_side_data(out, sd.type, sd.size);
        if (!copy) return AVERROR(ENOMEM);
        std::memcpy(copy, sd.data, sd.size);
    }
    return 0;
}

std::string codecShownName(AVCodecID id)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    // The fallback stays in lower case so that it reads naturally in a note; a known name such as
    // "flac" becomes "FLAC".
    std::string name = desc ? desc->name : "this codec";
    if (desc)
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// FFmpeg's Matroska muxer does not store the display matrix: a turned
// picture copied there would play sideways.
bool storesRotation(const AVOutputFormat* format)
{
    return std::strcmp(format->name, "matroska") != 0 && std::strcmp(format->name, "webm") != 0;
}

bool isMainCandidate(const AVStream* st)
{
    const AVMediaType type = st->codecpar->codec_type;
    // Cover art is also a video stream, but it must not be taken for the picture. Subtitle and
    // data streams are not candidates either.
    return (type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) || type == AVMEDIA_TYPE_AUDIO;
}

// One frame of a stream: a picture, or a sound packet (40 ms when unknown).
int64_t frameUs(const AVFormatContext* ic, const AVStream* st)
{
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = av_guess_frame_rate(const_cast<AVFormatContext*>(ic), const_cast<AVStream*>(st), nullptr);
        // At 25 fps this gives 40000 us, at 30000/1001 fps 33367 us.
        if (rate.num > 0 && rate.den > 0) return av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
    } else if (par->frame_size > 0 && par->sample_rate > 0) {
        // 1024 samples at 48000 Hz give 21333 us.
        return av_rescale(par->frame_size, AV_TIME_BASE, par->sample_rate);
    }
    return 40000;
}

}  // namespace

std::string containerShownName(const AVOutputFormat* format)
{
    if (std::strcmp(format->name, "matroska") == 0) return "MKV";
    if (std::strcmp(format->name, "webm") == 0) return "WebM";
    std::string name = format->name;
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}


bool muxerStoresCopy(const AVOutputFormat* format, const AVStream* in, std::string& why)
{
    // Filled in before the trial so that every refusal below has a reason ready. It is also set on
    // success, so callers should read it only when the result is false.
    why = codecShownName(in->codecpar->codec_id) + " cannot be stored in " + containerShownName(format);
    quietTrials();
    TrialMuxer trial;
    if (avformat_alloc_output_context2(&trial.context, format, nullptr, nullptr) < 0 || !trial.context) return false;
    // Must be set before the muxer is initialised, or trialLogFilter would let its complaints
    // through.
    trial.context->opaque = &g_trialMarker;
    auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
    if (!buffer) return false;
    trial.io = avio_alloc_context(buffer, 4096, 1, &trial.sink, nullptr, nullSinkWrite, nullSinkSeek);
    // Until the I/O context exists nothing else owns the buffer, so it is freed here; from then on
    // TrialMuxer frees both.
    if (!trial.io) {
        av_free(buffer);
        return false;
    }
    // Some muxers refuse an output they cannot seek in, which would say nothing about the stream
    // being tried.
    trial.io->seekable = AVIO_SEEKABLE_NORMAL;
    trial.context->pb = trial.io;
    trial.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    trial.context->strict_std_compliance = FF_COMPLIANCE_NORMAL;
    AVStream* st = avformat_new_stream(trial.context, nullptr);
    if (!st || setupCopiedStream(st, in, format) < 0) return false;
    // Experimental support is a refusal too: the file might not play.
    return avformat_init_output(trial.context, nullptr) >= 0;
}

// Needs plan.format to be set. Copies and notes are appended, and an encoder name is written only
// for a main stream that was refused, so the caller's strings are otherwise left as they were.
void planCopies(const SourceStage& source, const TOutputOptions& options, JobPlan& plan, std::string& videoEncoder,
                std::string& audioEncoder)
{
    const bool copyVideo = !options.DisableVideo && encoderName(options.VideoCodec) == kCopyCodec;
    const bool copyAudio = !options.DisableAudio && encoderName(options.AudioCodec) == kCopyCodec;
    const AVFormatContext* ic = source.input();
    const AVStream* mainVideo = source.stream(StreamKind::Video);
    const AVStream* mainAudio = source.stream(StreamKind::Audio);

    std::vector<const AVStream*> candidates;
    // Further tracks are considered only when both kinds are to be copied, and then in source
    // order. Otherwise there are at most two candidates, the main picture and the main sound.
    if (options.CopyAllTracks && copyVideo && copyAudio) {
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (isMainCandidate(ic->streams[i])) candidates.push_back(ic->streams[i]);
    } else {
        if (copyVideo && mainVideo) candidates.push_back(mainVideo);
        if (copyAudio && mainAudio) candidates.push_back(mainAudio);
    }
    for (const AVStream* st : candidates) {
        const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const bool main = st == mainVideo || st == mainAudio;
        std::string why;
        bool copied = muxerStoresCopy(plan.format, st, why);
        // Checked only once the trial has succeeded, and only for the main picture, which has an
        // encoder to fall back on that can turn it upright.
        if (copied && video && main && !storesRotation(plan.format) && displayOrientation(st).filters) {
            copied = false;
            plan.notes.push_back("The video was re-encoded upright: " + containerShownName(plan.format) +
                                 " does not store the picture's rotation");
        } else if (!copied) {
            // Gives, for example, "An audio track was left out: FLAC cannot be stored in MP4".
            std::string note = main ? (video ? "The video was re-encoded: " : "The sound was re-encoded: ")
                                    : (video ? "A video track was left out: " : "An audio track was left out: ");
            note += why;
            plan.notes.push_back(std::move(note));
        }
        if (copied) {
            plan.copies.push_back({st->index, st->codecpar->codec_type, main});
            // With both main streams copied the longer frame counts: 40000 us of picture against
            // 21333 us of sound keeps 40000.
            if (main) plan.copyFrameUs = std::max(plan.copyFrameUs, frameUs(ic, st));
        } else if (main && video) {
            videoEncoder = options.VideoFallbackCodec.empty() ? "libx264" : options.VideoFallbackCodec;
        } else if (main) {
            audioEncoder = options.AudioFallbackCodec.empty() ? "aac" : options.AudioFallbackCodec;
        }
    }
}

void flagFirstTracksDefault(AVFormatContext* output)
{
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        AVStream* first = nullptr;
        bool flagged = false;
        for (unsigned i = 0; i < output->nb_streams; ++i) {
            AVStream* st = output->streams[i];
            // Cover art neither becomes the default nor counts as a track that is already flagged.
            if (st->codecpar->codec_type != type || isAttachedPicture(st)) continue;
            if (!first) first = st;
            flagged = flagged || (st->disposition & AV_DISPOSITION_DEFAULT);
        }
        // A kind with a flagged track is left alone, even if that track is not the first. The flag
        // is added to the others the track has.
        if (first && !flagged) first->disposition |= AV_DISPOSITION_DEFAULT;
    }
}

// ---------------------------------------------------------------------------

bool RemuxStage::addStreams(AVFormatContext* output, const AVFormatContext* input, AVMediaType type)
{
    for (const CopyPlan& copy : m_plan.copies) {
        // Streams already added are skipped, so a call for one type can be followed by a call for
        // every type without duplicates. The order of calls thus sets the order of the output
        // streams.
        if ((type != AVMEDIA_TYPE_UNKNOWN && copy.type != type) || find(copy.inputIndex)) continue;
        const AVStream* in = input->streams[copy.inputIndex];
        AVStream* out = avformat_new_stream(output, nullptr);
        if (!out) return m_failure.fail("Out of memory");
        int ret;
        if ((ret = setupCopiedStream(out, in, output->oformat)) < 0)
            return m_failure.fail("Cannot create the output", ret);
        Copied c;
        c.inputIndex = copy.inputIndex;
        c.type = copy.type;
        c.main = copy.main;
        // Kept because write() receives packets in this time base and has no access to the input.
        c.inputTimeBase = in->time_base;
        c.out = out;
        c.timestamps.setup(output->oformat, out->index);
        m_streams.push_back(std::move(c));
    }
    return true;
}

// The pointer is good only until addStreams appends again, since the vector may move its elements.
// Null means the stream is not copied.
RemuxStage::Copied* RemuxStage::find(int inputIndex)
{
    for (Copied& c : m_streams)
        if (c.inputIndex == inputIndex) return &c;
    return nullptr;
}

bool RemuxStage::write(AVFormatContext* output, AVPacket* packet)
{
    Copied* c = find(packet->stream_index);
    // A packet of a stream that is not copied is no error; it is left untouched with the caller.
    if (!c) return true;
    // The muxer may have changed the time base it asked for in the header.
    av_packet_rescale_ts(packet, c->inputTimeBase, c->out->time_base);
    // The source index has served its purpose in find() and is now replaced by the output's. The
    // byte position refers to the source file, so it is reset to unknown.
    packet->stream_index = c->out->index;
    packet->pos = -1;
    // Pictures arrive in decoding order, so presentation times can step back; taking the maximum
    // keeps progress from doing the same. A packet at 900 lasting 20 in milliseconds moves it to
    // 920000 us.
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at != AV_NOPTS_VALUE)
        m_positionUs = std::max(m_positionUs, av_rescale_q(at + packet->duration, c->out->time_base, AV_TIME_BASE_Q));
    c->timestamps.fix(packet);
    ++c->packets;
    if (c->type == AVMEDIA_TYPE_VIDEO && c->main) ++m_videoPackets;
    int ret;
    // This call takes over the packet's data even when it fails and leaves the packet blank, so
    // every field has to be read before it.
    if ((ret = av_interleaved_write_frame(output, packet)) < 0)
        return m_failure.fail(std::string("Writing the ") + output->oformat->name + " file failed", ret);
    return true;
}

bool RemuxStage::copiesVideo() const
{
    // Asks the plan rather than m_streams, so the answer is already right before addStreams has
    // run.
    return std::any_of(m_plan.copies.begin(), m_plan.copies.end(),
                       [](const CopyPlan& c) { return c.type == AVMEDIA_TYPE_VIDEO; });
}

bool RemuxStage::copiesAudio() const
{
    return std::any_of(m_plan.copies.begin(), m_plan.copies.end(),
                       [](const CopyPlan& c) { return c.type == AVMEDIA_TYPE_AUDIO; });
}

bool RemuxStage::everyStreamWritten()
{
    // Meaningful only after the last write(). Further tracks may stay empty without failing the
    // job; an empty main stream means the result lacks what was asked for.
    for (const Copied& c : m_streams)
        if (c.main && c.packets == 0)
            return m_failure.fail(c.type == AVMEDIA_TYPE_VIDEO ? "No picture could be read from the source"
                                                               : "No sound could be read from the source");
    return true;
}

}  // namespace clipvale::engine::transcode
