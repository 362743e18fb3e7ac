// Seeking and frame steps of the preview player, on clips whose pictures
// carry their own number (eight black or white bars, the lowest bit at the
// left), judged against each picture's time as ffprobe reads it.
#include "engine/module/Factories.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

using namespace clipvale::engine;
using namespace enginetest;

namespace {

// Only guards against a hang.
constexpr auto kHangGuard = std::chrono::seconds(60);

constexpr int kBars = 8;
constexpr int kPictures = 150;  // 6 s at 25 pictures a second
constexpr int kGroup = 12;      // pictures from one key frame to the next

// Reads the number the bars spell, or -1 when a bar is neither black nor white.
int pictureNumber(const uint8_t* pixels, int width, int height, int strideBytes)
{
    int number = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        const int x = (2 * bar + 1) * width / (2 * kBars);
        const uint8_t green = pixels[size_t(height / 2) * strideBytes + 4 * x + 1];
        if (green > 200) number |= 1 << bar;
        else if (green > 55) return -1;
    }
    return number;
}

struct Shown {
    int number;
    int64_t timeUs;
};

class PictureLog : public PlayerListener, public FrameSink {
public:
    void onState(TPlayState state) override
    {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
        m_cv.notify_all();
    }

    void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs) override
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back({pictureNumber(pixels, width, height, strideBytes), timeUs});
        m_cv.notify_all();
    }

    void clearFrame() override {}

    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_shown.size();
    }

    size_t stateCount(TPlayState state)
    {
        std::lock_guard lock(m_mutex);
        return size_t(std::count(m_states.begin(), m_states.end(), state));
    }

    // The picture shown as the `count`th; {-2, 0} when it never comes.
    Shown waitForPicture(size_t count)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, kHangGuard, [&] { return m_shown.size() >= count; })) return {-2, 0};
        return m_shown[count - 1];
    }

    // The first picture shown from the `from`th on whose number is at least `number`.
    Shown waitForNumberFrom(size_t from, int number)
    {
        std::unique_lock lock(m_mutex);
        Shown found{-2, 0};
        m_cv.wait_for(lock, kHangGuard, [&] {
            for (size_t i = from; i < m_shown.size(); ++i)
                if (m_shown[i].number >= number) {
                    found = m_shown[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    bool waitForStates(TPlayState state, size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kHangGuard, [&] {
            return size_t(std::count(m_states.begin(), m_states.end(), state)) >= count;
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<TPlayState> m_states;
    std::vector<Shown> m_shown;
};

struct Source {
    const char* name;
    std::string file;
    std::vector<int64_t> timesUs;  // each picture's time from the source's start, in showing order
    int64_t durationUs = 0;
};

// The clip's pictures in showing order, as ffprobe reads them.
Source probeSource(const char* name, const std::string& file)
{
    Source source{name, file, {}, 0};
    const std::string start = runCapture("ffprobe -v error -show_entries format=start_time,duration -of "
                                         "default=noprint_wrappers=1 " + shellQuote(file));
    double startSec = 0, durationSec = 0;
    std::istringstream lines(start);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("start_time=", 0) == 0) startSec = std::atof(line.c_str() + 11);
        if (line.rfind("duration=", 0) == 0) durationSec = std::atof(line.c_str() + 9);
    }
    source.durationUs = std::llround(durationSec * 1e6);
    const std::string frames = runCapture("ffprobe -v error -select_streams v:0 -show_entries "
                                          "frame=best_effort_timestamp_time -of csv=p=0 " + shellQuote(file));
    std::istringstream rows(frames);
    for (std::string row; std::getline(rows, row);)
        if (!row.empty()) source.timesUs.push_back(std::llround((std::atof(row.c_str()) - startSec) * 1e6));
    return source;
}

const std::string kNumberedPictures =
    "-f lavfi -i \"color=black:size=160x120:rate=25:duration=6,format=gray,"
    "geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)',format=yuv420p\" "
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 -shortest ";

// B-frames put a key frame's decoding time before its picture's, and the
// pictures before it after that time; the transport stream has no index and
// a start time that is not zero.
const std::vector<Source>& sources()
{
    static const std::vector<Source> all = [] {
        const std::string h264 = "-c:v libx264 -preset veryfast -bf 2 -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac ";
        return std::vector<Source>{
            probeSource("H.264 with B-frames in MP4", cachedMedia("numbered.mp4", kNumberedPictures + h264)),
            probeSource("MPEG-4 with B-frames in Matroska",
                        cachedMedia("numbered.mkv", kNumberedPictures + "-c:v mpeg4 -q:v 2 -bf 2 -g 12 -c:a mp3 ")),
            probeSource("H.264 in MPEG-TS", cachedMedia("numbered.ts", kNumberedPictures + h264)),
        };
    }();
    return all;
}

class PlayerSeekTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(initPlayerAudio());
        player = createFfmpegPlayer();
        ASSERT_TRUE(player);
    }

    // Opens paused: the first picture shows and playback waits.
    void openPaused(const Source& source, PictureLog& log)
    {
        player->setListener(&log);
        ASSERT_TRUE(player->open(source.file, &log, true));
        const Shown first = log.waitForPicture(1);
        ASSERT_EQ(first.number, 0);
        ASSERT_EQ(first.timeUs, source.timesUs[0]);
    }

    // Steps once and reads the picture it showed.
    Shown step(PictureLog& log, bool forward)
    {
        const size_t steps = log.stateCount(psStep);
        const size_t shown = log.count();
        EXPECT_TRUE(player->stepFrame(forward));
        EXPECT_TRUE(log.waitForStates(psStep, steps + 1));
        return log.waitForPicture(shown + 1);
    }

    std::unique_ptr<Player> player;
};

}  // namespace

TEST_F(PlayerSeekTest, TheClipsAreWhatTheTestsNeed)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        ASSERT_EQ(source.timesUs.size(), size_t(kPictures));
        EXPECT_TRUE(std::is_sorted(source.timesUs.begin(), source.timesUs.end()));
    }
    EXPECT_GT(sources()[2].timesUs[0], 0) << "the stream's first picture comes after the file's start";
}

// The picture shown is the last one whose time is at or before the time
// sought, at key frames, just before and after them, between two pictures,
// before the first and past the last; the time reported is that picture's.
TEST_F(PlayerSeekTest, SeekingWhilePausedShowsTheLastPictureAtOrBeforeTheTime)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        PictureLog log;
        openPaused(source, log);
        EXPECT_EQ(player->durationUs(), source.durationUs);

        struct Target {
            const char* what;
            int64_t timeUs;
            int expected;
        };
        const std::vector<int64_t>& t = source.timesUs;
        const Target targets[] = {
            {"a key frame", t[2 * kGroup], 2 * kGroup},
            {"the picture before a key frame", t[2 * kGroup - 1], 2 * kGroup - 1},
            {"the picture after a key frame", t[kGroup + 1], kGroup + 1},
            {"between two key frames", t[5 * kGroup + 5], 5 * kGroup + 5},
            {"just before a picture", t[7 * kGroup] - 1, 7 * kGroup - 1},
            {"between two pictures", (t[40] + t[41]) / 2, 40},
            {"back to the first picture", t[0], 0},
            {"the picture after the first", t[1], 1},
            {"before the first picture", t[0] - 2'000'000, 0},
            {"the last picture", t[kPictures - 1], kPictures - 1},
            {"past the last picture", t[kPictures - 1] + 10'000'000, kPictures - 1},
            {"the middle of a group again", t[3 * kGroup + 6], 3 * kGroup + 6},
        };
        for (const Target& target : targets) {
            SCOPED_TRACE(target.what);
            const size_t before = log.count();
            ASSERT_TRUE(player->seek(target.timeUs));
            const Shown shown = log.waitForPicture(before + 1);
            EXPECT_EQ(shown.number, target.expected);
            EXPECT_EQ(shown.timeUs, t[target.expected]);
            EXPECT_EQ(player->shownTimeUs(), t[target.expected]);
        }
        EXPECT_EQ(log.stateCount(psStep), 0u) << "a seek is no step";
        EXPECT_TRUE(player->isPlaying()) << "still paused, not ended";
        player->stop(true);
        EXPECT_FALSE(player->seek(0)) << "nothing plays";
        EXPECT_EQ(player->shownTimeUs(), kNoTimeValue);
    }
}

TEST_F(PlayerSeekTest, FrameStepsMoveByExactlyOnePicture)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        const std::vector<int64_t>& t = source.timesUs;
        PictureLog log;
        openPaused(source, log);

        // across a key frame, forward and back
        const int from = 2 * kGroup - 2;
        const size_t before = log.count();
        ASSERT_TRUE(player->seek(t[from]));
        ASSERT_EQ(log.waitForPicture(before + 1).number, from);
        for (int n = from + 1; n <= from + 4; ++n) {
            const Shown shown = step(log, true);
            EXPECT_EQ(shown.number, n);
            EXPECT_EQ(shown.timeUs, t[n]);
            EXPECT_EQ(player->shownTimeUs(), t[n]);
        }
        for (int n = from + 3; n >= from - 2; --n) {
            const Shown shown = step(log, false);
            EXPECT_EQ(shown.number, n);
            EXPECT_EQ(shown.timeUs, t[n]);
            EXPECT_EQ(player->shownTimeUs(), t[n]);
        }

        // steps asked for in a row are each taken
        const size_t steps = log.stateCount(psStep);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(player->stepFrame(false));
        ASSERT_TRUE(log.waitForStates(psStep, steps + 3));
        EXPECT_EQ(player->shownTimeUs(), t[from - 5]);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(player->stepFrame(true));
        ASSERT_TRUE(log.waitForStates(psStep, steps + 8));
        EXPECT_EQ(player->shownTimeUs(), t[from]);

        // the first picture has none before it
        const size_t atStart = log.count();
        ASSERT_TRUE(player->seek(t[1]));
        ASSERT_EQ(log.waitForPicture(atStart + 1).number, 1);
        EXPECT_EQ(step(log, false).number, 0);
        EXPECT_EQ(step(log, false).number, 0);
        EXPECT_EQ(player->shownTimeUs(), t[0]);
        EXPECT_EQ(step(log, true).number, 1);
        player->stop(true);
    }
}

// A step while playing pauses on the picture after the one shown; playing
// on goes on from there.
TEST_F(PlayerSeekTest, AStepWhilePlayingPausesThere)
{
    const Source& source = sources()[0];
    PictureLog log;
    player->setListener(&log);
    ASSERT_TRUE(player->open(source.file, &log, false));
    ASSERT_GE(log.waitForPicture(3).number, 0);
    ASSERT_TRUE(player->stepFrame(true));
    ASSERT_TRUE(log.waitForStates(psStep, 1));
    {
        std::lock_guard lock(log.m_mutex);
        EXPECT_EQ(log.m_states, (std::vector<TPlayState>{psPlay, psPause, psStep}));
        const Shown last = log.m_shown.back();
        const Shown previous = log.m_shown[log.m_shown.size() - 2];
        EXPECT_EQ(last.timeUs, source.timesUs[size_t(last.number)]);
        EXPECT_EQ(player->shownTimeUs(), last.timeUs);
        EXPECT_GT(last.number, previous.number);
    }
    const int paused = log.waitForPicture(log.count()).number;
    EXPECT_EQ(step(log, true).number, paused + 1);
    EXPECT_EQ(step(log, false).number, paused);

    const size_t before = log.count();
    player->togglePause();
    const Shown next = log.waitForNumberFrom(before, paused + 1);
    EXPECT_EQ(next.timeUs, source.timesUs[size_t(next.number)]);
    EXPECT_EQ(log.stateCount(psResume), 1u);
    player->stop(true);
}

// Playing goes on from the picture a seek showed, with the sound sought too.
TEST_F(PlayerSeekTest, SeekingWhilePlayingPlaysOnFromThere)
{
    const Source& source = sources()[0];
    PictureLog log;
    player->setListener(&log);
    ASSERT_TRUE(player->open(source.file, &log, false));
    ASSERT_GE(log.waitForPicture(2).number, 0);
    const size_t before = log.count();
    const int target = 9 * kGroup - 1;
    ASSERT_TRUE(player->seek(source.timesUs[size_t(target)]));
    const Shown landed = log.waitForNumberFrom(before, 3 * kGroup);
    EXPECT_EQ(landed.number, target);
    EXPECT_EQ(landed.timeUs, source.timesUs[size_t(target)]);
    const Shown after = log.waitForNumberFrom(before, target + 1);
    EXPECT_EQ(after.timeUs, source.timesUs[size_t(after.number)]);
    EXPECT_EQ(log.stateCount(psPause), 0u);
    player->stop(true);
}

TEST_F(PlayerSeekTest, SoundOnlyFilesSeekButHaveNoPictureToStepTo)
{
    PictureLog log;
    player->setListener(&log);
    ASSERT_TRUE(player->open(audioOnly(), &log, true));
    EXPECT_GT(player->durationUs(), 1'900'000);
    EXPECT_TRUE(player->seek(1'000'000));
    EXPECT_FALSE(player->stepFrame(true));
    EXPECT_FALSE(player->stepFrame(false));
    EXPECT_EQ(player->shownTimeUs(), kNoTimeValue);
    player->togglePause();
    ASSERT_TRUE(log.waitForStates(psEnd, 1));
    EXPECT_EQ(log.count(), 0u);
}

// A drag of the slider asks for many seeks at once; the picture of the last
// one is what stays.
TEST_F(PlayerSeekTest, ANewerSeekReplacesTheOnesNotYetShown)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        PictureLog log;
        openPaused(source, log);
        for (int n = 2; n < kPictures; n += 3) ASSERT_TRUE(player->seek(source.timesUs[size_t(n)]));
        const int last = 77;
        ASSERT_TRUE(player->seek(source.timesUs[last]));
        std::unique_lock lock(log.m_mutex);
        ASSERT_TRUE(log.m_cv.wait_for(lock, kHangGuard, [&] { return log.m_shown.back().number == last; }));
        EXPECT_EQ(log.m_shown.back().timeUs, source.timesUs[last]);
        lock.unlock();
        EXPECT_EQ(player->shownTimeUs(), source.timesUs[last]);
        player->stop(true);
    }
}

// A file cut short or damaged in the middle: seeks and steps anywhere,
// before and past what is left, end neither in a crash nor in a hang, and
// the file still plays to its end.
TEST_F(PlayerSeekTest, SeeksInADamagedFileEndCleanly)
{
    const std::string whole = sources()[0].file;
    const auto size = std::filesystem::file_size(whole);
    const auto dir = freshDir("damaged");
    const std::string cut = (dir / "cut.ts").string();
    const std::string holed = (dir / "holed.mp4").string();
    std::filesystem::copy_file(sources()[2].file, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);
    std::filesystem::copy_file(whole, holed);
    {
        FILE* f = fopen(holed.c_str(), "r+b");
        ASSERT_TRUE(f);
        fseek(f, long(size / 3), SEEK_SET);
        std::vector<char> junk(size / 4, '\x5a');
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    for (const std::string& file : {cut, holed}) {
        SCOPED_TRACE(file);
        PictureLog log;
        player->setListener(&log);
        ASSERT_TRUE(player->open(file, &log, true));
        for (const int64_t timeUs : {int64_t(3'000'000), int64_t(-1), int64_t(5'900'000), int64_t(60'000'000),
                                     int64_t(2'000'000)}) {
            EXPECT_TRUE(player->seek(timeUs));
            EXPECT_TRUE(player->stepFrame(false));
            EXPECT_TRUE(player->stepFrame(true));
        }
        player->seek(0);
        player->togglePause();
        ASSERT_TRUE(log.waitForStates(psEnd, 1));
        player->stop(true);
    }
}
