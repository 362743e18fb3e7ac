// The boundary between the program and the engine module
// (libclipvale-engine.so, loaded at run time from the program folder).
//
// Rules of this boundary:
//  - no exception ever crosses it: every call reports failure by its result;
//  - each object the engine creates is driven from one thread at a time, its
//    owner's (the program's GUI thread); only the calls marked "any thread"
//    may come from elsewhere;
//  - listener and sink callbacks run on the engine's own threads (or, where
//    a class says so, inside the owner's own call). A callback must return
//    promptly and must not call back into the engine synchronously: it hands
//    the notice over to its own thread (a queued signal) and acts there.
//    Calling in from a callback can wait on the very thread that runs it;
//  - the engine never calls out while it holds a lock of its own, so a
//    callback may take the receiver's locks freely;
//  - objects created by the engine are destroyed with their virtual
//    destructor, before the engine object itself.
#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace clipvale::engine {

inline constexpr int kEngineApiVersion = 6;

// Receives the transcoder's notices, on the transcoder's worker thread, in
// order: each task's progress (at most twice a second), then its terminate
// notice; after the last task one more terminate notice with TaskIndex -1.
// Must not call the Transcoder (stop(true) there would wait for itself).
class TranscodeListener {
public:
    virtual ~TranscodeListener() = default;
    virtual void onProgress(const TProgressInfo& info) = 0;
    virtual void onTerminate(const TTerminateInfo& info) = 0;
};

// A list of tasks converted one after the other on a worker thread of its
// own. Owner thread: everything, and the list may only change while no task
// runs (isWorking() false). Any thread: pause, resume, stop(false), isWorking.
// Destroying it stops and waits for the worker.
class Transcoder {
public:
    virtual ~Transcoder() = default;
    // Set before start(); the listener must outlive the transcoder's work.
    virtual void setListener(TranscodeListener* listener) = 0;
    // false while a task runs (the tasks are then left alone)
    virtual bool clearTasks() = 0;
    // Task index, negative (and why in `failure`) when no task can be
    // added. The source is opened by the worker when the task's turn comes;
    // a source it cannot read ends that task with Exception and the reason.
    virtual int addTask(const std::string& fileName, const TInputOptions& options, TFailure& failure) = 0;
    // false when the options cannot be used, and why in `failure`
    virtual bool setOutputFile(int taskIndex, const std::string& fileName,
                               const TOutputOptions& options, TFailure& failure) = 0;
    virtual bool removeTask(int taskIndex) = 0;
    virtual int taskCount() const = 0;
    // Starts the worker over all tasks; false when nothing can start.
    virtual bool start(int threadCount) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // waitForStop: return only when the worker has ended and its notices
    // have been delivered to the listener
    virtual void stop(bool waitForStop) = 0;
    virtual bool isWorking() const = 0;
};

// Reads what a file holds. Synchronous: every call runs on the calling
// thread, one thread at a time; loadFile may block for up to the source
// opener's time limit on a slow or hostile file. No callbacks.
class Prober {
public:
    virtual ~Prober() = default;
    // false (and why in `failure`) when the file is no media it can read
    virtual bool loadFile(const std::string& fileName, const std::string& formatName, TFailure& failure) = 0;
    virtual int streamCount() const = 0;
    virtual bool isVideoStream(int streamIndex) const = 0;
    virtual int firstVideoStreamIndex() const = 0;
    virtual int firstAudioStreamIndex() const = 0;
    // false (and -1 in every numeric field) for an index that is not a video stream
    virtual bool readVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const = 0;
    virtual bool getFileStreamInfo(TFileStreamInfo& info) const = 0;
    // Whether the file is whole to its end: its index within the file, and
    // the last packets of its picture (`video`) and sound (`audio`) there,
    // decodable and ending where the file says, or within 1 s of
    // `sourceDurationUs` where the container records no length. `why` says
    // what is missing. Reads the file's end; leaves the loaded facts alone.
    virtual bool readsToItsEnd(const std::string& fileName, bool video, bool audio, int64_t sourceDurationUs,
                               std::string& why) = 0;
};

// Where the player's pictures go. presentFrame is called on the player's
// video thread; clearFrame on the thread that ends playback (a player thread
// at the end of the file, or the owner's thread inside Player::open, stop or
// destruction). Never both at once. Must not call the Player.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // 32-bit pixels, byte order B,G,R,A in memory (QImage::Format_RGB32 on
    // little-endian), valid only during the call. `timeUs`: the picture's
    // presentation time in the source, from the source's start (the
    // container's start time), in microseconds.
    virtual void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs) = 0;
    // playback ended: show the empty (black) surface
    virtual void clearFrame() = 0;
};

// Play state changes, in the order they happened. Called on a player
// thread, or on the owner's thread inside Player::open, togglePause and stop.
// psStep follows the picture a frame step showed (after its presentFrame).
// Must not call the Player (stop there would wait for the calling thread).
class PlayerListener {
public:
    virtual ~PlayerListener() = default;
    virtual void onState(TPlayState state) = 0;
};

// Preview playback of one file at a time, on threads of its own. Owner
// thread only. Each opened file reports exactly one final state (end or
// stop); stop and destruction return after it has been delivered.
// Times are the source's presentation times from the source's start, in
// microseconds, as FrameSink::presentFrame gets them.
class Player {
public:
    virtual ~Player() = default;
    virtual void setListener(PlayerListener* listener) = 0;
    // Opened paused, the first picture is shown and playback waits.
    virtual bool open(const std::string& fileName, FrameSink* sink, bool paused) = 0;
    virtual void togglePause() = 0;
    // Shows the last picture whose time is at or before `timeUs` (the first
    // picture when there is none), decoded from the key frame before it,
    // then plays on from there, or stays paused. Returns at once; the
    // picture reaches the sink when it is decoded. A newer seek or step
    // replaces one not yet shown. false when nothing plays.
    virtual bool seek(int64_t timeUs) = 0;
    // Pauses (when playing, reported as psPause at once) and shows the
    // picture right after (forward) or right before the shown one, then
    // reports psStep. A step back from the first picture shows it again; a
    // step forward from the last shows nothing. Steps asked for in a row are
    // each taken. false when nothing plays or the file has no picture.
    virtual bool stepFrame(bool forward) = 0;
    // Time of the picture shown last, kNoTimeValue before the first one
    virtual int64_t shownTimeUs() const = 0;
    // Length of the opened file, kNoTimeValue when it does not say
    virtual int64_t durationUs() const = 0;
    virtual void stop(bool waitForStop) = 0;
    virtual bool isPlaying() const = 0;
    // Counts of the file opened last, also after it ended or was stopped.
    virtual TPlayerCounters counters() const = 0;
};

// The module's root object; owner thread only. Objects it created must be
// destroyed before it.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::unique_ptr<Transcoder> createTranscoder() = 0;
    virtual std::unique_ptr<Prober> createProber() = 0;
    // false when no audio output can be opened at all (the dummy driver counts)
    virtual bool initPlayback() = 0;
    virtual std::unique_ptr<Player> createPlayer() = 0;
    virtual std::string versionText() const = 0;
    // FFmpeg's own messages on standard error: errors only (the start), all
    // warnings and errors (true), or none (false). Process-wide.
    virtual void showLibraryMessages(bool shown) = 0;
};

}  // namespace clipvale::engine

// Exported by the module. Returns nullptr when the API version differs or the
// libraries it needs are unusable. The caller owns the result.
extern "C" clipvale::engine::Engine* clipvale_engine_create(int apiVersion);
using ClipvaleEngineCreateFn = clipvale::engine::Engine* (*)(int);
inline constexpr const char* kEngineModuleFileName = "libclipvale-engine.so";
inline constexpr const char* kEngineEntryPoint = "clipvale_engine_create";
