// How the engine starts its own threads.
#pragma once

#include <thread>
#include <utility>

namespace clipvale::engine {

// A new thread starts with its creator's vector registers, and the
// program's main thread (Qt's code runs there) leaves the upper halves of the
// AVX registers in use. Code written with plain SSE, as LAME and most of the
// audio encoders are, then pays a merge on nearly every instruction: an MP3
// conversion took 1.6 times the CPU of the same conversion in a fresh
// process. Clearing them once, first thing on the thread, keeps every thread
// the engine (and libavcodec under it) starts clean. Does nothing on a CPU
// without AVX.
// Threading: affects the calling thread only.
void clearUpperVectorState() noexcept;

// std::thread that runs body on a thread with clean vector state.
// Threading: any thread; body runs on the new thread. Throws what
// std::thread's constructor throws; body must not throw.
template <class Body>
std::thread startEngineThread(Body&& body)
{
    return std::thread([body = std::forward<Body>(body)]() mutable {
        clearUpperVectorState();
        body();
    });
}

}  // namespace clipvale::engine
