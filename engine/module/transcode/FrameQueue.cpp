#include "engine/module/transcode/FrameQueue.h"

#include <chrono>

namespace clipvale::engine::transcode {

using namespace std::chrono_literals;

namespace {

// Fewer waiting items than this do not wake a sleeping encoder for sound
// alone; a picture or the end always does.
constexpr size_t kWakeItems = 8;

}  // namespace

bool FrameQueue::sendFrame(StreamKind kind, ff::FramePtr frame) { return push({false, kind, std::move(frame), nullptr}); }

bool FrameQueue::pushEnd() { return push({true, StreamKind::Video, nullptr, nullptr}); }

// Copied packets count as items, never as pictures: they hold no decoded picture.
bool FrameQueue::sendPacket(AVPacket* packet)
{
    ff::PacketPtr handed = ff::makePacket();
    if (!handed) return false;
    av_packet_move_ref(handed.get(), packet);
    return push({false, StreamKind::Audio, nullptr, std::move(handed)});
}

ff::FramePtr FrameQueue::blankFrame()
{
    if (m_fresh.empty()) {
        std::lock_guard lock(m_mutex);
        m_fresh.swap(m_pool);
    }
    if (m_fresh.empty()) return ff::makeFrame();
    ff::FramePtr frame = std::move(m_fresh.back());
    m_fresh.pop_back();
    return frame;
}

bool FrameQueue::hasRoom(bool video) const
{
    if (m_itemsInFlight.load() >= kMaxItems) return false;
    return !video || m_videoInFlight.load() < kMaxVideoFrames;
}

bool FrameQueue::push(Item item)
{
    const bool video = !item.end && item.kind == StreamKind::Video;
    std::unique_lock lock(m_mutex);
    if (!hasRoom(video) && !m_control.cancelled()) {
        // Let a sleeping encoder take what is here before sleeping ourselves.
        if (m_encoderWaiting && !m_items.empty()) m_notEmpty.notify_one();
        m_decoderWaiting = true;
        // Woken at half: refilling in one go keeps the encoder from waking
        // us for every frame it takes. The timeout only guards the flags.
        while (!m_control.cancelled() &&
               (m_itemsInFlight.load() > kMaxItems / 2 || (video && m_videoInFlight.load() > kMaxVideoFrames / 2)))
            m_notFull.wait_for(lock, 50ms);
        m_decoderWaiting = false;
    }
    if (m_control.cancelled()) return false;
    ++m_itemsInFlight;
    if (video) ++m_videoInFlight;
    if (video || item.end) m_urgent = true;
    m_items.push_back(std::move(item));
    if (m_encoderWaiting && (m_urgent || m_items.size() >= kWakeItems)) m_notEmpty.notify_one();
    return true;
}

FrameQueue::Pop FrameQueue::pop(Batch& batch)
{
    std::unique_lock lock(m_mutex);
    for (ff::FramePtr& frame : m_spent) m_pool.push_back(std::move(frame));
    m_spent.clear();
    if (m_items.empty() && !m_control.cancelled()) {
        m_encoderWaiting = true;
        m_notEmpty.wait_for(lock, 50ms,
                            [this] { return m_urgent || m_items.size() >= kWakeItems || m_control.cancelled(); });
        m_encoderWaiting = false;
    }
    if (m_control.cancelled()) return Pop::Cancelled;
    if (m_items.empty()) return Pop::Timeout;
    for (Item& item : m_items) batch.push_back(std::move(item));
    m_items.clear();
    m_urgent = false;
    return Pop::Items;
}

void FrameQueue::release(Item& item)
{
    if (item.end) return;
    const bool video = item.kind == StreamKind::Video;
    if (item.frame) {
        av_frame_unref(item.frame.get());
        m_spent.push_back(std::move(item.frame));
    }
    item.packet.reset();
    const int items = --m_itemsInFlight;
    const int pictures = video ? --m_videoInFlight : -1;
    // Only the crossings the decoder's wait looks for need the lock.
    if (items == kMaxItems / 2 || pictures == kMaxVideoFrames / 2) {
        std::lock_guard lock(m_mutex);
        if (m_decoderWaiting) m_notFull.notify_one();
    }
}

}  // namespace clipvale::engine::transcode
