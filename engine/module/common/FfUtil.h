// Ownership of FFmpeg objects and small error helpers shared by the engine.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <utility>

namespace clipvale::engine::ff {

// FFmpeg's free calls take the address of a pointer and null it; here that is the deleter's own
// parameter, so the unique_ptr's copy is untouched. unique_ptr skips the deleter when it holds
// null.
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output context also owns its AVIOContext when one was opened.
struct OutputContextDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (!c) return;
        // The I/O context is closed first because avformat_free_context does not close it, and the
        // pointer to it is gone afterwards. Formats with AVFMT_NOFILE do their own I/O, so pb is
        // left alone for them.
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct FilterInOutDeleter {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
struct SwsDeleter {
    // Takes the pointer by value, unlike its neighbours, and accepts null.
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// An option dictionary. FFmpeg's calls take the address of the pointer and
// may replace or empty it, so this is a holder rather than a unique_ptr.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&m_dict); }
    // The source is left null, so its destructor frees nothing and the entries keep a single
    // owner.
    Dictionary(Dictionary&& other) noexcept : m_dict(std::exchange(other.m_dict, nullptr)) {}
    Dictionary& operator=(Dictionary&& other) noexcept
    {
        // Moving onto itself would otherwise free the entries and then take back the null that
        // av_dict_free left.
        if (this != &other) {
            av_dict_free(&m_dict);
            m_dict = std::exchange(other.m_dict, nullptr);
        }
        return *this;
    }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // Flags of 0 make FFmpeg copy both strings and replace an entry with the same key, so callers
    // may pass temporaries. A negative return is an AVERROR code.
    int set(const char* key, const char* value) { return av_dict_set(&m_dict, key, value, 0); }
    int setInt(const char* key, int64_t value) { return av_dict_set_int(&m_dict, key, value, 0); }
    // A fresh copy, for calls that remove the entries they used.
    int copyInto(Dictionary& target) const { return av_dict_copy(&target.m_dict, m_dict, 0); }
    // Borrowed, and null while there are no entries; the holder still frees it.
    AVDictionary* get() const { return m_dict; }
    // Whatever the callee leaves behind, such as options it did not recognise, stays owned here
    // and is freed by the destructor.
    AVDictionary** address() { return &m_dict; }

private:
    AVDictionary* m_dict = nullptr;
};

// A channel layout; custom layouts own a map that must be freed.
class ChannelLayout {
public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&m_layout); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;

    // FFmpeg releases the old layout before copying, so no reset is needed first. Negative when a
    // custom map cannot be allocated.
    int copyFrom(const AVChannelLayout& other) { return av_channel_layout_copy(&m_layout, &other); }
    void setDefault(int channels)
    {
        // av_channel_layout_default overwrites the struct without releasing it, so a custom map
        // held until now would leak. For example, 2 channels give stereo.
        av_channel_layout_uninit(&m_layout);
        av_channel_layout_default(&m_layout, channels);
    }
    const AVChannelLayout& get() const { return m_layout; }
    AVChannelLayout* address() { return &m_layout; }
    std::string describe() const
    {
        // The text is cut to fit, at most 127 characters and the terminator.
        char buf[128] = {};
        av_channel_layout_describe(&m_layout, buf, sizeof buf);
        return buf;
    }

private:
    AVChannelLayout m_layout{};
};

// Null when out of memory. The frame has no data buffers yet; a decoder, filter or
// av_frame_get_buffer supplies them.
inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

inline std::string errorText(int errnum)
{
    // av_strerror writes a generic text even for a code it does not know, so its result is not
    // needed.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errnum, buf, sizeof buf);
    return buf;
}

}  // namespace clipvale::engine::ff
