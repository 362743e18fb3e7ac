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
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <functional>
#include <string>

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
// it runs.
JobResult runJob(const std::string& inputName, const std::string& outputName,
                 const TOutputOptions& options, JobControl& control, const ProgressFn& progress);

}  // namespace clipvale::engine::transcode
