// One conversion: the first video and the first audio stream of a source,
// decoded, filtered, encoded and muxed (or, where asked and the container
// takes them, copied packet by packet) into a temporary file that replaces
// the output name only when the written file reads back as asked.
//
// The stages, each in its own file, and how frames flow between them:
//
//   calling thread (runJob)                      decoding thread (one per job)
//   -----------------------                      -----------------------------
//   SourceStage::open   (TranscodeSource)
//   planJob             (TranscodePlan; planCopies in TranscodeRemux)
//   SourceStage::copyStreams
//   SourceStage::openDecoders
//   FilterStage::build  (TranscodeFilters)
//   EncodeStage::openEncoders, openMuxer (TranscodeEncode; OutputCommit
//     reserves and opens the temporary file)
//   starts the decoding thread ---------------> SourceStage::run
//                                                 packets -> decoders -> timeline
//                                                 -> FilterStage::sendFrame/sendEnd
//                                                 -> graphs -> FrameQueue::sendFrame
//                                               copied streams' packets -> timeline
//                                                 -> FrameQueue::sendPacket
//   loop: FrameQueue::pop (a batch) <----------------------------'
//         -> EncodeStage::encode -> muxer -> temporary file
//            (a packet: RemuxStage::write -> muxer)
//         -> FrameQueue::release (frame back to the pool)
//   EncodeStage::drain, finish
//   OutputCommit::close, verify, commit (OutputCommit)
//
// A job that only copies (nothing to decode or encode) starts no decoding
// thread: SourceStage::run runs on the calling thread and hands each packet
// straight to RemuxStage::write, as a packet of the loop above would go.
//
// Ownership: the job owns every stage. The source stage owns the input and
// the decoders, the filter stage the graphs, the queue the frames in
// flight, the encode stage the encoders and the muxer, the remux stage its
// copied streams' bookkeeping, the output commit the
// temporary file. Only the queue and JobFailure are touched by both threads;
// everything else belongs to one thread at a time, handed over when the
// decoding thread starts and taken back when it is joined.
//
// Stop and pause come in through JobControl flags; a failure on either
// thread sets `aborted`, which ends the other one's waits and blocked I/O.
//
// A picture split into pieces (SplitJob.h) runs the same job in two more
// parts. A piece is the flow above for the picture alone, read from a key
// frame, through the whole conversion's chain, keeping only its own output
// frames and writing them into a piece file. The join is the flow above
// without the picture's decoder, filters and encoder: the pieces' packets
// go to the muxer as they are, between the sound's (JoinedPieces in
// SplitJob.h reads them on the calling thread), and everything else is
// written as a whole conversion writes it.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <functional>
#include <string>
#include <vector>

namespace clipvale::engine::transcode {

struct JobResult {
    bool finished = false;   // written and moved onto its name
    bool exception = false;  // failed (false with !finished: stopped)
    std::string message;     // plain sentence (empty when finished)
    FailureKind failure = FailureKind::None;  // the kind message tells of, when it is a failure
    std::string outputName;  // the name written: the asked one or its next counter name
    std::string detail;      // the technical cause of a failure
    std::string note;        // what a finished job did other than asked, one sentence a line
};

// Called on the job's calling thread, at most twice a second and once at the end.
using ProgressFn = std::function<void(const TProgressInfo&)>;

// Runs one task on the calling thread (plus one decoding thread of its own),
// opening `inputName` itself; `control` may be flagged from any thread while
// it runs. Options that ask for pieces go to runSplitJob (SplitJob.h).
JobResult runJob(const std::string& inputName, const std::string& outputName,
                 const TOutputOptions& options, JobControl& control, const ProgressFn& progress);

// One piece of the output's picture: the output frames [firstFrame,
// endFrame) of the whole conversion, counted at the output's frame rate
// from the start of its timeline, read from the source's key frame at
// `seekPts` (in the picture stream's time base) until its pictures pass
// `readEndUs` (on the output's clock).
struct PieceSpec {
    int64_t seekPts = INT64_MIN;  // INT64_MIN: from the start, as a whole conversion reads
    int64_t firstFrame = INT64_MIN;
    int64_t endFrame = -1;   // -1: to the end of the source
    int64_t readEndUs = -1;  // -1: to the end of the source
    // A lead-in for encoders whose rate control learns from what came
    // before: the pictures from `leadInFrame` on, read from the key frame at
    // `leadInSeekPts`, are encoded first and thrown away, so the piece's
    // own pictures get a bitrate as settled as a whole conversion's.
    // INT64_MIN: none (the first piece).
    int64_t leadInSeekPts = INT64_MIN;
    int64_t leadInFrame = INT64_MIN;
};

// What part of a conversion a job writes.
struct JobPart {
    enum class Kind { Whole, Piece, Join };
    Kind kind = Kind::Whole;
    PieceSpec piece;                      // Piece: which pictures
    std::vector<std::string> pieceFiles;  // Join: the pieces, in order
};

// runJob for one part; a piece's `outputName` is its piece file.
JobResult runJobPart(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                     const JobPart& part, JobControl& control, const ProgressFn& progress);

// What a split must know of a conversion's picture before any piece runs:
// the output's frame rate and the picture stream it reads.
struct PictureClock {
    AVRational outputRate{0, 1};
    int streamIndex = -1;
    AVRational streamTimeBase{0, 1};
    int64_t startOffset = 0;  // the source's start, in the stream's time base
    int64_t durationUs = 0;   // 0: unknown
};
// False (reason in `failure`) when the conversion would not encode a picture.
bool readPictureClock(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                      JobControl& control, JobFailure& failure, PictureClock& clock);

}  // namespace clipvale::engine::transcode
