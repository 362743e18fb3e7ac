// What the stages of one conversion share: the control flags the caller
// sets, the job's first failure, and the two links frames travel over.
// The whole flow is drawn in TranscodeJob.h.
#pragma once

#include "engine/module/common/FailureReason.h"
#include "engine/module/common/FfUtil.h"

#include <atomic>
#include <mutex>
#include <string>

namespace clipvale::engine::transcode {

enum class StreamKind { Video = 0, Audio = 1 };

// A piece file's times lie this far after the output's (no decoding time of
// a reordered picture falls below zero there); the exact amount is written
// into the piece's stream tags under this key as "TICKS/NUM/DEN".
inline constexpr int64_t kPieceTimeShiftUs = 10 * int64_t(AV_TIME_BASE);
inline constexpr char kPieceTimeShiftKey[] = "clipvale_time_shift";
inline constexpr StreamKind kStreamKinds[] = {StreamKind::Video, StreamKind::Audio};

// Shared between the caller (pause/resume/stop, any thread) and a running
// job (both of its threads). Flags only: nothing here blocks the caller.
struct JobControl {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> aborted{false};  // the job gave up; wake its own blocked reads

    bool cancelled() const { return stopRequested.load() || aborted.load(); }
    // Blocks while paused; false when the job must end instead.
    bool waitWhilePaused() const;
};

// FFmpeg's blocking I/O polls this: it holds a read or write while paused
// and breaks it on stop. `control` is a JobControl*.
int interruptCallback(void* control);

// The first reason a job failed; later ones are consequences. Both job
// threads may report; abort() also wakes the other thread's waits.
//
// Each failure is kept as its kind with a plain sentence for the user
// (kind(), message()) and the technical cause (detail()). A message given
// without an FFmpeg code is taken as already plain, of no named kind; with a
// code, the kind comes from the code and the side of the job the failure
// happened on.
class JobFailure {
public:
    explicit JobFailure(JobControl& control) : m_control(control) {}

    // Keeps the message (with FFmpeg's text for ret < 0) if it is the first; always false.
    bool fail(const std::string& message, int ret = 0);
    // fail() from a thread whose partner may be blocked waiting for it.
    bool abort(const std::string& message, int ret = 0);
    // A failure whose kind the caller knows; `detail` says how it came about.
    bool fail(FailureKind kind) { return failBecause(kind, failureText(kind)); }
    bool failBecause(FailureKind kind, const std::string& detail, int ret = 0);
    bool abortBecause(FailureKind kind, const std::string& detail, int ret = 0);
    // Codes met from now on are read as this side's (set by the job's calling thread).
    void setSide(reason::Side side) { m_side = side; }
    FailureKind kind() const;
    std::string message() const;
    std::string detail() const;

private:
    void keep(FailureKind kind, const std::string& message, const std::string& detail, int ret);

    JobControl& m_control;
    std::atomic<reason::Side> m_side{reason::Side::Source};
    mutable std::mutex m_mutex;
    FailureKind m_kind = FailureKind::None;
    std::string m_message;
    std::string m_detail;
};

// What a job left out or chose otherwise than asked, for the user: plain
// sentences, each kept once. Any of the job's threads may add.
class JobNotes {
public:
    void add(const std::string& sentence);
    // The sentences in the order they came, one a line.
    std::string text() const;

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Where decoded frames go: the filter stage. Called on the decoding thread.
// sendFrame takes the frame's references and leaves it blank; false ends the
// reading (stopped, or a failure already reported).
class DecodedFrameTarget {
public:
    virtual bool sendFrame(StreamKind kind, AVFrame* frame) = 0;
    // No more frames of this kind; `endPts` is where the last one ended.
    virtual bool sendEnd(StreamKind kind, int64_t endPts) = 0;

protected:
    ~DecodedFrameTarget() = default;
};

// Where the packets of copied streams go: the hand-over to the encoding
// thread, or straight to the muxer when the job only copies. Called on the
// thread that reads the source; false ends the reading.
class CopiedPacketTarget {
public:
    // Takes the packet's data and leaves `packet` blank.
    virtual bool sendPacket(AVPacket* packet) = 0;

protected:
    ~CopiedPacketTarget() = default;
};

// Where filtered frames go: the hand-over to the encoding thread.
class FilteredFrameTarget {
public:
    virtual bool sendFrame(StreamKind kind, ff::FramePtr frame) = 0;
    // An empty frame to fill and send; a target may hand out reused ones.
    virtual ff::FramePtr blankFrame() { return ff::makeFrame(); }

protected:
    ~FilteredFrameTarget() = default;
};

}  // namespace clipvale::engine::transcode
