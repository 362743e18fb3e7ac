/*
 * Checks the engine classes at two levels: with the real module loaded from a folder, and with a
 * scripted transcoder put inside TFFEncoder. The module tests build folders with a missing, broken
 * or foreign module and expect plain refusals, then load the build folder and use the decoder and
 * player on sample media. In the encoder tests a script sends notices from a worker thread, the
 * encoder passes them on as signals, and Window records their order and thread. Notices are
 * queued, so they arrive once the test waits and lets events run; several tests depend on that
 * gap.
 */
#include "engine/FFComponents.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace clipvale::engine;

namespace {

// Stands in for the engine's transcoder where the test needs a notice at a
// chosen moment: start() runs a script on a worker thread of its own.
class ScriptedTranscoder final : public Transcoder {
public:
    using Step = std::function<void(ScriptedTranscoder&)>;

    // The worker uses this object, and destroying a std::thread that is still joinable ends the
    // process, so the thread is joined first. A script waiting for a stop request must have
    // received it by then.
    ~ScriptedTranscoder() override { join(); }

    void setListener(TranscodeListener* listener) override { m_listener = listener; }
    // Refuses while a script runs; the encoder turns this false into EngineBusyError.
    bool clearTasks() override { return !m_working; }
    int addTask(const std::string&, const TInputOptions&, TFailure&) override { return 0; }
    bool setOutputFile(int, const std::string&, const TOutputOptions&, TFailure&) override { return true; }
    bool removeTask(int) override { return true; }
    int taskCount() const override { return 1; }
    // Runs a copy of the script on a new worker. The old thread is joined first, because assigning
    // over a joinable std::thread ends the process. Both flags are set before the thread starts,
    // so isWorking() is true as soon as this returns and a stop request that comes early is not
    // wiped out.
    bool start(int) override
    {
        if (!startSucceeds) return false;
        join();
        m_working = true;
        m_stopRequested = false;
        m_worker = std::thread([this, steps = script] {
            for (const Step& step : steps) step(*this);
            // Cleared after the last step, so every notice is sent while the transcoder still
            // counts as working.
            m_working = false;
        });
        return true;
    }
    void pause() override {}
    void resume() override {}
    // Raises a flag and interrupts nothing: a script ends early only if one of its steps looks at
    // the flag. With waitForStop the calling thread blocks until the worker has run out of steps.
    void stop(bool waitForStop) override
    {
        m_stopRequested = true;
        if (waitForStop) join();
    }
    bool isWorking() const override { return m_working; }

    void join()
    {
        if (m_worker.joinable()) m_worker.join();
    }

    // Called from script steps and so on the worker thread, which is what makes the encoder carry
    // the notice over to the GUI thread. The listener must have been set.
    void progress(int64_t frame)
    {
        TProgressInfo info;
        info.FrameNumber = frame;
        m_listener->onProgress(info);
    }
    // The scripts send 0 for their one task and then -1 as the last notice of the run, which is
    // why the tests wait for "t-1".
    void terminate(int taskIndex)
    {
        TTerminateInfo info;
        info.TaskIndex = taskIndex;
        info.Finished = true;
        m_listener->onTerminate(info);
    }
    // Holds the worker until stop() is called. A script with this step never ends by itself, so
    // its test has to call Stop.
    void waitForStopRequest()
    {
        while (!m_stopRequested) std::this_thread::yield();
    }

    // start() copies the steps, so a test can put in the next script without touching the one that
    // ran.
    std::vector<Step> script;
    bool startSucceeds = true;

private:
    TranscodeListener* m_listener = nullptr;
    // Both flags are shared between the worker and the test's thread, hence atomic.
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_stopRequested{false};
    std::thread m_worker;
};

// What reached the window, in order: "p<frame>" or "t<task>".
struct Window {
    std::vector<std::string> notices;
    bool allOnGuiThread = true;

    // The connections name no receiver object, so the lambdas run directly in whichever thread
    // emits the signal. That lets record() see on which thread the encoder emitted it.
    explicit Window(TFFEncoder& encoder)
    {
        QObject::connect(&encoder, &TFFEncoder::OnProgress, [this](QObject*, const TProgressInfo& info) {
            record("p" + std::to_string(info.FrameNumber));
        });
        QObject::connect(&encoder, &TFFEncoder::OnTerminate, [this](QObject*, const TTerminateInfo& info) {
            record("t" + std::to_string(info.TaskIndex));
        });
    }
    void record(const std::string& notice)
    {
        // Once false this stays false, so a single notice on a wrong thread is still seen at the
        // end of the test.
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        notices.push_back(notice);
    }
    bool received(const std::string& notice) const
    {
        return std::find(notices.begin(), notices.end(), notice) != notices.end();
    }
};

// Gives the double to the encoder, which owns it from then on. The returned pointer is for
// steering the script and must not be used after the encoder is gone.
ScriptedTranscoder* plugDouble(TFFEncoder& encoder)
{
    auto owned = std::make_unique<ScriptedTranscoder>();
    ScriptedTranscoder* raw = owned.get();
    encoder.setTranscoderForTesting(std::move(owned));
    return raw;
}

QString buildFolder() { return programFolder(); }

// The program folder as an installation would hold it, but with the engine
// module replaced by `module` (nothing when empty).
QString folderWithModule(const QString& name, const QByteArray& moduleBytes, const QString& copyFrom = QString())
{
    // The trailing slash is needed because file names are appended directly. Files of 4 MiB and
    // more are skipped to keep the copy small, and the real engine module is always left out. If
    // copyFrom is given, moduleBytes is ignored.
    const QString dir = testsupport::freshDir(name) + '/';
    for (const QFileInfo& entry : QDir(buildFolder()).entryInfoList(QDir::Files))
        if (entry.fileName() != kEngineModuleFileName && entry.size() < 4 * 1024 * 1024)
            QFile::copy(entry.absoluteFilePath(), dir + entry.fileName());
    if (!copyFrom.isEmpty()) QFile::copy(copyFrom, dir + kEngineModuleFileName);
    else if (!moduleBytes.isEmpty()) {
        QFile f(dir + kEngineModuleFileName);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(moduleBytes);
    }
    return dir;
}

}  // namespace

TEST(EngineModule, UnusableFoldersGiveFalseNotACrash)
{
    const QStringList folders = {
        folderWithModule("no-module", {}),
        folderWithModule("text-module", "not a shared library"),
        // a real library without the entry point
        folderWithModule("foreign-module", {}, "/lib/x86_64-linux-gnu/libz.so.1"),
    };
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(loadEngineModule(folder), nullptr);
        // After a failed load the objects have to stay usable: opening a valid video must return
        // false and not reach for an engine that is not there.
        TFFEncoder encoder;
        EXPECT_FALSE(encoder.LoadAVLib(folder));
        TFFDecoder decoder;
        EXPECT_FALSE(decoder.LoadAVLib(folder));
        EXPECT_FALSE(decoder.LoadFile(QFile::encodeName(testsupport::videoWithSound())));
        TFFPlayer player;
        EXPECT_FALSE(player.LoadAVLib(folder, true));
        EXPECT_FALSE(player.Open(QFile::encodeName(testsupport::videoWithSound()), nullptr, false));
    }
}

TEST(EngineModule, BuildFolderLoadsOnceAndServesAllThree)
{
    Engine* engine = loadEngineModule(buildFolder());
    ASSERT_NE(engine, nullptr);
    // The same pointer shows that a second call reuses the loaded module and does not create
    // another engine.
    EXPECT_EQ(loadEngineModule(buildFolder()), engine);
    EXPECT_NE(engine->versionText().find("FFmpeg"), std::string::npos);

    TFFEncoder encoder;
    EXPECT_TRUE(encoder.LoadAVLib(buildFolder()));

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadAVLib(buildFolder()));
    ASSERT_TRUE(decoder.LoadFile(QFile::encodeName(testsupport::videoWithSound())));
    EXPECT_EQ(decoder.StreamCount(), 2);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
    TVideoStreamInfo info;
    ASSERT_TRUE(decoder.ReadVideoStreamInfo(0, info));
    EXPECT_EQ(info.Width, 320);
    // A decoder that already has a good file open must still refuse one that is not media.
    EXPECT_FALSE(decoder.LoadFile(QFile::encodeName(testsupport::notMedia())));
}

TEST(EngineModule, PlayerStatesArriveOnTheGuiThread)
{
    struct Sink : FrameSink {
        // Frames may be presented on another thread while the test polls this counter, so it is
        // atomic.
        std::atomic<int> frames{0};
        void presentFrame(const uint8_t*, int, int, int, int64_t) override { ++frames; }
        void clearFrame() override {}
    } sink;
    TFFPlayer player;
    ASSERT_TRUE(player.LoadAVLib(buildFolder(), true));
    std::vector<TPlayState> states;
    bool onGuiThread = true;
    // With no receiver object the lambda runs in the emitting thread, so the check tells where the
    // player emitted the state.
    QObject::connect(&player, &TFFPlayer::OnState, [&](QObject* sender, TPlayState state) {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread() && sender == &player;
        states.push_back(state);
    });

    EXPECT_FALSE(player.Open(QFile::encodeName(testsupport::notMedia()), &sink, false));
    ASSERT_TRUE(player.Open(QFile::encodeName(testsupport::videoWithSound()), &sink, false));
    // No events have been processed since Open, so a state seen here would have been delivered
    // from inside the call.
    EXPECT_TRUE(states.empty()) << "states are queued, never delivered inside the call";
    // Waiting for a frame makes sure that playback is under way before it is paused.
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.frames > 0; }));
    player.TogglePause();
    player.TogglePause();
    player.Stop(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return states.size() >= 4; }));
    // The refused file left no state behind, as the list begins with the psPlay of the second
    // Open. The two toggles give psPause and psResume.
    EXPECT_EQ(states, (std::vector<TPlayState>{psPlay, psPause, psResume, psStop}));
    EXPECT_TRUE(onGuiThread);

    states.clear();
    ASSERT_TRUE(player.Open(QFile::encodeName(testsupport::videoWithSound()), &sink, false));
    ASSERT_TRUE(testsupport::waitFor([&] { return states.size() >= 2; }));
    // Playing to the end gives psEnd, where the explicit Stop above gave psStop.
    EXPECT_EQ(states, (std::vector<TPlayState>{psPlay, psEnd}));
}

TEST(EncoderNotices, ArriveOnTheGuiThreadInOrder)
{
    TFFEncoder encoder;
    ScriptedTranscoder* engine = plugDouble(encoder);
    Window window(encoder);
    engine->script = {[](auto& e) { e.progress(1); }, [](auto& e) { e.progress(2); },
                      [](auto& e) { e.terminate(0); }, [](auto& e) { e.terminate(-1); }};
    encoder.ClearTasks();
    encoder.Start(1);
    ASSERT_TRUE(testsupport::waitFor([&] { return window.received("t-1"); }));
    EXPECT_EQ(window.notices, (std::vector<std::string>{"p1", "p2", "t0", "t-1"}));
    EXPECT_TRUE(window.allOnGuiThread);
}

TEST(EncoderNotices, LateNoticeOfTheLastJobNeverReachesTheNext)
{
    TFFEncoder encoder;
    ScriptedTranscoder* engine = plugDouble(encoder);
    Window window(encoder);

    // job 1 ends; its notices are still queued when job 2 starts
    engine->script = {[](auto& e) { e.terminate(0); }, [](auto& e) { e.terminate(-1); }};
    encoder.ClearTasks();
    encoder.Start(1);
    // Joining makes sure both notices were sent, and no events are processed here, so they are
    // still waiting when the second job starts.
    engine->join();

    engine->script = {[](auto& e) { e.progress(7); }};
    encoder.ClearTasks();
    encoder.Start(1);
    engine->join();

    ASSERT_TRUE(testsupport::waitFor([&] { return window.received("p7"); }));
    // One more round of events gives any leftover notice the chance to arrive and spoil the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.notices, (std::vector<std::string>{"p7"}));
}

TEST(EncoderNotices, StopWaitsWithoutDeadlockAndKeepsTheStoppedJobsNotices)
{
    TFFEncoder encoder;
    ScriptedTranscoder* engine = plugDouble(encoder);
    Window window(encoder);
    engine->script = {[](auto& e) { e.progress(1); }, [](auto& e) { e.waitForStopRequest(); },
                      [](auto& e) { e.terminate(0); }, [](auto& e) { e.terminate(-1); }};
    encoder.ClearTasks();
    encoder.Start(1);
    // If sending a notice waited for the GUI thread, the two threads would wait for each other
    // here.
    encoder.Stop(true);  // the worker posts while this thread waits
    EXPECT_FALSE(encoder.IsWorking());
    // No new job was started, so the notices queued during the stop still belong to the current
    // one and have to be delivered.
    ASSERT_TRUE(testsupport::waitFor([&] { return window.received("t-1"); }));
    EXPECT_EQ(window.notices, (std::vector<std::string>{"p1", "t0", "t-1"}));
}

TEST(EncoderCalls, BusyEngineRefusesClearAndStart)
{
    TFFEncoder encoder;
    ScriptedTranscoder* engine = plugDouble(encoder);
    // This script keeps the engine busy until Stop, so the refusal does not depend on timing.
    engine->script = {[](auto& e) { e.waitForStopRequest(); }};
    encoder.Start(1);
    ASSERT_TRUE(encoder.IsWorking());
    try {
        encoder.ClearTasks();
        ADD_FAILURE() << "ClearTasks went through while working";
    } catch (const EngineBusyError& e) {
        EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
    }
    encoder.Stop(true);
    EXPECT_NO_THROW(encoder.ClearTasks());

    // The double now reports a failed start although it is idle, and Start has to pass that on as
    // the same exception.
    engine->startSucceeds = false;
    EXPECT_THROW(encoder.Start(1), EngineBusyError);
}
