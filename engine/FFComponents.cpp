/*
 * Wraps the engine module's transcoder, prober and player in Qt objects. Each wrapper's LoadAVLib
 * gets the shared engine from loadEngineModule and creates its engine object from it; before that,
 * calls return a failure value, do nothing or throw. Notices raised on engine threads pass through
 * a Relay, which posts them to the wrapper's own thread, where they are emitted as signals. The
 * encoder's relay also numbers the jobs, so ClearTasks and Start cut off notices still queued from
 * before.
 */
#include "engine/FFComponents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

using clipvale::engine::Engine;

namespace clipvale::engine {

// Returns one engine per library path. The lock is held through loading and creation, so two
// callers arriving together get the same engine. A failure is not remembered: the next call tries
// again.
Engine* loadEngineModule(const QString& folder)
{
    static QMutex mutex;
    // Never freed: parts made by an engine may live until the process ends.
    static auto* engines = new QHash<QString, Engine*>;

    const QFileInfo file(QDir(folder).absoluteFilePath(QString::fromLatin1(kEngineModuleFileName)));
    const QString key = file.absoluteFilePath();
    QMutexLocker lock(&mutex);
    if (Engine* engine = engines->value(key)) return engine;
    if (!file.isFile()) return nullptr;

    // Resolve every symbol now: a library that is missing or lacks a symbol
    // must fail here, not later in the middle of a call.
    auto* library = new QLibrary(key);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    auto create = reinterpret_cast<ClipvaleEngineCreateFn>(library->resolve(kEngineEntryPoint));
    // create is null when the library did not load or has no such entry point; the engine is null
    // when the module refuses the version. Both take the cleanup below.
    Engine* engine = create ? create(kEngineApiVersion) : nullptr;
    if (!engine) {
        // resolve() loads the library by itself, so it can be loaded even though the entry point
        // was not found. Deleting a QLibrary does not unload it, hence the explicit call.
        if (library->isLoaded()) library->unload();
        delete library;
        return nullptr;
    }
    // the library stays loaded for the rest of the process
    engines->insert(key, engine);
    return engine;
}

QString programFolder() { return QCoreApplication::applicationDirPath() + '/'; }

}  // namespace clipvale::engine

namespace {

// Queued connections copy signal arguments through their meta types, so these must be registered
// before a notice is emitted to such a receiver. Registering again is harmless.
void registerEngineMetaTypes()
{
    qRegisterMetaType<TProgressInfo>();
    qRegisterMetaType<TTerminateInfo>();
    qRegisterMetaType<TPlayState>();
}

}  // namespace

// ---- TFFEncoder ----

// Carries the worker's notices to the GUI thread. Each notice is stamped
// with the job it belongs to and dropped on arrival when a newer job has
// begun since, so a late notice of a finished file cannot touch the next one.
class TFFEncoder::Relay final : public clipvale::engine::TranscodeListener {
public:
    explicit Relay(TFFEncoder* owner) : m_owner(owner) {}

    // Waits for a post in progress to finish queuing. After it returns nothing more is queued, and
    // Qt discards calls already queued for the owner when the owner is destroyed.
    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
    }

    // Notices stamped earlier no longer match from here on. A notice stamped 4 is dropped once
    // ClearTasks has made the number 5, and Start then makes it 6.
    void beginJob() { ++m_job; }

    void onProgress(const TProgressInfo& info) override
    {
        post([info](TFFEncoder* owner) { emit owner->OnProgress(owner, info); });
    }

    void onTerminate(const TTerminateInfo& info) override
    {
        post([info](TFFEncoder* owner) { emit owner->OnTerminate(owner, info); });
    }

private:
    // Runs on the thread that raised the notice. It is noexcept and swallows exceptions because
    // none may cross into the engine.
    template <typename Emit>
    void post(Emit emitter) noexcept
    {
        try {
            const uint64_t job = m_job.load();
            // Held until the call is queued, so the owner cannot be detached and destroyed between
            // the null check and invokeMethod.
            QMutexLocker lock(&m_mutex);
            if (!m_owner) return;
            TFFEncoder* owner = m_owner;
            QMetaObject::invokeMethod(
                owner,
                [owner, job, emitter] {
                    // Runs on the owner's thread, and the number is compared at delivery, not when
                    // posting: a job begun while the notice sat in the queue still counts.
                    if (owner->m_relay && owner->m_relay->m_job.load() == job) emitter(owner);
                },
                Qt::QueuedConnection);
        } catch (...) {
            // a notice lost for want of memory; the worker must go on
        }
    }

    QMutex m_mutex;
    TFFEncoder* m_owner;
    std::atomic<uint64_t> m_job{0};
};

TFFEncoder::TFFEncoder(QObject* parent) : QObject(parent), m_relay(std::make_shared<Relay>(this))
{
    registerEngineMetaTypes();
}

// Detaching comes first, so notices raised while the worker stops are dropped at the relay. The
// listener is cleared only after stop(true) has seen the worker end.
TFFEncoder::~TFFEncoder()
{
    m_relay->detach();
    if (m_transcoder) {
        if (m_transcoder->isWorking()) m_transcoder->stop(true);
        m_transcoder->setListener(nullptr);
        m_transcoder.reset();
    }
}

bool TFFEncoder::LoadAVLib(const QString& folder)
{
    // The first successful load wins: a later call with another folder changes nothing.
    if (m_transcoder) return true;
    Engine* engine = clipvale::engine::loadEngineModule(folder);
    if (!engine) {
        m_lastError = QStringLiteral("The engine libraries cannot be loaded.");
        return false;
    }
    m_transcoder = engine->createTranscoder();
    if (!m_transcoder) {
        m_lastError = QStringLiteral("The engine offers no transcoder.");
        return false;
    }
    m_transcoder->setListener(m_relay.get());
    return true;
}

void TFFEncoder::ClearTasks()
{
    if (!m_transcoder) return;
    if (m_transcoder->isWorking() || !m_transcoder->clearTasks())
        throw EngineBusyError("Cannot ClearTasks while working.");
    // Raised only after the list was really cleared; when the call throws, the running job keeps
    // its number and its notices.
    m_relay->beginJob();
}

int TFFEncoder::AddTask(const QByteArray& fileName, const TInputOptions& options)
{
    if (!m_transcoder) {
        m_lastError = QStringLiteral("The engine is not loaded.");
        m_lastFailureKind = clipvale::engine::FailureKind::Other;
        return -1;
    }
    // The fileName argument replaces whatever FileName the caller's options hold; the caller's
    // record stays untouched.
    TInputOptions input = options;
    input.FileName = fileName.toStdString();
    TFailure failure;
    const int taskIndex = m_transcoder->addTask(input.FileName, input, failure);
    // Copied on success too, so the text and kind of an earlier failure do not linger.
    m_lastError = QString::fromStdString(failure.Text);
    m_lastFailureKind = failure.Kind;
    return taskIndex;
}

bool TFFEncoder::SetOutputFile(int taskIndex, const QByteArray& fileName, const TOutputOptions& options)
{
    if (!m_transcoder) return false;
    TFailure failure;
    const bool ok = m_transcoder->setOutputFile(taskIndex, fileName.toStdString(), options, failure);
    m_lastError = QString::fromStdString(failure.Text);
    m_lastFailureKind = failure.Kind;
    return ok;
}

void TFFEncoder::RemoveTask(int taskIndex)
{
    if (m_transcoder) m_transcoder->removeTask(taskIndex);
}

void TFFEncoder::Start(int threadCount)
{
    if (!m_transcoder) throw EngineBusyError("The engine is not loaded.");
    // Must precede start(): the worker may report at once, and a notice stamped with the old
    // number would be dropped on arrival.
    m_relay->beginJob();
    if (!m_transcoder->start(threadCount)) throw EngineBusyError("The engine cannot start.");
}

void TFFEncoder::Pause()
{
    if (m_transcoder) m_transcoder->pause();
}

void TFFEncoder::Resume()
{
    if (m_transcoder) m_transcoder->resume();
}

// Leaves the job number alone, so notices queued while stopping are still delivered, unless
// ClearTasks or Start runs before the event loop reaches them.
void TFFEncoder::Stop(bool waitForStop)
{
    // The worker only posts its notices, never waits on this thread, so
    // waiting here cannot deadlock; the notices arrive afterwards.
    if (m_transcoder) m_transcoder->stop(waitForStop);
}

bool TFFEncoder::IsWorking() const { return m_transcoder && m_transcoder->isWorking(); }

// Swaps in another transcoder, stopping the old one before its listener is taken away. With one
// set, LoadAVLib returns true without loading the module; passing null returns to the unloaded
// state.
void TFFEncoder::setTranscoderForTesting(std::unique_ptr<clipvale::engine::Transcoder> transcoder)
{
    if (m_transcoder) {
        if (m_transcoder->isWorking()) m_transcoder->stop(true);
        m_transcoder->setListener(nullptr);
    }
    m_transcoder = std::move(transcoder);
    if (m_transcoder) m_transcoder->setListener(m_relay.get());
}

// ---- TFFDecoder ----

TFFDecoder::TFFDecoder(QObject* parent) : QObject(parent) {}
TFFDecoder::~TFFDecoder() = default;

bool TFFDecoder::LoadAVLib(const QString& folder)
{
    if (m_prober) return true;
    Engine* engine = clipvale::engine::loadEngineModule(folder);
    // A failed attempt leaves m_prober null, so a later call tries again.
    if (engine) m_prober = engine->createProber();
    return m_prober != nullptr;
}

bool TFFDecoder::LoadFile(const QByteArray& fileName, const QString& formatName)
{
    if (!m_prober) {
        m_lastError = QStringLiteral("The engine is not loaded.");
        return false;
    }
    TFailure failure;
    const bool loaded = m_prober->loadFile(fileName.toStdString(), formatName.toStdString(), failure);
    m_lastError = QString::fromStdString(failure.Text);
    return loaded;
}

// Without a prober these four answer as for a file with no streams: 0, false and -1.
int TFFDecoder::StreamCount() const { return m_prober ? m_prober->streamCount() : 0; }
bool TFFDecoder::IsVideoStream(int streamIndex) const { return m_prober && m_prober->isVideoStream(streamIndex); }
int TFFDecoder::FirstVideoStreamIndex() const { return m_prober ? m_prober->firstVideoStreamIndex() : -1; }
int TFFDecoder::FirstAudioStreamIndex() const { return m_prober ? m_prober->firstAudioStreamIndex() : -1; }

bool TFFDecoder::ReadVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const
{
    if (m_prober) return m_prober->readVideoStreamInfo(streamIndex, info);
    // Resets the caller's record, so values from an earlier file cannot be mistaken for this
    // one's.
    info = TVideoStreamInfo{};
    return false;
}

bool TFFDecoder::GetFileStreamInfo(TFileStreamInfo& info) const
{
    if (m_prober) return m_prober->getFileStreamInfo(info);
    info = TFileStreamInfo{};
    return false;
}

bool TFFDecoder::ReadsToItsEnd(const QByteArray& fileName, bool video, bool audio, int64_t sourceDurationUs)
{
    if (!m_prober) {
        m_lastError = QStringLiteral("The engine is not loaded.");
        return false;
    }
    std::string why;
    const bool whole = m_prober->readsToItsEnd(fileName.toStdString(), video, audio, sourceDurationUs, why);
    // Shares m_lastError with LoadFile, so the reason for an earlier load failure is overwritten
    // here.
    m_lastError = QString::fromStdString(why);
    return whole;
}

// ---- TFFPlayer ----

class TFFPlayer::Relay final : public clipvale::engine::PlayerListener {
public:
    explicit Relay(TFFPlayer* owner) : m_owner(owner) {}

    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
    }

    // Queued even when the engine calls it on the owner's thread, inside open, togglePause or
    // stop: OnState is emitted from the event loop, after that call has returned.
    void onState(TPlayState state) override
    {
        try {
            QMutexLocker lock(&m_mutex);
            if (!m_owner) return;
            TFFPlayer* owner = m_owner;
            QMetaObject::invokeMethod(
                owner, [owner, state] { emit owner->OnState(owner, state); }, Qt::QueuedConnection);
        } catch (...) {
        }
    }

private:
    QMutex m_mutex;
    TFFPlayer* m_owner;
};

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent), m_relay(std::make_shared<Relay>(this))
{
    registerEngineMetaTypes();
}

// The player goes first because its destruction still delivers a final state through the relay,
// which must exist until then. The call this queues is discarded with the object.
TFFPlayer::~TFFPlayer()
{
    m_player.reset();  // stops playback and joins its threads
    m_relay->detach();
}

bool TFFPlayer::LoadAVLib(const QString& folder, bool autoLoadSDL)
{
    Engine* engine = clipvale::engine::loadEngineModule(folder);
    if (!engine) return false;
    // Playback is initialised before the player is created; when that fails, no player is made.
    if (autoLoadSDL && !engine->initPlayback()) return false;
    if (!m_player) {
        m_player = engine->createPlayer();
        if (!m_player) return false;
        m_player->setListener(m_relay.get());
    }
    return true;
}

bool TFFPlayer::Open(const QByteArray& fileName, clipvale::engine::FrameSink* screen, bool paused)
{
    return m_player && m_player->open(fileName.toStdString(), screen, paused);
}

void TFFPlayer::TogglePause()
{
    if (m_player) m_player->togglePause();
}

void TFFPlayer::Stop(bool waitForStop)
{
    if (m_player) m_player->stop(waitForStop);
}

// False covers both a missing player and the engine's own refusal.
bool TFFPlayer::Seek(int64_t timeUs) { return m_player && m_player->seek(timeUs); }

bool TFFPlayer::StepFrame(bool forward) { return m_player && m_player->stepFrame(forward); }

// kNoTimeValue stands both for no player and for no picture shown yet.
int64_t TFFPlayer::ShownTimeUs() const { return m_player ? m_player->shownTimeUs() : kNoTimeValue; }

int64_t TFFPlayer::DurationUs() const { return m_player ? m_player->durationUs() : kNoTimeValue; }
