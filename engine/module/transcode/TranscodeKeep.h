// What a conversion keeps of its source besides the picture and the sound it
// re-encodes: the display orientation and the HDR look (turned into filters),
// the tags, the chapters, the cover picture and the subtitle tracks.
//
// Nothing here may make a job fail: what a container cannot take, or what
// cannot be read or converted, is left out and the job goes on (with a note
// where a user would miss it). Nothing here outlasts the picture and the
// sound: subtitles and chapters end where they end.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace clipvale::engine::transcode {

// How a stored picture must be turned to be shown upright, from the stream's
// display matrix. Only right angles and mirror images; any other matrix is
// shown as stored.
struct Orientation {
    const char* filters = nullptr;  // null: shown as stored
    bool quarterTurn = false;       // the upright picture's width is the stored height
    bool fromRight = false;         // how turnPicture maps pixels (see the table)
    bool fromBottom = false;
    bool turns() const { return filters != nullptr; }
};
Orientation displayOrientation(const AVStream* stream);
// The same turn on a picture of 32-bit pixels, for the preview: `turned`
// receives it upright, rows packed. Any thread; touches only its arguments.
void turnPicture(const Orientation& turn, const uint8_t* pixels, int width, int height, int strideBytes,
                 std::vector<uint8_t>& turned, int& turnedWidth, int& turnedHeight, int& turnedStride);

// What an HDR (PQ or HLG) source becomes in an output.
enum class HdrLook { Sdr, ToneMap, Keep };
// Whether an output keeps the source's HDR is the plan's keepsHdr10Bit
// (HEVC, VP9 and AV1 at 10 bits); every other output is tone-mapped.
HdrLook hdrLook(const AVStream* stream, const AVCodecContext* decoder, const AVCodec* encoder,
                AVPixelFormat outputFormat);
// Filters that turn a PQ or HLG picture into BT.709 in `pixelFormat`.
std::string toneMapFilters(const AVStream* stream, const AVCodecContext* decoder, AVPixelFormat pixelFormat);

// Tags, chapters, cover and subtitles. Prepared on the job's calling thread
// before the muxer's header; sourcePacket() then runs on the decoding thread
// and writePending() on the encoding thread (the pending packets are the
// only state both touch, under a lock).
class KeepStage {
public:
    KeepStage(const TOutputOptions& options, AVFormatContext* input, JobNotes& notes);
    ~KeepStage();
    KeepStage(const KeepStage&) = delete;
    KeepStage& operator=(const KeepStage&) = delete;

    // Adds the cover, subtitle and attached-file streams the container
    // takes, copies the tags and chapters, and un-discards the source streams
    // it reads.
    // Subtitles belong to a moving picture: only an output with `picture`
    // gets them.
    void prepare(AVFormatContext* output, const AVStream* videoIn, AVStream* videoOut, const AVStream* audioIn,
                 AVStream* audioOut, ff::Dictionary& muxerOptions, bool picture);
    // Tracks the container could not take, in plain sentences.
    const std::vector<std::string>& notes() const { return m_copyNotes; }
    // Right after the header: the cover picture.
    void writeHeaderPackets(AVFormatContext* output);

    bool hasSubtitles() const { return !m_subtitles.empty(); }
    // Decoding thread: a packet of the source that none of the decoders took.
    void sourcePacket(const AVPacket* packet);
    // Encoding thread: writes the subtitle packets handed over so far that
    // end by `positionUs`, the end of the picture and sound written yet
    // (the later ones wait, in order, for the picture and sound to pass them).
    void writePending(AVFormatContext* output, int64_t positionUs);
    // Encoding thread, before the trailer: the picture and sound end at
    // `endUs`. Writes what is left of the subtitles, cut at that end, and
    // the chapters, cut likewise.
    void finish(AVFormatContext* output, int64_t endUs);

private:
    struct Subtitle;
    struct Cover;

    void copyTags(AVFormatContext* output, const AVStream* videoIn, AVStream* videoOut, const AVStream* audioIn,
                  AVStream* audioOut, ff::Dictionary& muxerOptions);
    void copyChapters(AVFormatContext* output, int64_t endUs);
    // Where the picture and sound will end, as far as the source tells before any is decoded.
    int64_t expectedEndUs(const AVStream* videoIn, const AVStream* audioIn) const;
    void addCover(AVFormatContext* output);
    void attachCover(AVFormatContext* output, AVCodecID codec, const AVPacket& picture);
    void addSubtitles(AVFormatContext* output);
    void copyAttachments(AVFormatContext* output);
    // The packet's place on the output's clock, in `timeBase`; false outside the cut.
    bool placeOnTimeline(int64_t& pts, int64_t& duration, AVRational timeBase) const;
    void queue(ff::PacketPtr packet);

    const TOutputOptions& m_options;
    AVFormatContext* m_input;
    JobNotes& m_notes;
    std::vector<std::unique_ptr<Subtitle>> m_subtitles;  // fixed once prepared
    std::unique_ptr<Cover> m_cover;
    bool m_chaptersCopied = false;
    std::mutex m_mutex;
    std::deque<ff::PacketPtr> m_pending;  // subtitle packets for the muxer
    std::deque<ff::PacketPtr> m_held;     // encoding thread: waiting for the picture and sound
    std::vector<std::string> m_copyNotes;  // for a job that copies streams
};

}  // namespace clipvale::engine::transcode
