/*
 * Opens a local media file under a time limit and a cancel flag, turns a failed open into a
 * failure kind, and picks the audio stream to use. openMediaInput checks the path, hooks the
 * InputInterrupt into a new context, then opens it and reads its streams, recording the step it
 * failed at. openFailureReason needs that step as well as the code, since one code can mean
 * different things at different steps. The stream tests and the audio choice work on the opened
 * context and change nothing in it.
 */
#include "engine/module/common/SourceInput.h"

#include "engine/module/common/FailureReason.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace clipvale::engine {

// Non-zero makes FFmpeg abandon the blocking call. The cancel flag and deadline come first, so a
// chained callback that holds the call is not entered once either has struck.
int InputInterrupt::callback(void* opaque)
{
    auto* self = static_cast<const InputInterrupt*>(opaque);
    // Relaxed order is enough because no other data is read on the strength of this flag.
    if (self->cancel && self->cancel->load(std::memory_order_relaxed)) return 1;
    if (std::chrono::steady_clock::now() > self->deadline) return 1;
    return self->next.callback ? self->next.callback(self->next.opaque) : 0;
}

OpenResult openMediaInput(const std::string& fileName, const std::string& formatName, InputInterrupt& interrupt,
                          ff::InputContextPtr& out)
{
    // Closes any input the caller still held, so each early return leaves it empty.
    out.reset();
    // Only regular files: a folder, FIFO or device would fail late or block.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(fileName.c_str(), &st) != 0) return {OpenStep::NotAFile, AVERROR(errno)};
    // EINVAL is this step's mark for something that exists but is no regular file;
    // openFailureReason relies on it.
    if (!S_ISREG(st.st_mode)) return {OpenStep::NotAFile, AVERROR(EINVAL)};

    const AVInputFormat* format = nullptr;
    if (!formatName.empty() && !(format = av_find_input_format(formatName.c_str())))
        return {OpenStep::UnknownFormat, AVERROR_DEMUXER_NOT_FOUND};

    // Declared before the input, so it is destroyed after it: on a failed return the context is
    // closed with the deadline still in force, and only then is the limit lifted.
    struct LiftDeadline {
        InputInterrupt& interrupt;
        ~LiftDeadline() { interrupt.unlimited(); }
    } lift{interrupt};
    interrupt.limitTo(kProbeTimeLimit);

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return {OpenStep::Opening, AVERROR(ENOMEM)};
    // Set before opening, so that the open itself can be interrupted. The context keeps this
    // address for its later reads too.
    ctx->interrupt_callback.callback = &InputInterrupt::callback;
    ctx->interrupt_callback.opaque = &interrupt;

    ff::Dictionary options;
    int ret;
    // No smart pointer owns the context yet, so this path frees it by hand.
    if ((ret = options.setInt("probesize", kProbeSizeBytes)) < 0) {
        avformat_free_context(ctx);
        return {OpenStep::Opening, ret};
    }
    // "file:" keeps a name such as "http:x.mp4" or "a:b.avi" a local path.
    const std::string url = "file:" + fileName;
    if ((ret = avformat_open_input(&ctx, url.c_str(), format, options.address())) < 0)  // frees ctx on failure
        return {OpenStep::Opening, ret};
    ff::InputContextPtr input(ctx);
    // Cover pictures are decoded to learn their size: within a bound.
    std::vector<AVDictionary*> streamOptions(input->nb_streams, nullptr);
    // FFmpeg may leave entries in these dictionaries, and they remain the caller's to free on
    // success and failure alike.
    struct FreeOptions {
        std::vector<AVDictionary*>& list;
        ~FreeOptions()
        {
            for (AVDictionary*& d : list) av_dict_free(&d);
        }
    } freeOptions{streamOptions};
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (isAttachedPicture(input->streams[i])) av_dict_set_int(&streamOptions[i], "max_pixels", kMaxCoverPixels, 0);
    if ((ret = avformat_find_stream_info(input.get(), streamOptions.empty() ? nullptr : streamOptions.data())) < 0)
        return {OpenStep::ReadingStreams, ret};
    out = std::move(input);
    return {};
}

FailureKind openFailureReason(const OpenResult& result)
{
    switch (result.step) {
    case OpenStep::Done: return FailureKind::None;
    case OpenStep::NotAFile:
        return result.error == AVERROR(EINVAL) ? FailureKind::SourceNotAFile
                                               : reason::forCode(reason::Side::Source, result.error);
    case OpenStep::UnknownFormat: return FailureKind::NotMedia;
    case OpenStep::Opening:
    case OpenStep::ReadingStreams: break;
    }
    // A demuxer that gives up on the data, for whatever code, found no media.
    const int code = result.error;
    // Only these codes are believed to concern the file or memory. EINVAL from a demuxer, for
    // instance, becomes NotMedia here, though from the NotAFile step it means SourceNotAFile.
    const bool fileTrouble =
        code == AVERROR(ENOMEM) || code == AVERROR(EIO) || code == AVERROR(EACCES) || code == AVERROR(EPERM);
    return fileTrouble ? reason::forCode(reason::Side::Source, code) : FailureKind::NotMedia;
}

bool isUsableVideo(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    // The sizes are tested as positive before the casts, since a negative one would wrap to a huge
    // unsigned value. av_image_check_size then rejects dimensions too large for FFmpeg's buffer
    // arithmetic.
    return par->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(stream) &&
           par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0 &&
           av_image_check_size(static_cast<unsigned>(par->width), static_cast<unsigned>(par->height), 0, nullptr) == 0;
}

bool isUsableAudio(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    return par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE &&
           par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
}

bool hasUsableStream(const AVFormatContext* ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (isUsableVideo(ctx->streams[i]) || isUsableAudio(ctx->streams[i])) return true;
    return false;
}

namespace {

// Applies the default-flag rule to the streams that the predicate accepts. If streams 1 and 2 are
// both flagged, the count is 2, the flags decide nothing and FFmpeg's choice is asked for.
template <typename Takes>
int chooseAudioAmong(AVFormatContext* ctx, const Takes& takes)
{
    int flagged = -1, flaggedCount = 0, first = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!takes(st)) continue;
        if (first < 0) first = int(i);
        if (st->disposition & AV_DISPOSITION_DEFAULT) {
            flagged = int(i);
            ++flaggedCount;
        }
    }
    if (flaggedCount == 1) return flagged;
    // FFmpeg knows nothing of the predicate and may name a stream it rejects, so the answer is
    // checked again. The fallback is the lowest accepted index, or -1.
    const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best >= 0 && unsigned(best) < ctx->nb_streams && takes(ctx->streams[best])) return best;
    return first;
}

bool decodableAudio(const AVStream* st)
{
    return isUsableAudio(st) && avcodec_find_decoder(st->codecpar->codec_id) != nullptr;
}

}  // namespace

int chooseAudioStream(AVFormatContext* ctx, const std::function<bool(int)>& plays, bool* passedOver)
{
    if (passedOver) *passedOver = false;
    const int byRule = chooseAudioAmong(ctx, decodableAudio);
    if (byRule < 0 || !plays) return byRule;
    std::vector<bool> refused(ctx->nb_streams, false);
    // Each refusal removes one stream, so the loop ends after at most one question per stream.
    // With audio at 1 (flagged), 2 and 3, refusing 1 leaves no flag; if FFmpeg names 1 again it is
    // rejected, and 2 is tried as the first left.
    for (int pick = byRule; pick >= 0;) {
        if (plays(pick)) {
            if (passedOver) *passedOver = pick != byRule;
            return pick;
        }
        refused[size_t(pick)] = true;
        pick = chooseAudioAmong(ctx, [&](const AVStream* st) { return decodableAudio(st) && !refused[size_t(st->index)]; });
    }
    return byRule;  // none plays: the job says why
}

// With video at 0, audio at 1, subtitles at 2 and audio at 3, index 3 gives 2. A negative index
// gives 0.
int audioTrackNumber(const AVFormatContext* ctx, int streamIndex)
{
    int number = 0;
    for (int i = 0; i <= streamIndex && i < int(ctx->nb_streams); ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++number;
    return number;
}

}  // namespace clipvale::engine
