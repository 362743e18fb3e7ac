// One conversion whose picture is encoded in pieces side by side, then
// joined without encoding it again (TOutputOptions::SplitPieces).
//
//   calling thread                                    piece threads (SplitPieces of them)
//   --------------                                    -----------------------------------
//   readPictureClock (the conversion's own set-up: output frame rate)
//   planSplit: key frames and a scene measure on a key-frame-only decode
//     (or the plan another worker wrote into the pieces' folder)
//   starts the piece threads --------------------->   runJobPart(Piece) for the next piece
//   reports the pieces' progress as one row           not yet there, into its piece file
//   joins them <-----------------------------------'  (temporary name, read back, committed)
//   runJobPart(Join): the source's sound, subtitles, chapters, tags and
//     cover as a whole conversion writes them, the pieces' packets as they are
//   removes the pieces and the plan
//
// Every piece thread shares the row's JobControl: Stop and pause reach them
// all, and a piece that fails sets `aborted`, which ends the others. No
// exception leaves a piece thread; piece threads only touch their own job
// and the progress table (under its lock).
#pragma once

#include "engine/module/transcode/TranscodeJob.h"

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

struct SplitBounds {
    int64_t minUs = 20000000;
    int64_t maxUs = 90000000;
    int workers = 2;  // pieces encoded at once: the plan aims at four pieces for each
};

// Where the pieces start, from the source's key frames (the times of the
// picture stream `clock` names) and a scene measure taken on the key
// frames alone, decoded small. False when the source cannot be read
// (reason in `failure`); a source too short for two pieces gives one.
bool planSplit(const std::string& inputName, const PictureClock& clock, const SplitBounds& bounds,
               JobControl& control, JobFailure& failure, std::vector<PieceSpec>& pieces);

// The plan as text and back (one piece a line), as workers share it.
std::string pieceListText(const std::vector<PieceSpec>& pieces);
bool parsePieceList(const std::string& text, std::vector<PieceSpec>& pieces);

// A name part for the pieces of one source under one set of settings: a
// hash of the source's size and modification time, the options that shape
// the picture and the output's container. Empty when the source cannot be
// looked at.
std::string pieceKey(const std::string& inputName, const std::string& outputName, const TOutputOptions& options);
// ".clipvale-piece-KEY-NNNN-FIRST.nut" for piece `index` (FIRST: its first output frame).
std::string pieceFileName(const std::string& key, size_t index, const PieceSpec& piece);
// Whether a name in a folder is one of the pieces or plans split jobs write.
bool isPieceFileName(const std::string& name);
// Removes pieces and plans in `folder` untouched for `staleAfterMinutes`
// (on the folder's own clock; below 1: none), except those of `keptKey`
// (the job's own, which a farm may have waited long for). Returns how many.
int removeStalePieces(const std::string& folder, int staleAfterMinutes, const std::string& keptKey = {});

JobResult runSplitJob(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                      JobControl& control, const ProgressFn& progress);

}  // namespace clipvale::engine::transcode
