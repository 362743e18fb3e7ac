/*
 * Plays short generated clips through a real player and checks what reaches its listener and its
 * frame sink. Recorder plays both parts: it stores the calls under one mutex and wakes the test,
 * which waits for a state or a number of pictures because playback goes on while the test runs.
 * The usual order is open, wait, then stop or let the file run out, and only then compare the
 * states and picture data. States pile up over a whole test, so a test that opens several files
 * compares one joined list.
 */
#include "engine/module/Factories.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace clipvale::engine;
using namespace enginetest;

namespace {

// Only guards against a hang; playback of the fixtures takes about 2 s.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Listener and sink in one object. The mutex is not recursive, so a thread that holds m_mutex must
// not call states() or one of the waits; tests that read the fields directly take the lock after
// those calls.
class Recorder : public PlayerListener, public FrameSink {
public:
    void onState(TPlayState state) override
    {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
        m_cv.notify_all();
    }

    // Pixels take 4 bytes each and rows start strideBytes apart, so a row is reached through the
    // stride and not through width * 4.
    void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs) override
    {
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_lastTimeUs = timeUs;
        m_width = width;
        m_height = height;
        // A new picture takes back an earlier clear, so m_cleared is true at the end only if the
        // clear came after the last picture.
        m_cleared = false;
        if (m_frames == 1) {
            // brightness of the first picture's upper and lower halves
            double sums[2] = {0, 0};
            // The integer division picks the half: at height 240, row 119 gives 238 / 240 = 0 and
            // row 120 gives 240 / 240 = 1. Only the second byte of a pixel is summed, which is
            // enough to tell white from black.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) sums[2 * y / height] += pixels[y * strideBytes + 4 * x + 1];
            const double half = double(width) * height / 2;
            m_topLevel = sums[0] / half;
            m_bottomLevel = sums[1] / half;
        }
        // Looks for one pixel with a colour byte above 32, so a black or nearly black picture does
        // not count. The break leaves only the inner loop; the flag in the outer condition ends
        // the rest, and spares later pictures the scan.
        for (int y = 0; y < height && !m_sawPicture; ++y)
            for (int x = 0; x < width * 4; x += 4)
                if (pixels[y * strideBytes + x] > 32 || pixels[y * strideBytes + x + 1] > 32 ||
                    pixels[y * strideBytes + x + 2] > 32) {
                    m_sawPicture = true;
                    break;
                }
        m_cv.notify_all();
    }

    void clearFrame() override
    {
        std::lock_guard lock(m_mutex);
        m_cleared = true;
    }

    // Searches all states so far, so one that came before the call is found too, and so is one
    // left by an earlier file. False means that the guard time ran out.
    bool waitForState(TPlayState state)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kHangGuard,
                             [&] { return std::find(m_states.begin(), m_states.end(), state) != m_states.end(); });
    }

    // The count is never reset, so it covers all files shown to this recorder; a test that needs
    // the first picture of a given file uses a new one.
    bool waitForFrames(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kHangGuard, [&] { return m_frames >= count; });
    }

    std::vector<TPlayState> states()
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<TPlayState> m_states;
    int m_frames = 0;
    int64_t m_lastTimeUs = kNoTimeValue;
    int m_width = 0;
    int m_height = 0;
    bool m_sawPicture = false;
    bool m_cleared = false;
    double m_topLevel = 0;     // first picture, 0..255
    double m_bottomLevel = 0;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL chooses its driver when audio is initialised, so this comes first. The last argument
        // 0 keeps a driver already set in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(initPlayerAudio());
        player = createFfmpegPlayer();
        ASSERT_TRUE(player);
        player->setListener(&recorder);
    }

    // Declared before the player and therefore destroyed after it: a player destroyed while
    // playing still reports to the recorder.
    Recorder recorder;
    std::unique_ptr<Player> player;
};

}  // namespace

TEST_F(PlayerTest, PlaysToTheEndThenClears)
{
    ASSERT_TRUE(player->open(videoWithSound(), &recorder, false));
    ASSERT_TRUE(recorder.waitForState(psEnd));
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psEnd}));
    EXPECT_FALSE(player->isPlaying());
    // Taken only now because states() above locks the same mutex.
    std::lock_guard lock(recorder.m_mutex);
    EXPECT_TRUE(recorder.m_sawPicture);
    // How many of the 50 are shown, and how many skipped as too late, depends
    // on the machine's load; CountsPicturesShownAndDroppedPerFile judges the sum
    EXPECT_GT(recorder.m_frames, 0);
    EXPECT_LE(recorder.m_frames, 50);
    EXPECT_EQ(recorder.m_width, 320);
    EXPECT_EQ(recorder.m_height, 240);
    // Nothing waits for the clear itself, so this holds only if the player clears the sink before
    // it reports psEnd.
    EXPECT_TRUE(recorder.m_cleared);
}

TEST_F(PlayerTest, PauseResumeStop)
{
    ASSERT_TRUE(player->open(videoWithSound(), &recorder, false));
    // Two pictures prove that playback runs, and leave most of the 2 s clip, so its end does not
    // get in before the stop.
    ASSERT_TRUE(recorder.waitForFrames(2));
    player->togglePause();
    player->togglePause();
    player->stop(true);
    // Read without a wait: stop(true) must have delivered psStop, and the clear checked below, by
    // the time it returns.
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psPause, psResume, psStop}));
    EXPECT_FALSE(player->isPlaying());
    {
        std::lock_guard lock(recorder.m_mutex);
        EXPECT_TRUE(recorder.m_cleared);
    }
    // nothing plays any more: a toggle or a second stop reports nothing
    player->togglePause();
    player->stop(true);
    EXPECT_EQ(recorder.states().size(), 4u);
}

TEST_F(PlayerTest, SoundOnlyFilePlaysToTheEnd)
{
    ASSERT_TRUE(player->open(audioOnly(), &recorder, false));
    ASSERT_TRUE(recorder.waitForState(psEnd));
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psEnd}));
    std::lock_guard lock(recorder.m_mutex);
    EXPECT_EQ(recorder.m_frames, 0);
}

TEST_F(PlayerTest, PicturesAreSquaredAndFitThePreview)
{
    struct Case {
        const char* name;
        const char* filter;
        int width;
        int height;
    };
    // With pixels 4/3 as wide as high, 320 becomes 320 * 4 / 3 = 426.7, rounded to 427, and the
    // height stays. The large picture is halved on both sides, which keeps its shape.
    for (const Case& c : {Case{"anamorphic", "testsrc=size=320x240:rate=25,setsar=4/3", 427, 240},
                          Case{"large", "testsrc=size=1280x720:rate=25", 640, 360}}) {
        SCOPED_TRACE(c.name);
        const std::string file = cachedMedia(std::string(c.name) + ".mp4",
            std::string("-f lavfi -i ") + c.filter + " -frames:v 3 -c:v mpeg4");
        Recorder sink;
        ASSERT_TRUE(player->open(file, &sink, false));
        ASSERT_TRUE(sink.waitForFrames(1));
        // Stopped before the lock is taken, since a presentFrame still running needs that mutex.
        // The 3 pictures last 0.12 s, so the file may have ended already; that is why no states
        // are compared here.
        player->stop(true);
        std::lock_guard lock(sink.m_mutex);
        EXPECT_EQ(sink.m_width, c.width);
        EXPECT_EQ(sink.m_height, c.height);
    }
}

TEST_F(PlayerTest, PhoneClipsPlayUprightAsConversionsWriteThem)
{
    struct Case {
        const char* rotate;
        int width;
        int height;
        bool brightAtBottom;
    };
    // stored 640x360 with a white left half
    for (const Case& c : {Case{"90", 270, 480, true}, Case{"270", 270, 480, false}, Case{"0", 640, 360, false},
                          Case{"45", 640, 360, false}}) {
        SCOPED_TRACE(c.rotate);
        Recorder sink;
        ASSERT_TRUE(player->open(phoneClip(c.rotate), &sink, false));
        ASSERT_TRUE(sink.waitForFrames(1));
        player->stop(true);
        std::lock_guard lock(sink.m_mutex);
        EXPECT_EQ(sink.m_width, c.width);
        EXPECT_EQ(sink.m_height, c.height);
        // Only turned pictures are judged by brightness. Unturned, each row is half white, so both
        // levels lie near 127 and tell nothing.
        if (c.width < c.height) {
            EXPECT_GT(c.brightAtBottom ? sink.m_bottomLevel : sink.m_topLevel, 200);
            EXPECT_LT(c.brightAtBottom ? sink.m_topLevel : sink.m_bottomLevel, 40);
        }
    }
}

TEST_F(PlayerTest, RefusesWhatItCannotPlay)
{
    auto dir = freshDir("unplayable");
    const std::string text = (dir / "notes.avi").string();
    FILE* f = fopen(text.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("not a video\n", f);
    fclose(f);
    for (const std::string& path : {text, dir.string(), (dir / "missing.mp4").string()}) {
        EXPECT_FALSE(player->open(path, &recorder, false)) << path;
        EXPECT_FALSE(player->isPlaying());
    }
    // A refused open reports no state at all, not even a psPlay followed by an end.
    EXPECT_TRUE(recorder.states().empty());
}

TEST_F(PlayerTest, OpeningAgainEndsThePreviousFile)
{
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(player->open(videoWithSound(), &recorder, false));
        ASSERT_TRUE(player->isPlaying());
    }
    player.reset();  // destroying a playing player stops it
    // Each open ends the running file with psStop before its own psPlay, and the last psStop comes
    // from the destructor. psEnd would mean that a file ran out first.
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psStop, psPlay, psStop, psPlay, psStop}));
}

// A sink that throws ends the file as its end would, instead of ending the
// program; the player then plays the next file as usual.
TEST_F(PlayerTest, ASinkThatThrowsEndsTheFileCleanly)
{
    struct ThrowingSink : FrameSink {
        void presentFrame(const uint8_t*, int, int, int, int64_t) override { throw std::runtime_error("no picture"); }
        // The clear throws as well, so psEnd must reach the listener even when the last call to
        // the sink fails.
        void clearFrame() override { throw std::runtime_error("no surface"); }
    } sink;

    ASSERT_TRUE(player->open(videoWithSound(), &sink, false));
    ASSERT_TRUE(recorder.waitForState(psEnd));
    EXPECT_FALSE(player->isPlaying());
    player->stop(true);
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psEnd}));

    ASSERT_TRUE(player->open(videoWithSound(), &recorder, false));
    // The recorder was only the listener for the first file, so both pictures counted here belong
    // to the second.
    ASSERT_TRUE(recorder.waitForFrames(2));
    player->stop(true);
    EXPECT_EQ(recorder.states(), (std::vector<TPlayState>{psPlay, psEnd, psPlay, psStop}));
}

// The player calls its sink and listener with none of its own locks held: an
// owner that asks the player something while the end of playback is being
// shown gets its answer instead of waiting on the sink.
TEST_F(PlayerTest, AskingThePlayerWhileItClearsTheSinkDoesNotWait)
{
    struct WaitingSink : FrameSink {
        void presentFrame(const uint8_t*, int, int, int, int64_t) override {}
        void clearFrame() override
        {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            // Holds the player inside clearFrame until the owner is done. The wait releases the
            // mutex, which lets the owner set the flag; the result is false only if the guard time
            // runs out.
            ownerAnswered = cv.wait_for(lock, kHangGuard, [&] { return ownerDone; });
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool ownerDone = false;
        bool ownerAnswered = false;
    } sink;

    ASSERT_TRUE(player->open(videoWithSound(), &sink, false));
    {
        std::unique_lock lock(sink.mutex);
        ASSERT_TRUE(sink.cv.wait_for(lock, kHangGuard, [&] { return sink.entered; }));
    }
    // Asked while clearFrame is still waiting, and without the sink's mutex. If the player held a
    // lock of its own here, this call would block until the guard time ended and ownerAnswered
    // would be false, so the test fails instead of hanging.
    const bool playing = player->isPlaying();
    {
        std::lock_guard lock(sink.mutex);
        sink.ownerDone = true;
    }
    sink.cv.notify_all();
    ASSERT_TRUE(recorder.waitForState(psEnd));
    EXPECT_FALSE(playing);
    std::lock_guard lock(sink.mutex);
    EXPECT_TRUE(sink.ownerAnswered);
}

TEST_F(PlayerTest, CountsPicturesShownAndDroppedPerFile)
{
    ASSERT_TRUE(player->open(videoWithSound(), &recorder, false));
    ASSERT_TRUE(recorder.waitForState(psEnd));
    const TPlayerCounters played = player->counters();
    {
        std::lock_guard lock(recorder.m_mutex);
        EXPECT_EQ(played.PicturesShown, recorder.m_frames);
    }
    EXPECT_EQ(played.PicturesShown + played.PicturesDropped, 50) << "every picture of the 2 s at 25 fps";
    EXPECT_GE(played.LateMaxUs, 0);
    // The total cannot exceed the largest delay times the pictures shown: with 3 pictures and at
    // most 10 ms, it is 30 ms or less.
    EXPECT_LE(played.LateTotalUs, played.LateMaxUs * played.PicturesShown);
    player->stop(true);
    EXPECT_EQ(player->counters().PicturesShown, played.PicturesShown) << "still readable after the end";

    ASSERT_TRUE(player->open(audioOnly(), &recorder, false));
    // The file has no pictures, so the counters can be read during playback without a new picture
    // changing them.
    ASSERT_TRUE(player->counters().PicturesShown == 0 && player->counters().PicturesDropped == 0)
        << "a new file starts from zero";
    player->stop(true);
}
