// One conversion: the first video and the first audio stream of a source,
// decoded, filtered, encoded and muxed into a temporary file that replaces
// the output name only when the written file reads back as asked.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/FfUtil.h"

#include <atomic>
#include <functional>
#include <string>

namespace clipvale::engine::transcode {

// Shared between the caller (pause/resume/stop) and a running job.
struct JobControl {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> aborted{false};  // the job gave up; wake its own blocked reads

    bool cancelled() const { return stopRequested.load() || aborted.load(); }
    // Blocks while paused; false when the job must end instead.
    bool waitWhilePaused() const;
};

// FFmpeg's blocking I/O polls this: it holds a read or write while paused
// and breaks it on stop.
int interruptCallback(void* control);

// Opens a source the way the transcoder reads it; nullptr when it is not
// usable media (no decodable audio or video stream).
ff::InputContextPtr openSource(const std::string& fileName, JobControl* control, std::string& error);

// Checks the texts and names of the options; false with a short reason.
bool validateOutput(const std::string& fileName, const TOutputOptions& options, std::string& error);

struct JobResult {
    bool finished = false;   // written and moved onto its name
    bool exception = false;  // failed (false with !finished: stopped)
    std::string message;
};

using ProgressFn = std::function<void(const TProgressInfo&)>;

// Runs one task on the calling thread (plus one decoding thread of its own).
// `source` may be null or an already opened source for `inputName`.
JobResult runJob(ff::InputContextPtr source, const std::string& inputName, const std::string& outputName,
                 const TOutputOptions& options, JobControl& control, const ProgressFn& progress);

}  // namespace clipvale::engine::transcode
