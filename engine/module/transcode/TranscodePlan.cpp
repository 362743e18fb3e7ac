/*
 * Decides, before anything is encoded, what a job writes: the container, the disc settings, which
 * streams are copied, and the encoders with their options. validateOutput checks what can be known
 * without opening the source and gives a message; planJob repeats the format and text steps with
 * the source at hand and fills a JobPlan. Its steps build on each other: format, texts, disc
 * settings, copies, encoders, and options last, since those are matched against the encoders and
 * muxer already chosen. A failure can leave the JobPlan partly filled.
 */
#include "engine/module/transcode/TranscodePlan.h"

#include "engine/module/transcode/TranscodeQuality.h"
#include "engine/module/transcode/TranscodeSource.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cctype>

namespace clipvale::engine::transcode {

namespace {

// The cast is needed because tolower is undefined for negative values, which a plain char can give
// for bytes above 127.
std::string lowerCase(std::string text)
{
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// By the name as given, else as FFmpeg spells it (lower case); null unless it encodes `type`.
const AVCodec* findEncoder(const std::string& name, AVMediaType type)
{
    // FFmpeg compares encoder names by exact case, so the spelling given is tried before the
    // lower-case one.
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) codec = avcodec_find_encoder_by_name(lowerCase(name).c_str());
    // An encoder of the other kind counts as not found: "aac" asked for as video gives null.
    return codec && codec->type == type ? codec : nullptr;
}

// A name of a known codec that this FFmpeg was built without (libsvtav1 on
// an older system): the job fails with a reason a user understands.
bool missingFromBuild(const std::string& name)
{
    // A misspelt name has no friendly name, so it is not "missing" and is reported as unknown
    // instead.
    return !friendlyCodecName(name).empty() && !avcodec_find_encoder_by_name(name.c_str()) &&
           !avcodec_find_encoder_by_name(lowerCase(name).c_str());
}

// Image codecs an audio container names for cover art: not a video track.
bool isCoverArtCodec(AVCodecID id)
{
    // FFmpeg's MP3 muxer, for one, names PNG as its video codec; without this test a film
    // converted to MP3 would get a PNG video track. chooseEncoder asks only about the container's
    // default, so a codec of this list named outright is still used.
    return id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_BMP || id == AV_CODEC_ID_GIF;
}

// The encoder of one kind: the named one, else the container's default.
bool chooseEncoder(StreamPlan& plan, AVMediaType type, const std::string& name, AVCodecID containerDefault,
                   JobFailure& failure)
{
    if (!name.empty()) {
        plan.encoder = findEncoder(name, type);
        // Asked before the general message, which would call a well-known codec unknown.
        if (!plan.encoder && missingFromBuild(name))
            return failure.fail("This FFmpeg has no " + friendlyCodecName(name) + " encoder");
        if (!plan.encoder)
            return failure.fail(std::string(type == AVMEDIA_TYPE_VIDEO ? "Unknown video encoder "
                                                                       : "Unknown audio encoder ") +
                                name);
    } else if (containerDefault != AV_CODEC_ID_NONE &&
               !(type == AVMEDIA_TYPE_VIDEO && isCoverArtCodec(containerDefault))) {
        // May give null when this FFmpeg has no encoder for the default codec.
        plan.encoder = avcodec_find_encoder(containerDefault);
    }
    // No encoder is not a failure at this point: the stream is left out, and planJob fails only if
    // nothing at all remains to be written.
    plan.active = plan.encoder != nullptr;
    return true;
}

// "name=value" lines go to the encoder or muxer that knows the name; a
// leading "a" or "v" aims an encoder option at one kind of stream only.
void routeExtOptions(const std::string& text, JobPlan& plan)
{
    // av_opt_find normally takes an object whose first member points to its class. With
    // AV_OPT_SEARCH_FAKE_OBJ the address of a class pointer will do, so names can be looked up
    // before any codec or muxer context exists.
    const AVClass* codecClass = avcodec_get_class();
    const AVClass* formatClass = avformat_get_class();
    // Looks among the options common to all codecs first, then among the encoder's own.
    auto codecKnows = [&](const AVCodec* codec, const std::string& name) {
        if (!codec) return false;
        if (av_opt_find(&codecClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
        const AVClass* privClass = codec->priv_class;
        return privClass && av_opt_find(&privClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    };
    auto muxerKnows = [&](const std::string& name) {
        if (av_opt_find(&formatClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
        // Needs plan.format to be set, which planJob does first.
        const AVClass* privClass = plan.format->priv_class;
        return privClass && av_opt_find(&privClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    };
    // A line may reach several places: "g=50" is a common codec option and goes to each active
    // encoder, while "vg=50" is unknown as it stands and becomes g=50 for the video encoder alone.
    for (const ExtOption& option : parseExtOptions(text)) {
        const std::string& name = option.name;
        bool used = false;
        for (StreamKind kind : kStreamKinds) {
            StreamPlan& p = plan.stream(kind);
            // Streams that are copied or left out have no encoder to take options.
            if (!p.active) continue;
            const char prefix = kind == StreamKind::Video ? 'v' : 'a';
            // The full name is tried before the prefix is cut, so a name that really starts with
            // that letter, such as aac_coder of FFmpeg's AAC encoder, stays whole.
            if (codecKnows(p.encoder, name)) {
                p.encoderOptions.set(name.c_str(), option.value.c_str());
                used = true;
            } else if (name.size() > 1 && name[0] == prefix && codecKnows(p.encoder, name.substr(1))) {
                p.encoderOptions.set(name.c_str() + 1, option.value.c_str());
                used = true;
            }
        }
        // Asked even when an encoder has taken the option, so a name known to both is set on both.
        if (muxerKnows(name)) {
            plan.muxerOptions.set(name.c_str(), option.value.c_str());
            used = true;
        }
        // A mistyped name is only logged; the job goes on without it.
        if (!used) av_log(nullptr, AV_LOG_WARNING, "Option %s not used\n", name.c_str());
    }
}

}  // namespace

// A disc target outranks ForceFormat, which outranks the file name. FormatFromName stands in for
// the real name: "a.mkv" there gives Matroska even when the file written is "a.tmp". Null means
// FFmpeg knows no such format; an unknown ForceFormat does not fall back to the extension.
const AVOutputFormat* resolveFormat(const std::string& fileName, const TOutputOptions& options)
{
    switch (options.TargetType) {
    case ttVCD: return av_guess_format("vcd", nullptr, nullptr);
    case ttSVCD: return av_guess_format("svcd", nullptr, nullptr);
    case ttDVD: return av_guess_format("dvd", nullptr, nullptr);
    default: break;
    }
    if (!options.ForceFormat.empty()) return av_guess_format(options.ForceFormat.c_str(), nullptr, nullptr);
    const std::string& named = options.FormatFromName.empty() ? fileName : options.FormatFromName;
    return av_guess_format(nullptr, named.c_str(), nullptr);
}

// Reports the first problem found. A start past the end of the source can only be seen by planJob,
// which has the source.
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
    // kNoTimeValue means "not set" and is left out of the range tests. A start of 0 is accepted, a
    // length of 0 is not.
    if (options.TimeStart != kNoTimeValue && options.TimeStart < 0) {
        error = "Incorrect start time";
        return false;
    }
    if (options.TimeLength != kNoTimeValue && options.TimeLength <= 0) {
        error = "Incorrect length";
        return false;
    }
    if (options.VideoQuality >= kQualityLevelCount) {
        error = "Incorrect quality level";
        return false;
    }
    // A disc target prescribes its encoders, so the codec names in the options are not used and
    // need no check.
    if (options.TargetType == ttIgnore) {
        std::string video = encoderName(options.VideoCodec), audio = encoderName(options.AudioCodec);
        // Known codecs missing from this build fail the job with their reason.
        if (missingFromBuild(video)) video.clear();
        if (missingFromBuild(audio)) audio.clear();
        // Clearing a name takes it out of the checks below. The copy word is no encoder's name and
        // would be refused as unknown.
        if (video == kCopyCodec) video.clear();
        if (audio == kCopyCodec) audio.clear();
        // The name for a disabled kind is not checked, as no encoder will be looked up for it.
        if (!options.DisableVideo && !video.empty() && !findEncoder(video, AVMEDIA_TYPE_VIDEO)) {
            error = "Unknown video encoder " + video;
            return false;
        }
        if (!options.DisableAudio && !audio.empty() && !findEncoder(audio, AVMEDIA_TYPE_AUDIO)) {
            error = "Unknown audio encoder " + audio;
            return false;
        }
    }
    return true;
}

bool isHdrSource(const AVCodecParameters* source)
{
    // Goes by the transfer curve alone, PQ (SMPTE 2084) or HLG (ARIB STD-B67); a 10-bit source
    // with an ordinary curve is not HDR here.
    return source && (source->color_trc == AVCOL_TRC_SMPTE2084 || source->color_trc == AVCOL_TRC_ARIB_STD_B67);
}

// True only when source and encoder can both carry it: a 10-bit PQ source qualifies with an HEVC
// encoder that lists yuv420p10, but not with an H.264 one. An encoder that offers 10 bits only in
// another layout, such as P010, does not qualify either.
bool keepsHdr10Bit(const AVCodec* encoder, const AVCodecParameters* source)
{
    if (!encoder || !encoder->pix_fmts || !isHdrSource(source)) return false;
    if (encoder->id != AV_CODEC_ID_HEVC && encoder->id != AV_CODEC_ID_VP9 && encoder->id != AV_CODEC_ID_AV1)
        return false;
    const AVPixFmtDescriptor* depth = av_pix_fmt_desc_get(AVPixelFormat(source->format));
    // An unknown source format has no descriptor and counts as not 10-bit.
    if (!depth || depth->comp[0].depth < 10) return false;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P10) return true;
    return false;
}

bool planJob(const SourceStage& source, const std::string& outputName, const TOutputOptions& options,
             JobPlan& plan, JobFailure& failure)
{
    plan.format = resolveFormat(outputName, options);
    if (!plan.format) return failure.fail("Unknown output format");
    // Such muxers open their own output, a device for example, and take no file.
    if (plan.format->flags & AVFMT_NOFILE) return failure.fail("This output type cannot be written to a file");
    std::string error;
    if (!parseOptionTexts(options, plan.texts, error)) return failure.fail(error);
    // Done before the disc norm is chosen, which reads this rate.
    plan.requestedRate = snapNtscRate(plan.texts.frameRate);

    // Many sources do not state their length; the start is then not checked. A start equal to the
    // length fails, as nothing would be left to convert.
    const int64_t lengthUs = source.input()->duration;
    if (options.TimeStart != kNoTimeValue && options.TimeStart > 0 && lengthUs != AV_NOPTS_VALUE && lengthUs > 0 &&
        options.TimeStart >= lengthUs)
        return failure.fail("The cut starts after the end of the source");
    const bool hasVideo = source.stream(StreamKind::Video) != nullptr;
    const bool hasAudio = source.stream(StreamKind::Audio) != nullptr;
    // A container for pictures only (no sound codec of its own) cannot hold
    // what a source without a picture has.
    if (!hasVideo && plan.format->video_codec != AV_CODEC_ID_NONE && plan.format->audio_codec == AV_CODEC_ID_NONE)
        return failure.fail(FailureKind::NoPicture);
    plan.discTarget = options.TargetType != ttIgnore;
    if (plan.discTarget)
        plan.disc = discSettings(options.TargetType, chooseDiscNorm(options.NormType, options.NormDefault,
                                                                    plan.requestedRate, source.guessedFrameRate()));

    std::string videoName = plan.discTarget ? plan.disc.videoEncoder : encoderName(options.VideoCodec);
    std::string audioName = plan.discTarget ? plan.disc.audioEncoder : encoderName(options.AudioCodec);
    if (!plan.discTarget && (videoName == kCopyCodec || audioName == kCopyCodec)) {
        std::string videoInstead, audioInstead;
        // Must come before the encoders are chosen: its outcome decides what copiesMain answers
        // and which encoder name stands in for a copy.
        planCopies(source, options, plan, videoInstead, audioInstead);
        // The copy word must not reach chooseEncoder, which would fail on it as an unknown
        // encoder, so it is replaced even when the replacement is empty.
        if (videoName == kCopyCodec) {
            plan.video.inPlaceOfCopy = !videoInstead.empty();
            videoName = videoInstead;
        }
        if (audioName == kCopyCodec) {
            plan.audio.inPlaceOfCopy = !audioInstead.empty();
            audioName = audioInstead;
        }
    }
    const bool videoCopied = plan.copiesMain(AVMEDIA_TYPE_VIDEO);
    const bool audioCopied = plan.copiesMain(AVMEDIA_TYPE_AUDIO);
    // The tests run left to right: an encoder is looked up only for a kind that exists, is wanted
    // and is not copied. When chooseEncoder returns false it has already put the reason in
    // failure.
    if (hasVideo && !options.DisableVideo && !videoCopied &&
        !chooseEncoder(plan.video, AVMEDIA_TYPE_VIDEO, videoName, plan.format->video_codec, failure))
        return false;
    if (hasAudio && !options.DisableAudio && !audioCopied &&
        !chooseEncoder(plan.audio, AVMEDIA_TYPE_AUDIO, audioName, plan.format->audio_codec, failure))
        return false;
    // Sound encoded where a copy was asked: the program set no bitrate for it.
    if (plan.audio.inPlaceOfCopy) plan.audio.bitrate = 192000;
    // A job that only copies has no active encoder, so the copies count as output too.
    if (!plan.video.active && !plan.audio.active && plan.copies.empty()) {
        // The case of a silent film converted to MP3: the picture has no place there and there is
        // no sound, so the user is told that sound is what is missing.
        if (!hasAudio && !options.DisableAudio && plan.format->audio_codec != AV_CODEC_ID_NONE)
            return failure.fail(FailureKind::NoAudioStream);
        return failure.fail("The source has nothing this output can take");
    }
    if (plan.video.active) setEncoderDefaults(plan.video.encoder, options.CodecThreads, plan.video.encoderOptions);
    // A disc target comes with prescribed bitrates, so no quality level is set for it. Video
    // encoded in place of a copy takes level 1, whatever options.VideoQuality says.
    if (plan.video.active && !plan.discTarget) {
        plan.video.constantQuality =
            setQualityOptions(plan.video.encoder, plan.video.inPlaceOfCopy ? 1 : options.VideoQuality,
                              plan.video.encoderOptions);
        // The video stream cannot be null here: chooseEncoder, which makes the plan active, is
        // called only when the source has one.
        plan.video.keepHdr10Bit = keepsHdr10Bit(plan.video.encoder, source.stream(StreamKind::Video)->codecpar);
    }
    // Comes after the encoders are chosen and after the defaults and quality options, so that the
    // user's own lines are the last to be set.
    routeExtOptions(options.ExtOptions, plan);
    plan.totalDurationUs = source.durationUs();
    return true;
}

}  // namespace clipvale::engine::transcode
