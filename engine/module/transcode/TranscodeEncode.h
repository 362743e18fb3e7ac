// Encode stage of a conversion: the encoders and the muxer they feed.
//
//   filtered frame --encoder--> packet --rescale to the stream--> muxer --> OutputCommit's temporary file
//
// Encoders are set up from what the filter graphs put out, so their formats
// always match; the muxer gets one stream per encoder and the disc target's
// or the extra option lines' settings.
//
// Owns the encoder contexts and the muxer context. Opened on the job's
// calling thread; encode(), drain() and finish() run on that same thread
// (the encoding side of the job) while the decoding thread fills the queue.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/MuxTimestamps.h"
#include "engine/module/transcode/TranscodeCommon.h"

namespace clipvale::engine::transcode {

class FilterStage;
class KeepStage;
class OutputCommit;
class RemuxStage;
class SourceStage;
struct JobPlan;

class EncodeStage {
public:
    EncodeStage(const TOutputOptions& options, JobPlan& plan, JobControl& control, JobFailure& failure);
    ~EncodeStage() { releaseEncoders(); }
    EncodeStage(const EncodeStage&) = delete;
    EncodeStage& operator=(const EncodeStage&) = delete;

    // A piece of a picture split into pieces (SplitJob.h): before
    // openEncoders. The encoder is set up for the plan's container (its
    // header rules) and the muxer writes `pieceFormat` with the picture alone.
    void writePiece(const AVOutputFormat* pieceFormat) { m_pieceFormat = pieceFormat; }
    // The next picture encoded starts a group of pictures of its own.
    void forceKeyFrame() { m_keyFrameNext = true; }
    // A piece's encoder counts its time from the piece's first picture
    // (`framePts`, in the filters' time base), as a whole conversion's
    // encoder counts from the start: rate control reads the time as the
    // share of the bitrate already due. The packets get the time back.
    void setPieceOrigin(int64_t framePts) { m_pieceOriginFramePts = framePts; }
    // The piece's own first picture (`framePts`, in the filters' time base):
    // packets of the lead-in before it are encoded for their history only.
    void setPieceStart(int64_t framePts) { m_pieceStartFramePts = framePts; }
    // The joining of pieces: before openMuxer. The picture stream is made
    // from the pieces' parameters (`timeBase` of their packets) in place of
    // an encoder's, and writeJoined() fills it.
    void joinVideo(const AVCodecParameters* parameters, AVRational timeBase, AVRational encoderTimeBase,
                   AVRational frameRate);
    bool writeJoined(AVPacket* packet);

    // Encoders for the kinds the plan takes; sets the audio graph's frame size.
    bool openEncoders(FilterStage& filters, const SourceStage& source);
    // Creates the streams (the encoders', then the copied ones of `remux`),
    // opens `file` and writes the header; `source` is there for what the
    // container takes over from it.
    bool openMuxer(const SourceStage& source, RemuxStage& remux, OutputCommit& file);
    // Writes the subtitle packets handed over so far.
    void writePendingSubtitles(int64_t positionUs);

    // Encodes one frame and writes what comes out; false on failure.
    bool encode(StreamKind kind, AVFrame* frame);
    // Flushes every encoder into the file.
    bool drain();
    // Writes the trailer.
    bool finish(int64_t endUs);
    // False when a stream the plan takes got no packet at all.
    bool everyStreamWritten();

    AVFormatContext* muxer() const { return m_muxer.get(); }
    void closeMuxer() { m_muxer.reset(); }
    // Frees the encoders (once the trailer is written, or when the job
    // gives up at any stage); the progress figures stay.
    void releaseEncoders();

    // Progress figures, read on the encoding thread.
    int64_t videoFramesEncoded() const { return m_video.framesEncoded; }
    int64_t positionUs() const { return m_positionUs; }
    int64_t bytesWritten() const;

private:
    struct Encoder {
        ff::CodecContextPtr context;
        AVStream* stream = nullptr;     // in the muxer
        AVRational frameTimeBase{0, 1};  // of the frames the filters hand over
        int64_t framesEncoded = 0;
        int64_t packetsWritten = 0;
        bool ended = false;  // the encoder was told that no frame follows
        MuxTimestamps timestamps;
    };

    Encoder& at(StreamKind kind) { return kind == StreamKind::Video ? m_video : m_audio; }
    bool openVideoEncoder(const FilterStage& filters, const SourceStage& source);
    bool openAudioEncoder(FilterStage& filters, bool withBitrate);
    // Hands one encoded packet (in the encoder's time base) to the muxer.
    bool writePacket(Encoder& e, AVPacket* pkt, AVRational from);
    // Closes an encoder that never got the end of its stream.
    void closeUnended(Encoder& e);
    // The plan's encoder options, used up by a copy of them.
    int openCodec(StreamKind kind);

    const TOutputOptions& m_options;
    JobPlan& m_plan;
    JobControl& m_control;
    JobFailure& m_failure;
    Encoder m_video, m_audio;
    ff::OutputContextPtr m_muxer;
    KeepStage* m_keep = nullptr;  // the source stage's, set with the muxer
    ff::PacketPtr m_packet;
    int64_t m_positionUs = 0;  // end of the latest packet written
    const AVOutputFormat* m_pieceFormat = nullptr;
    int64_t m_pieceShift = 0;  // added to a piece's times, in the encoder's time base
    int64_t m_pieceOriginFramePts = 0;
    int64_t m_pieceOrigin = 0;  // m_pieceOriginFramePts in the encoder's time base
    int64_t m_pieceStartFramePts = INT64_MIN;
    int64_t m_pieceStart = INT64_MIN;  // m_pieceStartFramePts in the encoder's time base, less the origin
    bool m_keyFrameNext = false;
    ff::CodecParametersPtr m_joined;  // the pieces' picture, when joining
    AVRational m_joinedTimeBase{0, 1};         // of the packets handed to writeJoined
    AVRational m_joinedEncoderTimeBase{0, 1};  // asked of the muxer
    AVRational m_joinedRate{0, 1};
};

}  // namespace clipvale::engine::transcode
