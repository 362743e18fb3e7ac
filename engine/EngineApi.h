// The boundary between the program and the engine module
// (libclipvale-engine.so, loaded at run time from the program folder).
//
// Rules of this boundary:
//  - no exception ever crosses it: every call reports failure by its result;
//  - listener and sink callbacks run on the engine's own threads; the
//    receiver must hand them over to its own thread itself;
//  - objects created by the engine are destroyed with their virtual
//    destructor, before the engine object itself.
#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace clipvale::engine {

inline constexpr int kEngineApiVersion = 1;

// Receives the transcoder's notices, on the transcoder's worker thread.
class TranscodeListener {
public:
    virtual ~TranscodeListener() = default;
    virtual void onProgress(const TProgressInfo& info) = 0;
    virtual void onTerminate(const TTerminateInfo& info) = 0;
};

class Transcoder {
public:
    virtual ~Transcoder() = default;
    virtual void setListener(TranscodeListener* listener) = 0;
    // false while a task runs (the tasks are then left alone)
    virtual bool clearTasks() = 0;
    // task index, negative when the source is refused
    virtual int addTask(const std::string& fileName, const TInputOptions& options) = 0;
    // false when the options cannot be used; error gets a short reason
    virtual bool setOutputFile(int taskIndex, const std::string& fileName,
                               const TOutputOptions& options, std::string& error) = 0;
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

class Prober {
public:
    virtual ~Prober() = default;
    virtual bool loadFile(const std::string& fileName, const std::string& formatName) = 0;
    virtual int streamCount() const = 0;
    virtual bool isVideoStream(int streamIndex) const = 0;
    virtual int firstVideoStreamIndex() const = 0;
    virtual int firstAudioStreamIndex() const = 0;
    // false (and -1 in every numeric field) for an index that is not a video stream
    virtual bool readVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const = 0;
    virtual bool getFileStreamInfo(TFileStreamInfo& info) const = 0;
};

// Where the player's pictures go. Called on the player's video thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // 32-bit pixels, byte order B,G,R,A in memory (QImage::Format_RGB32 on
    // little-endian), valid only during the call
    virtual void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes) = 0;
    // playback ended: show the empty (black) surface
    virtual void clearFrame() = 0;
};

class PlayerListener {
public:
    virtual ~PlayerListener() = default;
    virtual void onState(TPlayState state) = 0;  // on a player thread
};

class Player {
public:
    virtual ~Player() = default;
    virtual void setListener(PlayerListener* listener) = 0;
    virtual bool open(const std::string& fileName, FrameSink* sink, bool paused) = 0;
    virtual void togglePause() = 0;
    virtual void stop(bool waitForStop) = 0;
    virtual bool isPlaying() const = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual std::unique_ptr<Transcoder> createTranscoder() = 0;
    virtual std::unique_ptr<Prober> createProber() = 0;
    // false when no audio output can be opened at all (the dummy driver counts)
    virtual bool initPlayback() = 0;
    virtual std::unique_ptr<Player> createPlayer() = 0;
    virtual std::string versionText() const = 0;
};

}  // namespace clipvale::engine

// Exported by the module. Returns nullptr when the API version differs or the
// libraries it needs are unusable. The caller owns the result.
extern "C" clipvale::engine::Engine* clipvale_engine_create(int apiVersion);
using ClipvaleEngineCreateFn = clipvale::engine::Engine* (*)(int);
inline constexpr const char* kEngineModuleFileName = "libclipvale-engine.so";
inline constexpr const char* kEngineEntryPoint = "clipvale_engine_create";
