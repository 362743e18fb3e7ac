// The pool that probes files being added: results in the order given, the
// same as one prober answering file after file, a bounded run-ahead, and a
// prompt end with work outstanding.
#include "engine/FFComponents.h"
#include "filelist/ProbePool.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A module that cannot be loaded yields a null prober, which the pool must accept as an answer;
// the end of the first test shows what it then reports.
ProbePool::ProberFactory realProbers()
{
    return []() -> std::unique_ptr<clipvale::engine::Prober> {
        clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(QCoreApplication::applicationDirPath());
        return engine ? engine->createProber() : nullptr;
    };
}

// Answers every file as a 2x2 picture; the file named "N" takes `delayMs(N)`.
class SlowProber final : public clipvale::engine::Prober {
public:
    // The counter is held by reference and shared by the probers a test creates, possibly on
    // several threads at once, so it is atomic and has to outlive the pool.
    SlowProber(std::atomic<int>& probes, std::function<int(int)> delayMs) : m_probes(probes), m_delayMs(delayMs) {}
    bool loadFile(const std::string& fileName, const std::string&, TFailure&) override
    {
        // Counted before the sleep, so the counter tells how many probes have begun, not how many
        // are finished.
        ++m_probes;
        // std::stoi() throws on a name that is not a number, so this prober goes with
        // numberedPaths() only.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs(std::stoi(fileName))));
        return true;
    }
    int streamCount() const override { return 1; }
    bool isVideoStream(int) const override { return true; }
    int firstVideoStreamIndex() const override { return 0; }
    int firstAudioStreamIndex() const override { return -1; }
    bool readVideoStreamInfo(int, TVideoStreamInfo& info) const override
    {
        info.Width = info.Height = 2;
        return true;
    }
    bool getFileStreamInfo(TFileStreamInfo& info) const override
    {
        info.Duration = 1;
        return true;
    }
    bool readsToItsEnd(const std::string&, bool, bool, int64_t, std::string&) override { return false; }

private:
    std::atomic<int>& m_probes;
    std::function<int(int)> m_delayMs;
};

QList<QByteArray> numberedPaths(int count)
{
    QList<QByteArray> paths;
    for (int i = 0; i < count; ++i) paths << QByteArray::number(i);
    return paths;
}

}  // namespace

TEST(ProbePool, AnswersInOrderAsOneProberWould)
{
    const QString dir = testsupport::freshDir("probe-pool");
    const QByteArray video = QFile::encodeName(testsupport::videoWithSound());
    const QByteArray sound = QFile::encodeName(testsupport::audioOnly());
    const QByteArray picture = QFile::encodeName(testsupport::videoOnly());
    const QByteArray text = QFile::encodeName(testsupport::notMedia());
    const QByteArray missing = QFile::encodeName(dir + "/missing.mp4");
    const QByteArray folder = QFile::encodeName(dir);
    QList<QByteArray> paths;
    // 25 rounds of six make 150 files. Good files stand next to ones that fail, so neighbouring
    // probes take different times and the pool has to put the results back in order.
    for (int round = 0; round < 25; ++round) paths << video << missing << sound << text << picture << folder;

    // This single decoder is the reference: it loads the same files one after another on the
    // test's own thread, and each pooled result is compared with its answer.
    TFFDecoder one;
    ASSERT_TRUE(one.LoadAVLib(QCoreApplication::applicationDirPath()));
    ProbePool pool(paths, realProbers(), 4);
    EXPECT_EQ(pool.threads(), 4);
    ProbedFile probed;
    for (const QByteArray& path : paths) {
        ASSERT_TRUE(pool.next(probed)) << pool.taken();
        ASSERT_EQ(probed.path, path) << "result " << pool.taken() << " out of order";
        const bool loaded = one.LoadFile(path);
        EXPECT_EQ(probed.loaded, loaded) << path.constData();
        // Compared for files that load as well, so an error from an earlier file must not linger
        // in a later result.
        EXPECT_EQ(probed.error, one.LastError()) << path.constData();
        // The identity is expected even for the missing file and the folder, so it does not depend
        // on a successful load.
        EXPECT_EQ(probed.facts.identity, convert::fileIdentityOf(path));
        if (!loaded) continue;
        TVideoStreamInfo info;
        // The return value is left alone because the sound file takes this path too; whatever the
        // lone decoder then leaves in info, the pool must report the same.
        one.ReadVideoStreamInfo(one.FirstVideoStreamIndex(), info);
        EXPECT_EQ(probed.video.Width, info.Width);
        EXPECT_EQ(probed.video.Height, info.Height);
        EXPECT_EQ(probed.video.FrameRate.num, info.FrameRate.num);
        EXPECT_EQ(probed.video.FrameRate.den, info.FrameRate.den);
        EXPECT_EQ(probed.facts.source.hasAudio, one.FirstAudioStreamIndex() != -1) << path.constData();
        TFileStreamInfo file;
        one.GetFileStreamInfo(file);
        EXPECT_EQ(probed.facts.durationUs, file.Duration);
    }
    EXPECT_TRUE(pool.atEnd());
    // With all 150 results taken, a further call has to report the end, and the wait of 0 keeps it
    // from blocking.
    EXPECT_FALSE(pool.next(probed, 0));

    // without an engine every file says so, in order
    ProbePool without({video, missing}, [] { return std::unique_ptr<clipvale::engine::Prober>(); });
    for (const QByteArray& path : {video, missing}) {
        ASSERT_TRUE(without.next(probed));
        EXPECT_EQ(probed.path, path);
        EXPECT_FALSE(probed.loaded);
        EXPECT_EQ(probed.error, QStringLiteral("The engine is not loaded."));
    }
}

TEST(ProbePool, LaterFilesFinishingFirstWaitTheirTurnWithinTheRunAhead)
{
    // the earlier a file, the slower its probe: the workers finish back to front
    std::atomic<int> probes{0};
    const auto slowFirst = [&probes] {
        // File 0 takes 64 ms, file 1 takes 56, file 7 takes 8, and from file 8 on there is no
        // delay. Of the first three, handed to three workers, file 2 is therefore done first and
        // has to wait for files 0 and 1.
        return std::make_unique<SlowProber>(probes, [](int n) { return n < 8 ? 8 * (8 - n) : 0; });
    };
    {
        // The block ends this pool before the counter is reset below, so none of its workers can
        // add to the new count.
        ProbePool pool(numberedPaths(40), slowFirst, 3);
        ProbedFile probed;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(pool.next(probed));
            EXPECT_EQ(probed.path, QByteArray::number(i));
            EXPECT_TRUE(probed.loaded);
            EXPECT_EQ(probed.facts.source.width, 2);
        }
    }

    // nothing taken: the workers stop at the run-ahead and go no further
    probes = 0;
    // The list is four times as long as the run-ahead, so a pool without the limit would clearly
    // overshoot it.
    const int many = ProbePool::kMostAhead * 4;
    auto pool = std::make_unique<ProbePool>(numberedPaths(many), [&probes] {
        return std::make_unique<SlowProber>(probes, [](int) { return 0; });
    }, 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return probes.load() >= ProbePool::kMostAhead; }));
    // The wait above ends as soon as the limit is reached. The pause gives a worker that ignores
    // it time to start another probe, and lets the probes already counted finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(probes.load(), ProbePool::kMostAhead);
    ProbedFile probed;
    ASSERT_TRUE(pool->next(probed, 0)) << "the first result is there";
    // The limit moves with the results taken: after one, exactly one more file may be started.
    ASSERT_TRUE(testsupport::waitFor([&] { return probes.load() == ProbePool::kMostAhead + 1; }))
        << "taking one lets one more be probed";
    // ended with most of the list left: returns without probing the rest
    pool.reset();
    // About a quarter of the files have been started by now, so reaching the full count would mean
    // that ending the pool had worked through the rest.
    EXPECT_LT(probes.load(), many);
}
