// The output file's life: a conversion never writes under the output's own
// name. It writes a hidden temporary file beside it (".name.xxxxxxxx.part.ext"),
// closes it, reads it back, and only a file that opens and holds the streams
// asked for is renamed onto the output's name. Whatever else happens, the
// temporary file is removed, and a file the job did not make is never touched.
//
// Owns the temporary file (not the muxer that writes into it). Used on the
// job's calling thread only.
#pragma once

#include "engine/module/TranscodeCommon.h"

#include <string>

namespace clipvale::engine::transcode {

// What the muxer wrote, for the read-back to hold the file against.
struct WrittenOutput {
    bool video = false;
    bool audio = false;
    int64_t durationUs = 0;  // end of the last packet written
};

class OutputCommit {
public:
    explicit OutputCommit(std::string outputName) : m_outputName(std::move(outputName)) {}
    ~OutputCommit() { discard(); }
    OutputCommit(const OutputCommit&) = delete;
    OutputCommit& operator=(const OutputCommit&) = delete;

    // Picks an unused hidden name in the output's folder.
    bool reserve(JobFailure& failure);
    const std::string& temporaryName() const { return m_temporary; }
    // Creates the temporary file as the muxer's output.
    bool open(AVFormatContext* muxer, JobFailure& failure);
    // Flushes and closes what the muxer wrote; write errors surface here.
    bool close(AVFormatContext* muxer, JobFailure& failure);
    // The closed file must read back with the streams that were written.
    bool verify(const WrittenOutput& written, JobFailure& failure);
    // Moves the verified file onto the output's name.
    bool commit(JobFailure& failure);
    // Removes the temporary file, if any is left.
    void discard();

private:
    std::string m_outputName;
    std::string m_temporary;  // empty when there is nothing to remove
};

}  // namespace clipvale::engine::transcode
