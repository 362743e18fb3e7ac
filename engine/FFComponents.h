// The three media components the window works with. They live in the
// program, load the engine module through LoadAVLib, and deliver the
// engine's notices on the GUI thread as queued Qt signals.
#pragma once

#include "engine/EngineApi.h"
#include "engine/EngineTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <stdexcept>

Q_DECLARE_METATYPE(TProgressInfo)
Q_DECLARE_METATYPE(TTerminateInfo)
Q_DECLARE_METATYPE(TPlayState)

namespace clipvale::engine {
// The engine module, loaded once per process from a program folder.
// Returns nullptr when the module or a library it needs is missing.
Engine* loadEngineModule(const QString& folder);
// Folder of the running program with a trailing '/'.
QString programFolder();
}  // namespace clipvale::engine

// Raised by TFFEncoder calls that are not allowed while a task runs.
class EngineBusyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Transcoding component.
class TFFEncoder : public QObject {
    Q_OBJECT
public:
    explicit TFFEncoder(QObject* parent = nullptr);
    ~TFFEncoder() override;

    bool LoadAVLib(const QString& folder);
    // throws EngineBusyError("Cannot ClearTasks while working.") while a task runs
    void ClearTasks();
    static void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }
    // a path as the file system's bytes (a name that is not UTF-8 kept)
    int AddTask(const QByteArray& fileName, const TInputOptions& options);
    static void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }
    bool SetOutputFile(int taskIndex, const QByteArray& fileName, const TOutputOptions& options);
    void RemoveTask(int taskIndex);
    // throws EngineBusyError when the engine cannot start
    void Start(int threadCount);
    void Pause();
    void Resume();
    void Stop(bool waitForStop);
    bool IsWorking() const;
    // Why the last AddTask or SetOutputFile was refused (empty when it was not).
    QString LastError() const { return m_lastError; }
    // Its kind: None when nothing was refused, Other when the engine names none.
    clipvale::engine::FailureKind LastFailureKind() const { return m_lastFailureKind; }

    // Test seam: replaces the engine module's transcoder.
    void setTranscoderForTesting(std::unique_ptr<clipvale::engine::Transcoder> transcoder);

signals:
    void OnProgress(QObject* sender, const TProgressInfo& info);
    void OnTerminate(QObject* sender, const TTerminateInfo& info);

private:
    class Relay;
    std::unique_ptr<clipvale::engine::Transcoder> m_transcoder;
    std::shared_ptr<Relay> m_relay;
    QString m_lastError;
    clipvale::engine::FailureKind m_lastFailureKind = clipvale::engine::FailureKind::None;
};

// Probing component (synchronous, GUI thread).
class TFFDecoder : public QObject {
    Q_OBJECT
public:
    explicit TFFDecoder(QObject* parent = nullptr);
    ~TFFDecoder() override;

    bool LoadAVLib(const QString& folder);
    // a path as the file system's bytes
    bool LoadFile(const QByteArray& fileName, const QString& formatName = QString());
    int StreamCount() const;
    bool IsVideoStream(int streamIndex) const;
    int FirstVideoStreamIndex() const;
    int FirstAudioStreamIndex() const;
    bool ReadVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const;
    bool GetFileStreamInfo(TFileStreamInfo& info) const;
    // Whether a file is whole to its end (the last packets of its picture
    // and sound there and decodable); LastError() says what is missing.
    bool ReadsToItsEnd(const QByteArray& fileName, bool video, bool audio, int64_t sourceDurationUs);
    // Why the last LoadFile or ReadsToItsEnd failed, in a user's words (empty when it did not).
    QString LastError() const { return m_lastError; }

private:
    std::unique_ptr<clipvale::engine::Prober> m_prober;
    QString m_lastError;
};

// Preview player. Pictures go to a FrameSink (the preview panel).
class TFFPlayer : public QObject {
    Q_OBJECT
public:
    explicit TFFPlayer(QObject* parent = nullptr);
    ~TFFPlayer() override;

    bool LoadAVLib(const QString& folder, bool autoLoadSDL);
    // a path as the file system's bytes
    bool Open(const QByteArray& fileName, clipvale::engine::FrameSink* screen, bool paused);
    void TogglePause();
    void Stop(bool waitForStop);
    // Shows the last picture at or before timeUs (from the source's start)
    // once it is decoded; playing goes on from there, paused stays paused.
    bool Seek(int64_t timeUs);
    // Pauses and shows the next (forward) or the previous picture; OnState
    // reports psStep once it is shown.
    bool StepFrame(bool forward);
    // The time of the picture shown last, kNoTimeValue when none
    int64_t ShownTimeUs() const;
    // The opened file's length, kNoTimeValue when it does not say
    int64_t DurationUs() const;

signals:
    void OnState(QObject* sender, TPlayState state);

private:
    class Relay;
    std::unique_ptr<clipvale::engine::Player> m_player;
    std::shared_ptr<Relay> m_relay;
};
