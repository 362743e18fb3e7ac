// The hand-over between a job's two threads: filtered frames (and the
// packets of copied streams) from the decoding thread to the encoding
// thread, in order, bounded so that decoding runs ahead of encoding by a few
// pictures only.
//
// Cheap per frame, because sound comes in thousands of small frames: each
// side sleeps only when it has nothing to do and is woken only when there is
// something for it again (the encoder when frames arrive in an empty queue,
// the decoder when a full queue has drained to half), the encoder takes
// every waiting frame under one lock, and spent frames go back to a pool
// the decoder takes its next ones from instead of allocating.
//
// Threading: sendFrame(), sendPacket(), pushEnd() and blankFrame() are for
// the decoding thread only; pop() and release() for the encoding thread only. Both
// sides return promptly once the job is cancelled.
#pragma once

#include "engine/module/transcode/TranscodeCommon.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace clipvale::engine::transcode {

class FrameQueue final : public FilteredFrameTarget, public CopiedPacketTarget {
public:
    enum class Pop { Items, Timeout, Cancelled };
    struct Item {
        bool end = false;  // no frame: both kinds are done
        StreamKind kind = StreamKind::Video;
        ff::FramePtr frame;
        ff::PacketPtr packet;  // set instead of a frame: a packet of a copied stream
    };
    using Batch = std::deque<Item>;

    explicit FrameQueue(const JobControl& control) : m_control(control) {}

    // Blocks while full; false when the job was cancelled instead.
    bool sendFrame(StreamKind kind, ff::FramePtr frame) override;
    // An empty frame, from the pool when it has one.
    ff::FramePtr blankFrame() override;
    bool pushEnd();
    // Blocks while full, as sendFrame does.
    bool sendPacket(AVPacket* packet) override;

    // Waits a short while for items and moves all waiting ones to the back
    // of `batch`; Timeout lets the caller look at its flags.
    Pop pop(Batch& batch);
    // The item is done with: frees its place and keeps its frame for reuse.
    void release(Item& item);

    // Frames in flight: pictures, and items of both kinds. Half of each is
    // where a blocked decoder is woken again. Two pictures keep the encoder
    // fed (the decoder's own threads hold a few more in the making); four
    // measured no faster and held two more full-size pictures.
    static constexpr int kMaxVideoFrames = 2;
    static constexpr int kMaxItems = 64;

private:
    bool push(Item item);
    bool hasRoom(bool video) const;

    const JobControl& m_control;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    Batch m_items;                          // guarded by m_mutex
    std::vector<ff::FramePtr> m_pool;       // guarded by m_mutex
    std::vector<ff::FramePtr> m_spent;      // encoding thread's, back to the pool at the next pop
    std::vector<ff::FramePtr> m_fresh;      // decoding thread's share of the pool
    bool m_decoderWaiting = false, m_encoderWaiting = false;  // guarded by m_mutex
    bool m_urgent = false;  // a picture or the end waits: worth waking the encoder for
    // Counted down by release() without the lock; the lock is taken only
    // where a count reaches the point that wakes the decoder.
    std::atomic<int> m_videoInFlight{0}, m_itemsInFlight{0};
};

}  // namespace clipvale::engine::transcode
