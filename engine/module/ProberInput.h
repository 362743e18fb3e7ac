// Opening a source file for reading, shared by the prober and the player:
// local files only, with a time limit and a cancel flag so that a broken or
// hostile file can never hang the caller.
#pragma once

#include "engine/module/FfUtil.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>

namespace clipvale::engine {

// Read by FFmpeg's blocking calls through AVIOInterruptCB.
struct InputInterrupt {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;

    void limitTo(std::chrono::milliseconds budget) { deadline = std::chrono::steady_clock::now() + budget; }
    void unlimited() { deadline = std::chrono::steady_clock::time_point::max(); }

    static int callback(void* opaque)
    {
        auto* self = static_cast<const InputInterrupt*>(opaque);
        if (self->cancel && self->cancel->load(std::memory_order_relaxed)) return 1;
        return std::chrono::steady_clock::now() > self->deadline ? 1 : 0;
    }
};

// Enough for every common container; keeps a file of random bytes from
// making FFmpeg read hundreds of megabytes looking for a stream.
inline constexpr const char* kProbeSizeBytes = "5000000";
inline constexpr std::chrono::milliseconds kProbeTimeLimit{10000};

// Opens the file and reads its stream parameters. `interrupt` must outlive
// the context. Returns 0 or an AVERROR code; `out` is empty on failure.
inline int openMediaInput(const std::string& fileName, const std::string& formatName,
                          InputInterrupt* interrupt, ff::InputContextPtr& out)
{
    out.reset();
    // Only regular files: a folder, FIFO or device would fail late or block.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return AVERROR(errno);
    if (!S_ISREG(st.st_mode)) return AVERROR(EINVAL);

    const AVInputFormat* format = nullptr;
    if (!formatName.empty() && !(format = av_find_input_format(formatName.c_str())))
        return AVERROR_DEMUXER_NOT_FOUND;

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return AVERROR(ENOMEM);
    ctx->interrupt_callback.callback = &InputInterrupt::callback;
    ctx->interrupt_callback.opaque = interrupt;

    AVDictionary* options = nullptr;
    int ret;
    if ((ret = av_dict_set(&options, "probesize", kProbeSizeBytes, 0)) < 0) {
        avformat_free_context(ctx);
        return ret;
    }
    // "file:" keeps a name such as "http:x.mp4" or "a:b.avi" a local path.
    const std::string url = "file:" + fileName;
    ret = avformat_open_input(&ctx, url.c_str(), format, &options);  // frees ctx on failure
    av_dict_free(&options);
    if (ret < 0) return ret;
    ff::InputContextPtr input(ctx);
    if ((ret = avformat_find_stream_info(input.get(), nullptr)) < 0) return ret;
    out = std::move(input);
    return 0;
}

inline bool isAttachedPicture(const AVStream* stream)
{
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// A moving-picture stream whose size is known and sane.
inline bool isUsableVideo(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    return par->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(stream) &&
           par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0 &&
           av_image_check_size(static_cast<unsigned>(par->width), static_cast<unsigned>(par->height), 0, nullptr) == 0;
}

inline bool isUsableAudio(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    return par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE &&
           par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
}

// A file counts as media only when something in it can be decoded.
inline bool hasUsableStream(const AVFormatContext* ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (isUsableVideo(ctx->streams[i]) || isUsableAudio(ctx->streams[i])) return true;
    return false;
}

}  // namespace clipvale::engine
