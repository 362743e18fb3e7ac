// The one way the engine opens a source file: the prober, the transcoder and
// the player all come through here. Local files only, a bounded probe and a
// time limit while opening, and a cancel flag, so that a broken or hostile
// file can never hang the caller. What counts as usable media is each
// caller's own rule, applied to the opened context.
//
// Threading: openMediaInput runs on the calling thread. The InputInterrupt
// is then polled by whichever thread reads the context; it must outlive it.
#pragma once

#include "engine/FailureKind.h"
#include "engine/module/common/FfUtil.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace clipvale::engine {

// Read by FFmpeg's blocking calls through AVIOInterruptCB.
struct InputInterrupt {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;
    // Asked when neither the cancel flag nor the deadline has struck; lets a
    // job hold its reads while paused.
    AVIOInterruptCB next{nullptr, nullptr};

    void limitTo(std::chrono::milliseconds budget) { deadline = std::chrono::steady_clock::now() + budget; }
    void unlimited() { deadline = std::chrono::steady_clock::time_point::max(); }

    static int callback(void* opaque);
};

// Enough for every common container; keeps a file of random bytes from
// making FFmpeg read hundreds of megabytes looking for a stream. The
// analysis length stays FFmpeg's own per-format default; the time limit
// bounds it in wall time.
inline constexpr int64_t kProbeSizeBytes = 5000000;
inline constexpr std::chrono::milliseconds kProbeTimeLimit{10000};

// No cover picture of more pixels (about 4096 x 4096) is decoded: a header
// claiming a huge size would otherwise cost gigabytes and many seconds.
inline constexpr int64_t kMaxCoverPixels = int64_t(4096) * 4096;

enum class OpenStep { Done, NotAFile, UnknownFormat, Opening, ReadingStreams };

struct OpenResult {
    OpenStep step = OpenStep::Done;
    int error = 0;  // AVERROR code of the failed step
    explicit operator bool() const { return step == OpenStep::Done; }
};

// Why a source could not be opened, in a user's words.
FailureKind openFailureReason(const OpenResult& result);

// Opens the file (with the named demuxer, or the probed one when empty) and
// reads its stream parameters within kProbeTimeLimit; the interrupt's
// deadline is lifted again on return. `out` is empty on failure.
OpenResult openMediaInput(const std::string& fileName, const std::string& formatName, InputInterrupt& interrupt,
                          ff::InputContextPtr& out);

inline bool isAttachedPicture(const AVStream* stream)
{
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// A moving-picture stream whose size is known and sane.
bool isUsableVideo(const AVStream* stream);
bool isUsableAudio(const AVStream* stream);
// A file counts as media only when something in it can be decoded.
bool hasUsableStream(const AVFormatContext* ctx);

// "The" sound of a source, wherever the program needs one: the track flagged
// default when exactly one is, else the one FFmpeg's own choice takes (the
// ffmpeg program's pick); only tracks that can be decoded. A track that
// `plays` refuses gives way to the others by the same rule; `passedOver`
// then says that the rule alone would have taken another. When `plays`
// refuses them all, the rule's own pick. -1 when none.
int chooseAudioStream(AVFormatContext* ctx, const std::function<bool(int)>& plays = {}, bool* passedOver = nullptr);
// The 1-based number of the sound track at `streamIndex` among the file's sound tracks.
int audioTrackNumber(const AVFormatContext* ctx, int streamIndex);

}  // namespace clipvale::engine
