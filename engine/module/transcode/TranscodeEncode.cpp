#include "engine/module/transcode/TranscodeEncode.h"

#include "engine/module/output/OutputCommit.h"
#include "engine/module/transcode/TranscodeFilters.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeQuality.h"
#include "engine/module/transcode/TranscodeRemux.h"
#include "engine/module/transcode/TranscodeSource.h"

#include <algorithm>
#include <cctype>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace clipvale::engine::transcode {

namespace {

// Scaling and moving between YUV formats keep the source's matrix and chroma
// siting, so its colour tags still describe the picture and go along, as the
// ffmpeg program passes them. Untagged, a player guesses, and for a picture
// made smaller than HD it guesses BT.601 where the values are BT.709. An RGB
// source is turned into YUV by the scaler's own matrix: only its primaries
// and transfer still hold.
void keepColourTags(AVCodecContext* enc, const AVCodecContext* dec, const AVCodecParameters* stored)
{
    const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(enc->pix_fmt);
    const AVPixelFormat sourceFormat = dec->pix_fmt != AV_PIX_FMT_NONE ? dec->pix_fmt : AVPixelFormat(stored->format);
    const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(sourceFormat);
    auto isYuv = [](const AVPixFmtDescriptor* d) {
        return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
    };
    if (!isYuv(out) || !in) return;
    auto either = [](auto decoded, auto kept, auto unknown) { return decoded != unknown ? decoded : kept; };
    enc->color_primaries = either(dec->color_primaries, stored->color_primaries, AVCOL_PRI_UNSPECIFIED);
    enc->color_trc = either(dec->color_trc, stored->color_trc, AVCOL_TRC_UNSPECIFIED);
    if (!isYuv(in)) return;
    enc->colorspace = either(dec->colorspace, stored->color_space, AVCOL_SPC_UNSPECIFIED);
    const bool subsampled = (in->log2_chroma_w || in->log2_chroma_h) && (out->log2_chroma_w || out->log2_chroma_h);
    if (subsampled)
        enc->chroma_sample_location =
            either(dec->chroma_sample_location, stored->chroma_location, AVCHROMA_LOC_UNSPECIFIED);
}

}  // namespace

EncodeStage::EncodeStage(const TOutputOptions& options, JobPlan& plan, JobControl& control, JobFailure& failure)
    : m_options(options), m_plan(plan), m_control(control), m_failure(failure)
{
}

bool EncodeStage::openEncoders(FilterStage& filters, const SourceStage& source)
{
    if (m_plan.video.active && !openVideoEncoder(filters, source)) return false;
    if (m_plan.audio.active && !openAudioEncoder(filters, true)) return false;
    return true;
}

int EncodeStage::openCodec(StreamKind kind)
{
    ff::Dictionary options;
    int ret;
    if ((ret = m_plan.stream(kind).encoderOptions.copyInto(options)) < 0) return ret;
    return avcodec_open2(at(kind).context.get(), m_plan.stream(kind).encoder, options.address());
}

bool EncodeStage::openVideoEncoder(const FilterStage& filters, const SourceStage& source)
{
    StreamPlan& plan = m_plan.video;
    m_video.context.reset(avcodec_alloc_context3(plan.encoder));
    AVCodecContext* enc = m_video.context.get();
    if (!enc) return m_failure.fail("Out of memory");
    const FilteredVideo in = filters.video();
    enc->width = in.width;
    enc->height = in.height;
    enc->pix_fmt = in.pixelFormat;
    enc->sample_aspect_ratio = in.sampleAspect;
    enc->framerate = in.frameRate;
    enc->time_base = fitTimeBase(plan.encoder, in.timeBase);
    enc->thread_count = std::max(0, m_options.CodecThreads);
    m_video.frameTimeBase = in.timeBase;
    enc->color_range = source.decoder(StreamKind::Video)->color_range;
    keepColourTags(enc, source.decoder(StreamKind::Video), source.stream(StreamKind::Video)->codecpar);
    if (in.toneMapped) {
        enc->color_primaries = AVCOL_PRI_BT709;
        enc->color_trc = AVCOL_TRC_BT709;
        enc->colorspace = AVCOL_SPC_BT709;
        enc->color_range = AVCOL_RANGE_MPEG;
    }
    if (m_plan.discTarget) {
        const DiscSettings& disc = m_plan.disc;
        enc->bit_rate = disc.videoBitrate;
        enc->rc_max_rate = disc.maxRate;
        enc->rc_min_rate = disc.minRate;
        enc->rc_buffer_size = disc.bufferSize;
        enc->gop_size = disc.gopSize;
        if (disc.scanOffset) plan.encoderOptions.set("scan_offset", "1");
    } else if (m_options.VideoBitrate > 0 && !plan.constantQuality) {
        enc->bit_rate = m_options.VideoBitrate;
    }
    if (plan.keepHdr10Bit) {
        const AVCodecParameters* par = source.stream(StreamKind::Video)->codecpar;
        enc->color_primaries = par->color_primaries;
        enc->color_trc = par->color_trc;
        enc->colorspace = par->color_space;
    }
    if (m_plan.format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A piece needs no closed-GOP flag (which the MPEG-family encoders
    // refuse beside their scene detection): a fresh encoder's first picture
    // has nothing before it to refer to, and its last ones are coded from
    // what it has, so no picture of a piece refers outside it.
    int ret;
    if ((ret = openCodec(StreamKind::Video)) < 0)
        return m_failure.fail(std::string("Cannot encode video with ") + plan.encoder->name, ret);
    return true;
}

bool EncodeStage::openAudioEncoder(FilterStage& filters, bool withBitrate)
{
    const StreamPlan& plan = m_plan.audio;
    m_audio.context.reset(avcodec_alloc_context3(plan.encoder));
    AVCodecContext* enc = m_audio.context.get();
    if (!enc) return m_failure.fail("Out of memory");
    const FilteredAudio in = filters.audio();
    enc->sample_fmt = in.sampleFormat;
    enc->sample_rate = in.sampleRate;
    m_audio.frameTimeBase = in.timeBase;
    int ret;
    if ((ret = filters.copyAudioLayout(&enc->ch_layout)) < 0) return m_failure.fail("Cannot set up sound", ret);
    enc->time_base = {1, enc->sample_rate};
    enc->thread_count = std::max(0, m_options.CodecThreads);
    if (m_plan.discTarget)
        enc->bit_rate = m_plan.disc.audioBitrate;
    else if (withBitrate && plan.bitrate > 0)
        enc->bit_rate = plan.bitrate;
    else if (withBitrate && m_options.AudioBitrate > 0)
        enc->bit_rate = m_options.AudioBitrate;
    if (m_plan.format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((ret = openCodec(StreamKind::Audio)) < 0) {
        // Some encoders refuse a bitrate at some rates (Vorbis at 8000 Hz);
        // their own default still makes the file.
        if (withBitrate && !m_plan.discTarget && (m_options.AudioBitrate > 0 || plan.bitrate > 0))
            return openAudioEncoder(filters, false);
        return m_failure.fail(std::string("Cannot encode sound with ") + plan.encoder->name, ret);
    }
    if (!(plan.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0)
        filters.setAudioFrameSize(enc->frame_size);
    return true;
}

bool EncodeStage::openMuxer(const SourceStage& source, RemuxStage& remux, OutputCommit& file)
{
    AVFormatContext* oc = nullptr;
    int ret;
    const AVOutputFormat* format = m_pieceFormat ? m_pieceFormat : m_plan.format;
    if ((ret = avformat_alloc_output_context2(&oc, format, nullptr, file.temporaryName().c_str())) < 0 || !oc)
        return m_failure.fail("Cannot create the output", ret);
    m_muxer.reset(oc);
    oc->interrupt_callback = {interruptCallback, &m_control};
    oc->max_delay = 700000;
    for (StreamKind kind : kStreamKinds) {
        // A copied picture goes first, as an encoded one would.
        if (kind == StreamKind::Audio && !remux.addStreams(oc, source.input(), AVMEDIA_TYPE_VIDEO)) return false;
        const bool joined = kind == StreamKind::Video && m_joined;
        if (!m_plan.stream(kind).active && !joined) continue;
        Encoder& e = at(kind);
        const AVCodecContext* enc = e.context.get();
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st) return m_failure.fail("Out of memory");
        e.stream = st;
        e.timestamps.setup(format, st->index);
        if (joined) {
            if ((ret = avcodec_parameters_copy(st->codecpar, m_joined.get())) < 0)
                return m_failure.fail("Cannot create the output", ret);
            st->codecpar->codec_tag = 0;
            st->time_base = m_joinedEncoderTimeBase;
        } else {
            if ((ret = avcodec_parameters_from_context(st->codecpar, enc)) < 0)
                return m_failure.fail("Cannot create the output", ret);
            st->time_base = enc->time_base;
            // The encoder's buffer and rate figures let the muxer size its own buffers.
            for (int i = 0; i < enc->nb_coded_side_data; ++i) {
                const AVPacketSideData& sd = enc->coded_side_data[i];
                if (uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size)) std::memcpy(copy, sd.data, sd.size);
            }
        }
        if (m_pieceFormat && kind == StreamKind::Video) {
            // A piece's container has a code for nearly every codec; for the
            // few it lacks (RealVideo) the encoder's name is written, and
            // the join takes the codec from its own plan.
            if (!av_codec_get_tag(format->codec_tag, st->codecpar->codec_id)) {
                std::string code = m_plan.video.encoder->name;
                for (char& c : code) c = char(std::toupper(static_cast<unsigned char>(c)));
                code.resize(4, ' ');
                st->codecpar->codec_tag = MKTAG(code[0], code[1], code[2], code[3]);
            }
            st->avg_frame_rate = enc->framerate;
            st->sample_aspect_ratio = enc->sample_aspect_ratio;
            // The piece container moves times that would go below zero (the
            // decoding times of reordered pictures) to start at zero, each
            // piece by its own amount. Moved on purpose by a fixed amount,
            // written down beside them, they keep their exact distances.
            m_pieceShift = av_rescale_q(kPieceTimeShiftUs, AV_TIME_BASE_Q, enc->time_base);
            av_dict_set(&st->metadata, kPieceTimeShiftKey,
                        (std::to_string(m_pieceShift) + "/" + std::to_string(enc->time_base.num) + "/" +
                         std::to_string(enc->time_base.den)).c_str(), 0);
        } else if (kind == StreamKind::Video) {
            st->avg_frame_rate = joined ? m_joinedRate : enc->framerate;
            st->sample_aspect_ratio = joined ? m_joined->sample_aspect_ratio : enc->sample_aspect_ratio;
            if (!m_options.VideoTag.empty()) {
                std::string code = m_options.VideoTag.substr(0, 4);
                code.resize(4, ' ');
                uint32_t tag = MKTAG(code[0], code[1], code[2], code[3]);
                // A code the container cannot store would make the whole file fail.
                if (containerTakesTag(m_plan.format, st->codecpar->codec_id, tag)) st->codecpar->codec_tag = tag;
            } else if (uint32_t tag = defaultVideoTag(m_plan.format, st->codecpar->codec_id)) {
                st->codecpar->codec_tag = tag;
            }
        }
    }
    if (!remux.addStreams(oc, source.input())) return false;
    if (m_pieceFormat) {
        // A piece holds its pictures and nothing else: the join writes the rest.
        if (!file.open(oc, m_failure)) return false;
        if ((ret = avformat_write_header(oc, nullptr)) < 0)
            return m_failure.fail(std::string("The ") + format->name + " container cannot take these streams", ret);
        m_packet = ff::makePacket();
        return m_packet ? true : m_failure.fail("Out of memory");
    }
    m_keep = source.keep();
    if (m_keep)
        m_keep->prepare(oc, m_plan.video.active || m_joined ? source.stream(StreamKind::Video) : nullptr, m_video.stream,
                        m_plan.audio.active ? source.stream(StreamKind::Audio) : nullptr, m_audio.stream,
                        m_plan.muxerOptions, m_plan.video.active || m_joined || remux.copiesVideo());
    if (!m_plan.copies.empty()) flagFirstTracksDefault(oc);
    // A copied MP4 plays while it loads (on a web page, a TV): the index goes
    // to the front once the file is written.
    if (!m_plan.copies.empty() && std::strcmp(m_plan.format->name, "mp4") == 0 &&
        !av_dict_get(m_plan.muxerOptions.get(), "movflags", nullptr, 0))
        m_plan.muxerOptions.set("movflags", "+faststart");
    if (m_plan.discTarget) {
        const DiscSettings& disc = m_plan.disc;
        m_plan.muxerOptions.setInt("packetsize", disc.packetSize);
        if (disc.muxRate > 0) m_plan.muxerOptions.setInt("muxrate", disc.muxRate);
        if (disc.preloadUs >= 0) m_plan.muxerOptions.setInt("preload", disc.preloadUs);
    }
    if (!file.open(oc, m_failure)) return false;
    ff::Dictionary options;
    if ((ret = m_plan.muxerOptions.copyInto(options)) < 0) return m_failure.fail("Out of memory", ret);
    if ((ret = avformat_write_header(oc, options.address())) < 0)
        return m_failure.fail(std::string("The ") + m_plan.format->name + " container cannot take these streams", ret);
    m_packet = ff::makePacket();
    if (!m_packet) return m_failure.fail("Out of memory");
    if (m_keep) m_keep->writeHeaderPackets(oc);
    return true;
}

void EncodeStage::writePendingSubtitles(int64_t positionUs)
{
    if (m_keep && m_keep->hasSubtitles()) m_keep->writePending(m_muxer.get(), std::max(positionUs, m_positionUs));
}

bool EncodeStage::encode(StreamKind kind, AVFrame* frame)
{
    Encoder& e = at(kind);
    AVCodecContext* enc = e.context.get();
    const char* encoderName = m_plan.stream(kind).encoder->name;
    if (frame) {
        if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, e.frameTimeBase, enc->time_base);
        if (m_pieceFormat && kind == StreamKind::Video) {
            m_pieceOrigin = av_rescale_q(m_pieceOriginFramePts, e.frameTimeBase, enc->time_base);
            if (m_pieceStartFramePts != INT64_MIN)
                m_pieceStart = av_rescale_q(m_pieceStartFramePts, e.frameTimeBase, enc->time_base) - m_pieceOrigin;
            if (frame->pts != AV_NOPTS_VALUE) frame->pts -= m_pieceOrigin;
        }
        if (kind == StreamKind::Video) {
            frame->pict_type = m_keyFrameNext ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            m_keyFrameNext = false;
        }
    }
    if (!frame) e.ended = true;
    int ret = avcodec_send_frame(enc, frame);
    if (ret < 0 && ret != AVERROR_EOF) return m_failure.fail(std::string("Encoding with ") + encoderName + " failed", ret);
    if (frame) ++e.framesEncoded;
    if (m_keep && m_keep->hasSubtitles()) m_keep->writePending(m_muxer.get(), m_positionUs);
    while (true) {
        AVPacket* pkt = m_packet.get();
        ret = avcodec_receive_packet(enc, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return m_failure.fail(std::string("Encoding with ") + encoderName + " failed", ret);
        if (!writePacket(e, pkt, enc->time_base)) return false;
    }
}

void EncodeStage::joinVideo(const AVCodecParameters* parameters, AVRational timeBase, AVRational encoderTimeBase,
                            AVRational frameRate)
{
    m_joinedEncoderTimeBase = encoderTimeBase;
    m_joined.reset(avcodec_parameters_alloc());
    if (m_joined && avcodec_parameters_copy(m_joined.get(), parameters) < 0) m_joined.reset();
    m_joinedTimeBase = timeBase;
    m_joinedRate = frameRate;
}

bool EncodeStage::writeJoined(AVPacket* packet)
{
    if (!m_video.stream) return m_failure.fail("The pieces have no picture stream to join");
    ++m_video.framesEncoded;
    return writePacket(m_video, packet, m_joinedTimeBase);
}

bool EncodeStage::writePacket(Encoder& e, AVPacket* pkt, AVRational from)
{
    if (m_pieceFormat && &e == &m_video) {
        // the lead-in: encoded for the rate control's sake, not kept
        if (m_pieceStart == INT64_MIN || (pkt->pts != AV_NOPTS_VALUE && pkt->pts < m_pieceStart)) {
            av_packet_unref(pkt);
            return true;
        }
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += m_pieceOrigin + m_pieceShift;
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += m_pieceOrigin + m_pieceShift;
    }
    av_packet_rescale_ts(pkt, from, e.stream->time_base);
    pkt->stream_index = e.stream->index;
    int64_t end = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (end != AV_NOPTS_VALUE)
        m_positionUs = std::max(m_positionUs, av_rescale_q(end + pkt->duration, e.stream->time_base, AV_TIME_BASE_Q));
    e.timestamps.fix(pkt);
    // Some encoders end with an empty packet that only updates the header.
    if (pkt->size > 0) ++e.packetsWritten;
    int ret;
    if ((ret = av_interleaved_write_frame(m_muxer.get(), pkt)) < 0)
        return m_failure.fail(std::string("Writing the ") + m_muxer->oformat->name + " file failed", ret);
    return true;
}

bool EncodeStage::drain()
{
    // An encoder that never got a frame has nothing to give (and SVT-AV1
    // would wait forever for it); the job then fails for the missing stream.
    for (StreamKind kind : kStreamKinds)
        if (m_plan.stream(kind).active && at(kind).framesEncoded > 0 && !encode(kind, nullptr)) return false;
    return true;
}

bool EncodeStage::finish(int64_t endUs)
{
    if (m_keep) m_keep->finish(m_muxer.get(), std::max(endUs, m_positionUs));
    int ret;
    if ((ret = av_write_trailer(m_muxer.get())) < 0) return m_failure.fail("Finishing the file failed", ret);
    return true;
}

bool EncodeStage::everyStreamWritten()
{
    for (StreamKind kind : kStreamKinds)
        if ((m_plan.stream(kind).active || (kind == StreamKind::Video && m_joined)) && at(kind).packetsWritten == 0)
            return m_failure.failBecause(kind == StreamKind::Video ? FailureKind::PictureUndecodable
                                                                   : FailureKind::SoundUndecodable,
                                         "Not one packet of this kind was written");
    return true;
}

namespace {

// Encoders whose close waits forever for the end of a stream they were never
// told had ended (SVT-AV1 1.4), and waits forever for that end too when not
// a single frame came before it.
bool needsEndBeforeClose(const AVCodecContext* enc)
{
    return enc->codec && std::strcmp(enc->codec->name, "libsvtav1") == 0;
}

// A black picture of the encoder's size and format.
ff::FramePtr blackFrame(const AVCodecContext* enc)
{
    ff::FramePtr frame = ff::makeFrame();
    if (!frame) return nullptr;
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    frame->pts = 0;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    ptrdiff_t linesizes[4];
    for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
    if (av_image_fill_black(frame->data, linesizes, enc->pix_fmt, enc->color_range, enc->width, enc->height) < 0)
        return nullptr;
    return frame;
}

}  // namespace

void EncodeStage::closeUnended(Encoder& e)
{
    // A job that gives up before its last frame: most encoders close as
    // they are; the few that must see the end get it, after a picture of
    // their own when none came, and give up what they held (dropped).
    e.ended = true;
    AVCodecContext* enc = e.context.get();
    if (!needsEndBeforeClose(enc)) return;
    if (e.framesEncoded == 0) {
        ff::FramePtr black = blackFrame(enc);
        if (!black || avcodec_send_frame(enc, black.get()) < 0) return;
    }
    ff::PacketPtr dropped = ff::makePacket();
    if (!dropped || avcodec_send_frame(enc, nullptr) < 0) return;
    while (avcodec_receive_packet(enc, dropped.get()) >= 0) av_packet_unref(dropped.get());
}

void EncodeStage::releaseEncoders()
{
    m_keep = nullptr;
    for (StreamKind kind : kStreamKinds) {
        Encoder& e = at(kind);
        if (e.context && !e.ended && avcodec_is_open(e.context.get())) closeUnended(e);
        e.context.reset();
        at(kind).stream = nullptr;
    }
    m_packet.reset();
}

int64_t EncodeStage::bytesWritten() const
{
    const AVFormatContext* oc = m_muxer.get();
    return oc && oc->pb ? std::max<int64_t>(0, avio_tell(oc->pb)) : 0;
}

}  // namespace clipvale::engine::transcode
