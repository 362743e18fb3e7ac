/*
 * Passes items on in the order they came, under one mutex: sendFrame() and pushEnd() both go
 * through push(), which waits while the queue is full, and pop() waits briefly for something to
 * take.
 */
#include "engine/module/FrameQueue.h"

#include <chrono>

namespace clipvale::engine::transcode {

using namespace std::chrono_literals;

bool FrameQueue::sendFrame(StreamKind kind, ff::FramePtr frame) { return push({false, kind, std::move(frame)}); }

bool FrameQueue::pushEnd() { return push({true, StreamKind::Video, nullptr}); }

bool FrameQueue::push(Item item)
{
    std::unique_lock lock(m_mutex);
    // The end marker carries the default kind Video, so it is kept out of the picture count here
    // and in pop() alike.
    const bool video = !item.end && item.kind == StreamKind::Video;
    // No notification comes with a cancel; the short timeout notices it.
    while (!m_control.cancelled() && ((video && m_videoCount >= kMaxVideoFrames) || m_items.size() >= kMaxItems))
        m_notFull.wait_for(lock, 20ms);
    if (m_control.cancelled()) return false;
    if (video) ++m_videoCount;
    m_items.push_back(std::move(item));
    m_notEmpty.notify_one();
    return true;
}

FrameQueue::Pop FrameQueue::pop(Item& item)
{
    std::unique_lock lock(m_mutex);
    if (m_items.empty() && !m_control.cancelled()) m_notEmpty.wait_for(lock, 50ms);
    if (m_control.cancelled()) return Pop::Cancelled;
    if (m_items.empty()) return Pop::Timeout;
    item = std::move(m_items.front());
    m_items.pop_front();
    if (!item.end && item.kind == StreamKind::Video) --m_videoCount;
    m_notFull.notify_one();
    return Pop::Item;
}

}  // namespace clipvale::engine::transcode
