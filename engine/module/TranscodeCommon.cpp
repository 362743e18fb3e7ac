/*
 * Lets a job's threads pause, end and fail together: they poll JobControl, FFmpeg's blocking calls
 * do so through interruptCallback(), and JobFailure keeps the first error from either thread.
 */
#include "engine/module/TranscodeCommon.h"

#include <chrono>
#include <thread>

namespace clipvale::engine::transcode {

using namespace std::chrono_literals;

bool JobControl::waitWhilePaused() const
{
    while (paused.load() && !cancelled()) std::this_thread::sleep_for(5ms);
    return !cancelled();
}

// Pausing holds FFmpeg inside its read or write; returning 1 makes it give the call up.
int interruptCallback(void* opaque)
{
    auto* control = static_cast<JobControl*>(opaque);
    if (!control) return 0;
    control->waitWhilePaused();
    return control->cancelled() ? 1 : 0;
}

bool JobFailure::fail(const std::string& message, int ret)
{
    std::lock_guard lock(m_mutex);
    if (m_message.empty()) m_message = ret < 0 ? message + ": " + ff::errorText(ret) : message;
    return false;
}

bool JobFailure::abort(const std::string& message, int ret)
{
    fail(message, ret);
    m_control.aborted = true;
    return false;
}

std::string JobFailure::message() const
{
    std::lock_guard lock(m_mutex);
    return m_message;
}

}  // namespace clipvale::engine::transcode
