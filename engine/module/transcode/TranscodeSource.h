// Source stage of a conversion: demuxing and decoding.
//
//   file --av_read_frame--> packets --decoder--> frames --timeline--> DecodedFrameTarget
//
// Takes the first decodable video stream (cover art is not one) and the
// first audio stream; every other stream is discarded at the demuxer. The
// timeline step fills missing timestamps, cuts the asked start and length,
// and moves the frames to the output's clock (0 at the cut's start, in the
// stream's own time base). The cut is exact: the first picture kept is the
// first whose time is at or after the start, the last the one before the
// end, and the sound frames across either mark are cut to the sample.
//
// Owns the input context and the decoders. Opened and planned on the job's
// calling thread; run() is the job's decoding thread (or, for a job that only
// copies, its calling thread) and the only user of the stage while it runs.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/transcode/TranscodeCommon.h"
#include "engine/module/transcode/TranscodeKeep.h"
#include "engine/module/transcode/TranscodeRemux.h"

#include <memory>

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

// Opens a source the way the transcoder reads it (the shared opener plus its
// own test of use: a stream it can decode); nullptr with a short reason
// otherwise. `interrupt` must outlive the result.
ff::InputContextPtr openSource(const std::string& fileName, InputInterrupt& interrupt, FailureKind& failure);

class SourceStage {
public:
    SourceStage(const TOutputOptions& options, JobControl& control, JobFailure& failure, JobNotes& notes);

    // Opens `fileName`, picks the streams and seeks to the asked start.
    bool open(const std::string& fileName);
    // Where reading a cut begins: the key frame of the picture (of the
    // sound, without one) at or before the asked start, from the source's
    // start; kNoTimeValue without a cut start.
    int64_t cutKeyFrameUs() const { return m_cutKeyFrameUs; }
    // Reads one piece of the picture only (before open()): from the key
    // frame at `seekPts` (the picture stream's time base, as the file
    // stores it) until the pictures pass `readEndUs` on the output's clock
    // (below 0: to the end). The clock stays the whole conversion's.
    void readPiece(int64_t seekPts, int64_t readEndUs)
    {
        m_pieceSeekPts = seekPts;
        m_pieceReadEndUs = readEndUs;
    }
    // Moves to the piece's key frame once the piece is known; true without one.
    bool seekPiece();
    // Decoders for the kinds the output encodes.
    bool openDecoders(bool video, bool audio);
    // The streams the output stores as they are: run() hands their packets,
    // moved onto the output's clock, to `target`.
    void copyStreams(const std::vector<CopyPlan>& copies, CopiedPacketTarget& target);

    // The decoding thread: reads until both taken streams are done, then
    // flushes them into `target`. False when stopped or failed.
    bool run(DecodedFrameTarget& target);
    // Closes the source and its decoders once run() has returned.
    void close();

    AVFormatContext* input() const { return m_input.get(); }
    AVStream* stream(StreamKind kind) const { return at(kind).stream; }  // null: the source has none
    const AVCodecContext* decoder(StreamKind kind) const { return at(kind).decoder.get(); }
    AVRational guessedFrameRate() const;
    // Damaged packets and frames skipped; read once run() has returned.
    int64_t decodeErrors() const { return m_decodeErrors; }
    // The source's length from the asked start, cut to the asked length (0: unknown).
    int64_t durationUs() const;
    // What the output keeps besides the decoded streams; the muxer side
    // prepares it, run() hands it the packets of the streams it asked for.
    KeepStage* keep() const { return m_keep.get(); }

private:
    struct Stream {
        StreamKind kind = StreamKind::Video;
        AVStream* stream = nullptr;
        ff::CodecContextPtr decoder;  // only for a stream the output takes
        int64_t startOffset = 0;      // source start, in the stream's time base
        int64_t lastPts = AV_NOPTS_VALUE;
        int64_t endPts = AV_NOPTS_VALUE;  // end of the last frame passed on
        bool done = false;
    };

    Stream& at(StreamKind kind) { return kind == StreamKind::Video ? m_video : m_audio; }
    // Which of the source's streams the conversion reads.
    void pickStreams();
    const Stream& at(StreamKind kind) const { return kind == StreamKind::Video ? m_video : m_audio; }
    bool decodePacket(Stream& s, const AVPacket* packet, DecodedFrameTarget& target);
    // Reading stopped with `ret`: true for the end of the source, false
    // (reported) for a read error or a source that shrank meanwhile.
    bool endedWhole(int ret);
    // Fills and shifts the frame's timestamp; false when it lies outside the cut.
    bool placeOnTimeline(Stream& s, AVFrame* frame);
    // Moves to the key frame at or before the cut's start, where the index
    // leads there, else to the source's start (then everything before the
    // start is read and dropped); finds that key frame's time.
    void seekToCut();
    // The cut in a stream's time base, from the source's start; INT64_MAX: no end.
    int64_t cutStartTs(AVRational timeBase) const;
    int64_t cutEndTs(AVRational timeBase) const;
    // Drops the sound frame's samples before `startTs` and from `endTs` on
    // (`pts` its time, from the source's start); false when none are left.
    bool trimSound(Stream& s, AVFrame* frame, int64_t& pts, int64_t startTs, int64_t endTs);

    struct Copied {
        AVStream* stream = nullptr;
        bool video = false;
        int64_t shift = 0;        // the source's start and the cut's, in the stream's time base
        int64_t endTs = AV_NOPTS_VALUE;  // the cut's end, likewise
        int64_t frameTicks = 0;          // one frame in the stream's time base (0: unknown)
        int64_t nextDts = AV_NOPTS_VALUE;  // where the next packet's decoding time falls
        bool keyFrameSeen = false;
        bool done = false;
    };
    Copied* copied(int streamIndex);
    // Fills the decoding time the demuxer left open (Matroska leaves it open
    // for the pictures before the first reordered one).
    static void fillTimestamps(Copied& c, AVPacket* packet);
    // Moves a copied stream's packet onto the output's clock and hands it
    // over; packets outside the cut are dropped.
    bool sendCopied(Copied& c, AVPacket* packet);

    const TOutputOptions& m_options;
    JobControl& m_control;
    JobFailure& m_failure;
    JobNotes& m_notes;
    InputInterrupt m_interrupt;  // before m_input: a context opened here polls it
    ff::InputContextPtr m_input;
    Stream m_video, m_audio;
    std::unique_ptr<KeepStage> m_keep;  // after m_input: it points into it
    std::vector<Copied> m_copied;
    CopiedPacketTarget* m_copyTarget = nullptr;
    int64_t m_decodeErrors = 0;  // damaged packets and frames skipped
    int64_t m_sizeAtOpen = -1;   // bytes, when the job took the source
    int64_t m_cutKeyFrameUs = kNoTimeValue;
    int64_t m_cutKeyFramePts = AV_NOPTS_VALUE;  // the same, as the picture stream stores it
    int64_t m_pieceSeekPts = AV_NOPTS_VALUE;
    int64_t m_pieceReadEndUs = -1;
    bool m_pieceStartChecked = false;
    std::string m_fileName;
};

}  // namespace clipvale::engine::transcode
