// The hand-over between a job's two threads: filtered frames from the
// decoding thread to the encoding thread, in order, bounded so that decoding
// runs ahead of encoding by a few pictures only.
//
// Any number of frames wait here, owned by the queue until popped. push()
// and pushEnd() are for the decoding thread, pop() for the encoding thread;
// both return promptly once the job is cancelled.
#pragma once

#include "engine/module/TranscodeCommon.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace clipvale::engine::transcode {

class FrameQueue final : public FilteredFrameTarget {
public:
    enum class Pop { Item, Timeout, Cancelled };
    struct Item {
        bool end = false;  // no frame: both kinds are done
        StreamKind kind = StreamKind::Video;
        ff::FramePtr frame;
    };

    explicit FrameQueue(const JobControl& control) : m_control(control) {}

    // Blocks while full; false when the job was cancelled instead.
    bool sendFrame(StreamKind kind, ff::FramePtr frame) override;
    bool pushEnd();
    // Waits a short while for an item; Timeout lets the caller look at its flags.
    Pop pop(Item& item);

private:
    bool push(Item item);

    // Few pictures in flight keep memory near the decoder's own needs while
    // still letting decoding run ahead of encoding.
    static constexpr int kMaxVideoFrames = 4;
    static constexpr size_t kMaxItems = 64;
    const JobControl& m_control;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<Item> m_items;
    int m_videoCount = 0;
};

}  // namespace clipvale::engine::transcode
