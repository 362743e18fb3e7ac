/*
 * Implements the pause, stop and failure handling that a job's threads share. Waiting and FFmpeg's
 * I/O polling read the same atomic flags, so a stop or an abort also ends a pause. The failure
 * calls all go through one mutex-guarded store that keeps the first report, and they return false
 * so a caller can report and leave in one statement.
 */
#include "engine/module/transcode/TranscodeCommon.h"

#include <chrono>
#include <thread>

namespace clipvale::engine::transcode {

using namespace std::chrono_literals;

// Polls about every 5 ms instead of waiting on a signal, so whoever pauses or resumes only has to
// store a flag.
bool JobControl::waitWhilePaused() const
{
    while (paused.load() && !cancelled()) std::this_thread::sleep_for(5ms);
    return !cancelled();
}

int interruptCallback(void* opaque)
{
    auto* control = static_cast<JobControl*>(opaque);
    // With no control there is nothing to stop for, and 0 lets the I/O go on.
    if (!control) return 0;
    control->waitWhilePaused();
    return control->cancelled() ? 1 : 0;
}

void JobFailure::keep(FailureKind kind, const std::string& message, const std::string& detail, int ret)
{
    std::lock_guard lock(m_mutex);
    // An empty message means no failure is held yet, so the text decides which report is first.
    if (!m_message.empty()) return;
    m_kind = kind;
    m_message = message;
    m_detail = ret < 0 ? detail + ": " + ff::errorText(ret) : detail;
}

bool JobFailure::fail(const std::string& message, int ret)
{
    // With a negative code the caller's message becomes the technical detail and the user sees the
    // kind's sentence; fail("Out of memory") without one keeps that text as both.
    if (ret < 0) {
        const FailureKind kind = reason::forCode(m_side, ret);
        keep(kind, failureText(kind), message, ret);
    } else {
        keep(FailureKind::Other, message, message, ret);
    }
    return false;
}

bool JobFailure::failBecause(FailureKind kind, const std::string& detail, int ret)
{
    keep(kind, failureText(kind), detail, ret);
    return false;
}

bool JobFailure::abortBecause(FailureKind kind, const std::string& detail, int ret)
{
    failBecause(kind, detail, ret);
    // Raised only after the reason is stored, so errors from the waits this breaks come second and
    // are dropped.
    m_control.aborted = true;
    return false;
}

bool JobFailure::abort(const std::string& message, int ret)
{
    fail(message, ret);
    m_control.aborted = true;
    return false;
}

void JobNotes::add(const std::string& sentence)
{
    std::lock_guard lock(m_mutex);
    if (m_text.find(sentence) != std::string::npos) return;
    if (!m_text.empty()) m_text += '\n';
    m_text += sentence;
}

std::string JobNotes::text() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made while the lock is still held.
    return m_text;
}

FailureKind JobFailure::kind() const
{
    std::lock_guard lock(m_mutex);
    return m_kind;
}

std::string JobFailure::message() const
{
    std::lock_guard lock(m_mutex);
    return m_message;
}

std::string JobFailure::detail() const
{
    std::lock_guard lock(m_mutex);
    return m_detail;
}

}  // namespace clipvale::engine::transcode
