#include "engine/module/transcode/TranscodeKeep.h"

#include "engine/module/common/SourceInput.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeRemux.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace clipvale::engine::transcode {

namespace {

// The display matrix's 2x2 part, each entry reduced to -1, 0 or 1, against
// the filters that show the stored picture that way (image coordinates, y
// pointing down, as libavutil/display.h describes the matrix).
// Each turn twice over: as the filters a conversion runs, and as where a
// shown pixel comes from in the stored picture (after swapping the axes for
// a quarter turn, count from the right and from the bottom).
struct TurnRow {
    int a, b, c, d;
    const char* filters;
    bool quarterTurn;
    bool fromRight, fromBottom;
};
constexpr TurnRow kTurns[] = {
    {1, 0, 0, 1, nullptr, false, false, false},
    {-1, 0, 0, 1, "hflip", false, true, false},
    {1, 0, 0, -1, "vflip", false, false, true},
    {-1, 0, 0, -1, "hflip,vflip", false, true, true},
    {0, 1, -1, 0, "transpose=dir=clock", true, false, true},
    {0, -1, 1, 0, "transpose=dir=cclock", true, true, false},
    {0, 1, 1, 0, "transpose=dir=cclock_flip", true, false, false},
    {0, -1, -1, 0, "transpose=dir=clock_flip", true, true, true},
};

// Source tags that describe the source file itself, not its content.
constexpr const char* kDroppedTags[] = {"encoder", "major_brand", "minor_version", "compatible_brands",
                                        "iTunSMPB", "iTunNORM", "TLEN", "encoder_options"};

// Containers that store an attached cover picture (Matroska as an attached file).
constexpr const char* kCoverMuxers[] = {"mp3", "mp4", "ipod", "mov", "flac", "matroska"};
// Containers whose chapters the muxer writes; the ones that write them only
// with the header get them before the end of the picture and sound is known.
constexpr const char* kChapterMuxers[] = {"mp4", "ipod", "mov", "matroska", "webm", "ogg", "oga"};
constexpr const char* kHeaderChapterMuxers[] = {"ogg", "oga"};
// Cut by less than this, chapters and subtitles only follow the last
// picture or sound frame to where it ends: nothing worth a note.
constexpr int64_t kNoteworthyCutUs = 1000000;
// The text subtitle format of each container family that takes one.
struct SubtitleTarget {
    const char* muxer;
    AVCodecID codec;
};
constexpr SubtitleTarget kSubtitleTargets[] = {
    {"mp4", AV_CODEC_ID_MOV_TEXT}, {"mov", AV_CODEC_ID_MOV_TEXT},  {"3gp", AV_CODEC_ID_MOV_TEXT},
    {"3g2", AV_CODEC_ID_MOV_TEXT}, {"matroska", AV_CODEC_ID_ASS}, {"webm", AV_CODEC_ID_WEBVTT},
};

// "MOV_TEXT", "ASS": a subtitle format as notes name it.
std::string subtitleName(AVCodecID id)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    std::string name = desc ? desc->name : "another format";
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// A cover larger than this is no cover.
constexpr int kMaxCoverBytes = 16 << 20;
// Subtitle lines longer than this are cut before they are converted: text
// conversion costs grow faster than the line, and no screen shows more.
constexpr int kMaxSubtitleBytes = 64 * 1024;

template <size_t N>
bool listed(const char* const (&names)[N], const char* name)
{
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

int reduce(int32_t value, double scale)
{
    const double v = value / scale;
    if (std::fabs(v) < 0.01) return 0;
    if (std::fabs(std::fabs(v) - 1) < 0.01) return v > 0 ? 1 : -1;
    return 2;  // not a right angle
}

bool dropped(const char* key)
{
    for (const char* d : kDroppedTags)
        if (av_strcasecmp(d, key) == 0) return true;
    return false;
}

void copyTag(AVDictionary** to, const AVDictionary* from, const char* key)
{
    if (const AVDictionaryEntry* e = av_dict_get(from, key, nullptr, 0)) av_dict_set(to, key, e->value, 0);
}

const char* hdrTransferName(AVColorTransferCharacteristic trc)
{
    return trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084";
}

// The source's brightest light in units of 100 cd/m2, from the stream's
// metadata; PQ material without any is taken as mastered for 1000 cd/m2,
// which is what nearly all of it is.
double signalPeak(const AVStream* stream)
{
    size_t size = 0;
    if (const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
        cll && size >= sizeof(AVContentLightMetadata) && cll->MaxCLL > 0)
        return cll->MaxCLL / 100.0;
    if (const auto* md = reinterpret_cast<const AVMasteringDisplayMetadata*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
        md && size >= sizeof(AVMasteringDisplayMetadata) && md->has_luminance && md->max_luminance.den > 0 &&
        av_q2d(md->max_luminance) > 0)
        return av_q2d(md->max_luminance) / 100.0;
    return 10.0;
}

}  // namespace

Orientation displayOrientation(const AVStream* stream)
{
    size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(int32_t)) return {};
    // The entries carry a scale (16.16 fixed point, times any zoom): reduce by it.
    const double scale = std::sqrt(std::fabs(double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3]));
    if (!(scale > 0)) return {};
    const int a = reduce(matrix[0], scale), b = reduce(matrix[1], scale);
    const int c = reduce(matrix[3], scale), d = reduce(matrix[4], scale);
    for (const TurnRow& row : kTurns)
        if (row.a == a && row.b == b && row.c == c && row.d == d)
            return {row.filters, row.quarterTurn, row.fromRight, row.fromBottom};
    return {};  // an odd angle: shown as stored
}

void turnPicture(const Orientation& turn, const uint8_t* pixels, int width, int height, int strideBytes,
                 std::vector<uint8_t>& turned, int& turnedWidth, int& turnedHeight, int& turnedStride)
{
    turnedWidth = turn.quarterTurn ? height : width;
    turnedHeight = turn.quarterTurn ? width : height;
    turnedStride = turnedWidth * 4;
    turned.resize(size_t(turnedStride) * size_t(turnedHeight));
    for (int y = 0; y < turnedHeight; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(turned.data() + size_t(y) * size_t(turnedStride));
        for (int x = 0; x < turnedWidth; ++x) {
            int u = turn.quarterTurn ? y : x;
            int v = turn.quarterTurn ? x : y;
            if (turn.fromRight) u = width - 1 - u;
            if (turn.fromBottom) v = height - 1 - v;
            std::memcpy(&out[x], pixels + size_t(v) * size_t(strideBytes) + size_t(u) * 4, 4);
        }
    }
}

HdrLook hdrLook(const AVStream* stream, const AVCodecContext* decoder, const AVCodec* encoder,
                AVPixelFormat outputFormat)
{
    AVColorTransferCharacteristic trc = decoder->color_trc;
    if (trc == AVCOL_TRC_UNSPECIFIED) trc = stream->codecpar->color_trc;
    if (trc != AVCOL_TRC_SMPTE2084 && trc != AVCOL_TRC_ARIB_STD_B67) return HdrLook::Sdr;
    return keepsHdr10Bit(encoder, stream->codecpar) ? HdrLook::Keep : HdrLook::ToneMap;
}

std::string toneMapFilters(const AVStream* stream, const AVCodecContext* decoder, AVPixelFormat pixelFormat)
{
    AVColorTransferCharacteristic trc = decoder->color_trc;
    if (trc == AVCOL_TRC_UNSPECIFIED) trc = stream->codecpar->color_trc;
    // Tags the stream leaves open are taken as HDR's usual BT.2020.
    const bool fullRange = decoder->color_range == AVCOL_RANGE_JPEG;
    const bool primaries709 = decoder->color_primaries == AVCOL_PRI_BT709;
    const bool matrix709 = decoder->colorspace == AVCOL_SPC_BT709;
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.2f", trc == AVCOL_TRC_ARIB_STD_B67 ? 10.0 : signalPeak(stream));
    // Linear light with 100 cd/m2 as SDR white, BT.709 primaries in float,
    // Hable's curve (a soft roll-off that keeps the mid-tones and the
    // highlights' detail instead of clipping them) with no desaturation,
    // then BT.709 gamma and limited range.
    return std::string("zscale=tin=") + hdrTransferName(trc) + ":pin=" + (primaries709 ? "709" : "2020") +
           ":min=" + (matrix709 ? "709" : "2020_ncl") + ":rin=" + (fullRange ? "full" : "limited") +
           ":t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=hable:desat=0:peak=" + peak +
           ",zscale=t=709:m=709:r=limited,format=pix_fmts=" + av_get_pix_fmt_name(pixelFormat);
}

// ---------------------------------------------------------------------------

struct KeepStage::Subtitle {
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    ff::CodecContextPtr decoder;  // null: the packets are copied as they are
    ff::CodecContextPtr encoder;
    std::vector<uint8_t> buffer;
};

struct KeepStage::Cover {
    AVStream* out = nullptr;
    ff::PacketPtr packet;
};

KeepStage::KeepStage(const TOutputOptions& options, AVFormatContext* input, JobNotes& notes)
    : m_options(options), m_input(input), m_notes(notes)
{
}

KeepStage::~KeepStage() = default;

void KeepStage::prepare(AVFormatContext* output, const AVStream* videoIn, AVStream* videoOut,
                        const AVStream* audioIn, AVStream* audioOut, ff::Dictionary& muxerOptions, bool picture)
{
    copyTags(output, videoIn, videoOut, audioIn, audioOut, muxerOptions);
    if (listed(kHeaderChapterMuxers, output->oformat->name)) {
        copyChapters(output, expectedEndUs(videoOut ? videoIn : nullptr, audioOut ? audioIn : nullptr));
        m_chaptersCopied = true;
    }
    addCover(output);
    if (picture) addSubtitles(output);
    copyAttachments(output);
}

void KeepStage::copyTags(AVFormatContext* output, const AVStream* videoIn, AVStream* videoOut,
                         const AVStream* audioIn, AVStream* audioOut, ff::Dictionary& muxerOptions)
{
    const char* muxer = output->oformat->name;
    // Ogg keeps its comments with each stream, not with the file.
    const bool onStream = std::strcmp(muxer, "ogg") == 0 || std::strcmp(muxer, "oga") == 0 ||
                          std::strcmp(muxer, "opus") == 0 || std::strcmp(muxer, "spx") == 0;
    AVDictionary** global = onStream ? (audioOut ? &audioOut->metadata : nullptr) : &output->metadata;
    bool any = false;
    if (global) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(m_input->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
            if (dropped(e->key) || !e->value || !*e->value) continue;
            if (av_dict_set(global, e->key, e->value, 0) >= 0) any = true;
        }
    }
    if (videoIn && videoOut) copyTag(&videoOut->metadata, videoIn->metadata, "language");
    if (audioIn && audioOut) copyTag(&audioOut->metadata, audioIn->metadata, "language");
    // A raw AAC stream carries tags only in an ID3v2 header the muxer adds on request.
    if (any && std::strcmp(muxer, "adts") == 0) muxerOptions.set("write_id3v2", "1");
}

int64_t KeepStage::expectedEndUs(const AVStream* videoIn, const AVStream* audioIn) const
{
    int64_t endUs = 0;
    for (const AVStream* st : {videoIn, audioIn}) {
        if (!st || st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        endUs = std::max(endUs, av_rescale_q(start + st->duration, st->time_base, AV_TIME_BASE_Q));
    }
    if (endUs == 0 && m_input->duration != AV_NOPTS_VALUE) endUs = m_input->duration;
    if (m_input->start_time != AV_NOPTS_VALUE) endUs -= m_input->start_time;
    if (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0) endUs -= m_options.TimeStart;
    if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0) endUs = std::min(endUs, m_options.TimeLength);
    return std::max<int64_t>(0, endUs);
}

void KeepStage::copyChapters(AVFormatContext* output, int64_t endUs)
{
    if (m_chaptersCopied || !m_input->nb_chapters || !listed(kChapterMuxers, output->oformat->name)) return;
    m_chaptersCopied = true;
    bool cutAtEnd = false;
    const int64_t startUs = (m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0) +
                            (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0 ? m_options.TimeStart : 0);
    const bool cut = m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0;
    for (unsigned i = 0; i < m_input->nb_chapters; ++i) {
        const AVChapter* in = m_input->chapters[i];
        const int64_t shift = av_rescale_q(startUs, AV_TIME_BASE_Q, in->time_base);
        int64_t start = std::max<int64_t>(0, in->start - shift), end = in->end - shift;
        if (cut) end = std::min(end, av_rescale_q(m_options.TimeLength, AV_TIME_BASE_Q, in->time_base));
        const int64_t last = av_rescale_q(endUs, AV_TIME_BASE_Q, in->time_base);
        if (end > last) {
            cutAtEnd = cutAtEnd || av_rescale_q(end - last, in->time_base, AV_TIME_BASE_Q) >= kNoteworthyCutUs;
            end = last;
        }
        if (end <= start) continue;
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out) return;
        // The context frees its chapters with av_free, the way they are made here.
        void* grown = av_realloc_array(output->chapters, output->nb_chapters + 1, sizeof(AVChapter*));
        if (!grown) {
            av_free(out);
            return;
        }
        output->chapters = static_cast<AVChapter**>(grown);
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = start;
        out->end = end;
        av_dict_copy(&out->metadata, in->metadata, 0);
        output->chapters[output->nb_chapters++] = out;
    }
    if (cutAtEnd) m_notes.add("Chapters past the end of the picture and sound were cut.");
}

void KeepStage::addCover(AVFormatContext* output)
{
    if (!listed(kCoverMuxers, output->oformat->name)) return;
    // The first cover picture is the one kept; the others are not even decoded.
    const AVStream* in = nullptr;
    for (unsigned i = 0; i < m_input->nb_streams && !in; ++i)
        if (isAttachedPicture(m_input->streams[i]) && m_input->streams[i]->attached_pic.size > 0)
            in = m_input->streams[i];
    if (!in) return;
    auto leaveOut = [this](const char* why) { m_notes.add(std::string("The cover picture ") + why + " and was left out."); };
    const int64_t claimedPixels = int64_t(std::max(0, in->codecpar->width)) * std::max(0, in->codecpar->height);
    if (in->attached_pic.size > kMaxCoverBytes || claimedPixels > kMaxCoverPixels) return leaveOut("is too large");
    const AVCodecID codec = in->codecpar->codec_id;
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (!decoder) return leaveOut("is of a kind that cannot be read");

    // Only a picture that decodes whole is kept; a damaged one is left out.
    ff::CodecContextPtr dec(avcodec_alloc_context3(decoder));
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    if (!dec || !packet || !frame) return;
    dec->max_pixels = kMaxCoverPixels;
    dec->thread_count = 1;
    // Damage the decoder would hide or paint over is an error here.
    dec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    if (avcodec_parameters_to_context(dec.get(), in->codecpar) < 0 || avcodec_open2(dec.get(), decoder, nullptr) < 0)
        return leaveOut("cannot be read");
    if (av_packet_ref(packet.get(), &in->attached_pic) < 0) return;
    if (avcodec_send_packet(dec.get(), packet.get()) < 0) return leaveOut("is damaged or too large");
    avcodec_send_packet(dec.get(), nullptr);
    if (avcodec_receive_frame(dec.get(), frame.get()) < 0 || frame->decode_error_flags ||
        (frame->flags & AV_FRAME_FLAG_CORRUPT))
        return leaveOut("is damaged or too large");
    if (frame->width <= 0 || frame->height <= 0 ||
        av_image_check_size(unsigned(frame->width), unsigned(frame->height), 0, nullptr) < 0)
        return leaveOut("is damaged or too large");

    auto cover = std::make_unique<Cover>();
    ff::CodecContextPtr enc;
    if (codec != AV_CODEC_ID_PNG && codec != AV_CODEC_ID_MJPEG) {
        // Containers take PNG and JPEG covers: anything else becomes PNG.
        const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!png) return;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        const AVPixelFormat rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        ff::SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                      frame->height, rgb, SWS_BICUBIC, nullptr, nullptr, nullptr));
        ff::FramePtr converted = ff::makeFrame();
        if (!sws || !converted) return;
        converted->format = rgb;
        converted->width = frame->width;
        converted->height = frame->height;
        if (av_frame_get_buffer(converted.get(), 0) < 0) return;
        if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, converted->data,
                      converted->linesize) <= 0)
            return;
        enc.reset(avcodec_alloc_context3(png));
        if (!enc) return;
        enc->width = frame->width;
        enc->height = frame->height;
        enc->pix_fmt = rgb;
        enc->time_base = {1, 25};
        av_packet_unref(packet.get());
        if (avcodec_open2(enc.get(), png, nullptr) < 0 || avcodec_send_frame(enc.get(), converted.get()) < 0 ||
            avcodec_send_frame(enc.get(), nullptr) < 0 || avcodec_receive_packet(enc.get(), packet.get()) < 0)
            return;
    }
    if (std::strcmp(output->oformat->name, "matroska") == 0)
        return attachCover(output, enc ? AV_CODEC_ID_PNG : codec, *packet);
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st) return;
    int ret = enc ? avcodec_parameters_from_context(st->codecpar, enc.get())
                  : avcodec_parameters_copy(st->codecpar, in->codecpar);
    if (ret < 0) {
        // A stream cannot be taken back out of the context: make it one the
        // muxer accepts, holding the picture as decoded.
        st->codecpar->codec_id = codec;
    }
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_tag = 0;
    st->codecpar->width = frame->width;
    st->codecpar->height = frame->height;
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    st->time_base = {1, 90000};
    packet->stream_index = st->index;
    packet->pts = packet->dts = 0;
    packet->duration = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    cover->out = st;
    cover->packet = std::move(packet);
    m_cover = std::move(cover);
}

// Matroska keeps a cover as an attached file, which players show as the
// cover and FFmpeg reads back as one; its muxer would store a picture stream
// as a video track of one frame.
void KeepStage::attachCover(AVFormatContext* output, AVCodecID codec, const AVPacket& picture)
{
    const bool png = codec == AV_CODEC_ID_PNG;
    // Everything first: a stream cannot be taken back out of the context, and
    // one without its name would fail the whole header.
    ff::Dictionary tags;
    if (tags.set("filename", png ? "cover.png" : "cover.jpg") < 0 ||
        tags.set("mimetype", png ? "image/png" : "image/jpeg") < 0)
        return;
    auto* bytes = static_cast<uint8_t*>(av_mallocz(size_t(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes) return;
    std::memcpy(bytes, picture.data, size_t(picture.size));
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st) {
        av_free(bytes);
        return;
    }
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = codec;
    st->codecpar->extradata = bytes;
    st->codecpar->extradata_size = picture.size;
    std::swap(st->metadata, *tags.address());
}

// Attached files (the fonts styled subtitles are drawn with, mostly) go
// along unchanged into Matroska, the one container that holds them. A cover
// among them is not here: the demuxer presents it as a picture.
void KeepStage::copyAttachments(AVFormatContext* output)
{
    const bool holds = std::strcmp(output->oformat->name, "matroska") == 0;
    int leftOut = 0;
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        const AVStream* in = m_input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || in->codecpar->extradata_size <= 0) continue;
        // the muxer fails the whole header on a file without its name or type
        const AVDictionaryEntry* name = av_dict_get(in->metadata, "filename", nullptr, 0);
        const AVDictionaryEntry* type = av_dict_get(in->metadata, "mimetype", nullptr, 0);
        if (!name || !type || !*name->value || !*type->value) continue;
        if (!holds) {
            ++leftOut;
            continue;
        }
        ff::Dictionary tags;
        if (tags.set("filename", name->value) < 0 || tags.set("mimetype", type->value) < 0) continue;
        if (const AVDictionaryEntry* title = av_dict_get(in->metadata, "title", nullptr, 0))
            if (tags.set("title", title->value) < 0) continue;
        ff::CodecParametersPtr params(avcodec_parameters_alloc());
        if (!params || avcodec_parameters_copy(params.get(), in->codecpar) < 0) continue;
        params->codec_tag = 0;
        AVStream* st = avformat_new_stream(output, nullptr);
        if (!st) continue;
        // the stream takes the copy; its own empty parameters go with `params`
        AVCodecParameters* copied = params.release();
        std::swap(st->codecpar, copied);
        params.reset(copied);
        std::swap(st->metadata, *tags.address());
    }
    // Data tracks are not copied. A QuickTime timecode comes back in the MP4
    // family, which writes one from the picture's timecode tag; anywhere else
    // a copy says that it left the track.
    const bool writesTimecode = std::strcmp(output->oformat->name, "mp4") == 0 ||
                                std::strcmp(output->oformat->name, "mov") == 0;
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        const AVStream* in = m_input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_DATA) continue;
        const bool timecode = in->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') ||
                              av_dict_get(in->metadata, "timecode", nullptr, 0) != nullptr;
        if (timecode && writesTimecode) continue;
        m_copyNotes.push_back(std::string(timecode ? "A timecode track" : "A data track") + " was left out: " +
                              containerShownName(output->oformat) + " cannot hold it");
        break;  // one note for all of them
    }
    if (leftOut > 0 && !m_subtitles.empty()) {
        m_copyNotes.push_back("The files attached to the source (" + std::to_string(leftOut) +
                              ", such as the subtitles' fonts) were left out: " + containerShownName(output->oformat) +
                              " cannot hold them");
    }
}

void KeepStage::addSubtitles(AVFormatContext* output)
{
    const AVOutputFormat* format = output->oformat;
    AVCodecID textTarget = AV_CODEC_ID_NONE;
    for (const SubtitleTarget& t : kSubtitleTargets)
        if (std::strcmp(t.muxer, format->name) == 0) textTarget = t.codec;
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        AVStream* in = m_input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        const AVCodecID codec = in->codecpar->codec_id;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(codec);
        if (!desc) continue;
        auto sub = std::make_unique<Subtitle>();
        sub->in = in;
        const bool asItIs = avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
        if (!asItIs) {
            // Only text can be rewritten as another text format.
            if (!(desc->props & AV_CODEC_PROP_TEXT_SUB) && textTarget != AV_CODEC_ID_NONE) {
                m_copyNotes.push_back("A subtitle track made of pictures (" + std::string(desc->long_name ? desc->long_name : desc->name) +
                                  ") was left out: " + containerShownName(format) + " stores text subtitles only");
            }
            if (!(desc->props & AV_CODEC_PROP_TEXT_SUB) || textTarget == AV_CODEC_ID_NONE) continue;
            const AVCodec* decoder = avcodec_find_decoder(codec);
            const AVCodec* encoder = avcodec_find_encoder(textTarget);
            if (!decoder || !encoder) continue;
            sub->decoder.reset(avcodec_alloc_context3(decoder));
            sub->encoder.reset(avcodec_alloc_context3(encoder));
            if (!sub->decoder || !sub->encoder) continue;
            AVCodecContext* dec = sub->decoder.get();
            AVCodecContext* enc = sub->encoder.get();
            if (avcodec_parameters_to_context(dec, in->codecpar) < 0) continue;
            dec->pkt_timebase = in->time_base;
            if (avcodec_open2(dec, decoder, nullptr) < 0) continue;
            if (dec->subtitle_header && dec->subtitle_header_size > 0) {
                enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(dec->subtitle_header_size + 1));
                if (!enc->subtitle_header) continue;
                std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
                enc->subtitle_header_size = dec->subtitle_header_size;
            }
            enc->time_base = AV_TIME_BASE_Q;
            if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(enc, encoder, nullptr) < 0) continue;
            sub->buffer.resize(1 << 20);
            // a copy is taken for as it came: a rewritten track is worth a
            // word, where the rewriting can change how it looks (styles and
            // placement); plain SubRip text reads the same in MP4's form
            if (codec != AV_CODEC_ID_SUBRIP)
                m_copyNotes.push_back("A subtitle track was converted from " + subtitleName(codec) + " to " +
                                      subtitleName(textTarget) + ": " + containerShownName(format) +
                                      " stores its text subtitles that way");
        }
        AVStream* st = avformat_new_stream(output, nullptr);
        if (!st) return;
        if ((sub->encoder ? avcodec_parameters_from_context(st->codecpar, sub->encoder.get())
                          : avcodec_parameters_copy(st->codecpar, in->codecpar)) < 0) {
            // The stream is in the muxer now: give it what it needs to be written empty.
            st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            st->codecpar->codec_id = sub->encoder ? textTarget : codec;
        }
        st->codecpar->codec_tag = 0;
        st->time_base = sub->encoder ? AVRational{1, 1000} : in->time_base;
        st->disposition = in->disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
        copyTag(&st->metadata, in->metadata, "language");
        copyTag(&st->metadata, in->metadata, "title");
        in->discard = AVDISCARD_DEFAULT;
        sub->out = st;
        m_subtitles.push_back(std::move(sub));
    }
}

void KeepStage::writeHeaderPackets(AVFormatContext* output)
{
    if (!m_cover) return;
    // A muxer that refuses the picture still writes the rest of the file.
    av_interleaved_write_frame(output, m_cover->packet.get());
    m_cover.reset();
}

bool KeepStage::placeOnTimeline(int64_t& pts, int64_t& duration, AVRational timeBase) const
{
    if (pts == AV_NOPTS_VALUE) return false;
    const int64_t startUs = (m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0) +
                            (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0 ? m_options.TimeStart : 0);
    pts -= av_rescale_q(startUs, AV_TIME_BASE_Q, timeBase);
    if (duration < 0) duration = 0;
    if (pts < 0) {
        if (pts + duration <= 0) return false;
        duration += pts;  // shown from the cut's start
        pts = 0;
    }
    if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0) {
        const int64_t end = av_rescale_q(m_options.TimeLength, AV_TIME_BASE_Q, timeBase);
        if (pts >= end) return false;
        duration = std::min(duration, end - pts);  // shown until the cut's end
    }
    return true;
}

void KeepStage::sourcePacket(const AVPacket* packet)
{
    Subtitle* sub = nullptr;
    for (const auto& s : m_subtitles)
        if (s->in->index == packet->stream_index) sub = s.get();
    if (!sub) return;
    if (!sub->decoder) {
        ff::PacketPtr copy = ff::makePacket();
        if (!copy || av_packet_ref(copy.get(), packet) < 0) return;
        int64_t pts = copy->pts != AV_NOPTS_VALUE ? copy->pts : copy->dts;
        int64_t duration = copy->duration;
        if (!placeOnTimeline(pts, duration, sub->in->time_base)) return;
        copy->pts = copy->dts = pts;
        copy->duration = duration;
        av_packet_rescale_ts(copy.get(), sub->in->time_base, sub->out->time_base);
        copy->stream_index = sub->out->index;
        queue(std::move(copy));
        return;
    }
    AVSubtitle text{};
    int got = 0;
    ff::PacketPtr shortened;
    if (packet->size > kMaxSubtitleBytes) {
        // Cut on a character boundary, into a buffer of its own: decoders
        // read text up to the zero that pads a packet.
        int size = kMaxSubtitleBytes;
        while (size > 0 && (packet->data[size] & 0xC0) == 0x80) --size;
        shortened = ff::makePacket();
        if (!shortened || av_new_packet(shortened.get(), size) < 0 ||
            av_packet_copy_props(shortened.get(), packet) < 0)
            return;
        std::memcpy(shortened->data, packet->data, size_t(size));
        packet = shortened.get();
        m_notes.add("A subtitle line longer than 64 KB was cut.");
    }
    // A damaged or unreadable line is left out.
    if (avcodec_decode_subtitle2(sub->decoder.get(), &text, &got, const_cast<AVPacket*>(packet)) < 0 || !got) return;
    struct Free {
        AVSubtitle* s;
        ~Free() { avsubtitle_free(s); }
    } freeText{&text};
    if (text.num_rects == 0) return;
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (pts == AV_NOPTS_VALUE) return;
    pts = av_rescale_q(pts, sub->in->time_base, AV_TIME_BASE_Q) + int64_t(text.start_display_time) * 1000;
    int64_t duration = text.end_display_time > text.start_display_time
                           ? int64_t(text.end_display_time - text.start_display_time) * 1000
                           : av_rescale_q(packet->duration, sub->in->time_base, AV_TIME_BASE_Q);
    if (!placeOnTimeline(pts, duration, AV_TIME_BASE_Q)) return;
    text.pts = pts;
    text.start_display_time = 0;
    text.end_display_time = uint32_t(std::min<int64_t>(duration / 1000, UINT32_MAX));
    const int size = avcodec_encode_subtitle(sub->encoder.get(), sub->buffer.data(), int(sub->buffer.size()), &text);
    if (size <= 0) return;
    ff::PacketPtr out = ff::makePacket();
    if (!out || av_new_packet(out.get(), size) < 0) return;
    std::memcpy(out->data, sub->buffer.data(), size_t(size));
    out->pts = out->dts = av_rescale_q(pts, AV_TIME_BASE_Q, sub->out->time_base);
    out->duration = av_rescale_q(duration, AV_TIME_BASE_Q, sub->out->time_base);
    out->stream_index = sub->out->index;
    out->flags |= AV_PKT_FLAG_KEY;
    queue(std::move(out));
}

void KeepStage::queue(ff::PacketPtr packet)
{
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(packet));
}

void KeepStage::writePending(AVFormatContext* output, int64_t positionUs)
{
    {
        std::lock_guard lock(m_mutex);
        for (ff::PacketPtr& packet : m_pending) m_held.push_back(std::move(packet));
        m_pending.clear();
    }
    // A subtitle the muxer refuses is dropped; the file's own failures show
    // up on the next picture or sound packet. Packets go out in the order
    // they came, so each stream's timestamps keep rising.
    while (!m_held.empty()) {
        AVPacket* packet = m_held.front().get();
        const AVRational timeBase = output->streams[packet->stream_index]->time_base;
        if (av_rescale_q(packet->pts + std::max<int64_t>(0, packet->duration), timeBase, AV_TIME_BASE_Q) > positionUs)
            break;
        av_interleaved_write_frame(output, packet);
        m_held.pop_front();
    }
}

void KeepStage::finish(AVFormatContext* output, int64_t endUs)
{
    if (!m_subtitles.empty()) {
        writePending(output, endUs);
        bool cutAtEnd = false;
        for (ff::PacketPtr& held : m_held) {
            AVPacket* packet = held.get();
            const AVRational timeBase = output->streams[packet->stream_index]->time_base;
            const int64_t end = av_rescale_q(endUs, AV_TIME_BASE_Q, timeBase);
            cutAtEnd = cutAtEnd || av_rescale_q(packet->pts + std::max<int64_t>(0, packet->duration) - end, timeBase,
                                                AV_TIME_BASE_Q) >= kNoteworthyCutUs;
            if (packet->pts >= end) continue;
            packet->duration = end - packet->pts;
            av_interleaved_write_frame(output, packet);
        }
        m_held.clear();
        if (cutAtEnd) m_notes.add("Subtitles past the end of the picture and sound were cut.");
    }
    copyChapters(output, endUs);
}

}  // namespace clipvale::engine::transcode
