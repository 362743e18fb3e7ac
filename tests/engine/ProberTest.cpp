/*
 * Loads good, odd and damaged files into the FFmpeg prober and checks the streams, sizes, rate and
 * duration it reports, or the reason it gives for a refusal. Good files share one parameterised
 * test with its expectations in a table, and a separate probe supplies the sizes and durations to
 * compare with. Bad files must give their exact reason and also leave the prober empty, so that
 * nothing of an earlier file shows through.
 */
#include "engine/module/Factories.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

using namespace clipvale::engine;
using namespace enginetest;

namespace {

// MP3 with a cover picture in its tag (stream 1)
std::string audioWithCover()
{
    // The map order makes the sound stream 0 and the picture stream 1, and attached_pic marks that
    // picture as a cover. At the colour source's 25 fps, 0.04 s is a single frame.
    return cachedMedia("cover.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
        "-f lavfi -i color=red:size=64x64:duration=0.04 "
        "-map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v:0 attached_pic");
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    auto path = freshDir("bad") / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

std::string randomBytes(size_t count)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
    return bytes;
}

std::string headOf(const std::string& file, size_t count)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A file shorter than count fills only part of the buffer; this cuts off the zeros left behind
    // it.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A failed read must do more than return false: it sets size and rate to -1, so a caller that
// ignores the result does not go on with old values.
void expectNoVideoInfo(const Prober& prober, int index)
{
    TVideoStreamInfo info;
    info.Width = 7;  // must be overwritten
    EXPECT_FALSE(prober.readVideoStreamInfo(index, info));
    EXPECT_EQ(info.Width, -1);
    EXPECT_EQ(info.Height, -1);
    EXPECT_EQ(info.FrameRate.num, -1);
    EXPECT_EQ(info.FrameRate.den, -1);
}

int64_t ffprobeDurationUs(const std::string& file)
{
    // Seconds as text become microseconds; adding 0.5 before the cast rounds to the nearest
    // instead of cutting off.
    return static_cast<int64_t>(std::atof(probe(file, "v:0")["duration"].c_str()) * 1e6 + 0.5);
}

}  // namespace

// An index of -1 means that the file has no such stream. The file is given as a function, so it is
// made when its test runs and not when the cases are registered.
struct MediaCase {
    const char* name;
    std::string (*file)();
    int streams;
    int firstVideo;
    int firstAudio;
};

// gtest and ctest show a case by its name, not by its bytes
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

class ProberMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(ProberMedia, ReportsStreamsSizeRateAndDuration)
{
    const MediaCase& c = GetParam();
    const std::string file = c.file();
    auto prober = createFfmpegProber();
    ASSERT_TRUE(loadFile(*prober, file));
    EXPECT_EQ(prober->streamCount(), c.streams);
    EXPECT_EQ(prober->firstVideoStreamIndex(), c.firstVideo);
    EXPECT_EQ(prober->firstAudioStreamIndex(), c.firstAudio);
    // With firstVideo at -1 no index matches, so every stream must answer false, a cover picture
    // included.
    for (int i = 0; i < c.streams; ++i) EXPECT_EQ(prober->isVideoStream(i), i == c.firstVideo) << i;
    // One below and one past the valid indexes must answer false too.
    EXPECT_FALSE(prober->isVideoStream(-1));
    EXPECT_FALSE(prober->isVideoStream(c.streams));

    if (c.firstVideo >= 0) {
        auto judged = probe(file, "v:0");
        TVideoStreamInfo info;
        ASSERT_TRUE(prober->readVideoStreamInfo(c.firstVideo, info));
        EXPECT_EQ(std::to_string(info.Width), judged["width"]);
        EXPECT_EQ(std::to_string(info.Height), judged["height"]);
        EXPECT_EQ(info.FrameRate.num, 25);
        EXPECT_EQ(info.FrameRate.den, 1);
    }
    // the window's search ends at StreamCount when no stream is a video
    expectNoVideoInfo(*prober, c.streams);

    TFileStreamInfo fileInfo;
    ASSERT_TRUE(prober->getFileStreamInfo(fileInfo));
    // Checked first, since an unknown duration would make the comparison below meaningless. That
    // one allows 1000 us, or 1 ms.
    ASSERT_NE(fileInfo.Duration, kNoTimeValue);
    EXPECT_NEAR(static_cast<double>(fileInfo.Duration), static_cast<double>(ffprobeDurationUs(file)), 1000.0);
}

// The names become part of the test names, where gtest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, ProberMedia,
    ::testing::Values(MediaCase{"VideoWithSound", videoWithSound, 2, 0, 1},
                      MediaCase{"AudioOnly", audioOnly, 1, -1, 0},
                      MediaCase{"VideoOnly", videoOnly, 1, 0, -1},
                      MediaCase{"CoverArtIsNoVideo", audioWithCover, 2, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Prober, CoverArtStreamGivesNoVideoInfo)
{
    auto prober = createFfmpegProber();
    ASSERT_TRUE(loadFile(*prober, audioWithCover()));
    // Proves that the file does hold a picture stream, so the refusal below is about its being a
    // cover and not about a missing stream.
    ASSERT_EQ(probe(audioWithCover(), "v:0")["codec_name"], "png");
    expectNoVideoInfo(*prober, 1);
}

// A bare H.264 stream has no container to state its length. The call still succeeds and reports
// kNoTimeValue, so callers must check the value as well as the result; size and rate remain
// readable.
TEST(Prober, ElementaryStreamHasNoDuration)
{
    const std::string file = cachedMedia("raw.h264",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast -f h264");
    auto prober = createFfmpegProber();
    ASSERT_TRUE(loadFile(*prober, file));
    TFileStreamInfo info;
    ASSERT_TRUE(prober->getFileStreamInfo(info));
    EXPECT_EQ(info.Duration, kNoTimeValue);
    TVideoStreamInfo video;
    ASSERT_TRUE(prober->readVideoStreamInfo(0, video));
    EXPECT_EQ(video.Width, 160);
}

TEST(Prober, NewFileReplacesTheLastOneEvenWhenItFails)
{
    auto prober = createFfmpegProber();
    ASSERT_TRUE(loadFile(*prober, videoWithSound()));
    ASSERT_TRUE(loadFile(*prober, audioOnly()));
    EXPECT_EQ(prober->streamCount(), 1);
    // The previous file had a video at index 0; -1 shows that its index was not kept.
    EXPECT_EQ(prober->firstVideoStreamIndex(), -1);

    ASSERT_TRUE(loadFile(*prober, videoWithSound()));
    EXPECT_FALSE(loadFile(*prober, writeFile("empty.mp4", "")));
    // A failed load does not fall back to the file before it: the prober ends up with no streams.
    EXPECT_EQ(prober->streamCount(), 0);
    EXPECT_EQ(prober->firstAudioStreamIndex(), -1);
    TFileStreamInfo info;
    EXPECT_FALSE(prober->getFileStreamInfo(info));
    EXPECT_EQ(info.Duration, kNoTimeValue);
}

TEST(Prober, MalformedInputsAreRefusedWithTheirReason)
{
    struct Bad {
        const char* what;
        std::string path;
        const char* reason;
    };
    const char* const notMedia = "The file is not a media file FFmpeg can read";
    // The folder and the missing file have reasons of their own, while unreadable content shares
    // one. The y4m header is well formed, but 99999 * 99999 is about 10^10 pixels, more than a
    // 32-bit count holds. The subtitle file is valid media and is refused only for what it lacks.
    const std::vector<Bad> cases = {
        {"zero bytes", writeFile("zero.avi", ""), notMedia},
        {"random bytes", writeFile("random.mp4", randomBytes(256 * 1024)), notMedia},
        {"text named .avi", writeFile("notes.avi", "This is not a video, just some words.\n"), notMedia},
        {"a folder", freshDir("folder.mp4").string(), "The source is not a file"},
        {"missing", (scratchDir() / "no-such-file.mp4").string(), "The source file does not exist"},
        // the index sits at the end of an mp4 written by ffmpeg
        {"truncated", writeFile("cut.mp4", headOf(videoWithSound(), 4000)), notMedia},
        {"absurd picture size",
         writeFile("huge.y4m", "YUV4MPEG2 W99999 H99999 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(64, 'x')),
         notMedia},
        {"subtitles only", subtitlesOnly(), "The source holds no sound or picture"},
    };
    // One prober serves all cases, so each refusal must also leave it fit for the next load.
    auto prober = createFfmpegProber();
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_FALSE(prober->loadFile(c.path, "", reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(prober->streamCount(), 0);
        EXPECT_EQ(prober->firstVideoStreamIndex(), -1);
        EXPECT_EQ(prober->firstAudioStreamIndex(), -1);
        expectNoVideoInfo(*prober, 0);
    }
}

TEST(Prober, UnreadableFileIsRefused)
{
    auto path = freshDir("locked") / "locked.mp4";
    // The permissions are changed on a copy because other tests use the cached clip.
    std::filesystem::copy_file(videoWithSound(), path);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // Root can read a file without any permission bits, and then there is no refusal to test.
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights that read any file";
    auto prober = createFfmpegProber();
    std::string reason;
    EXPECT_FALSE(prober->loadFile(path.string(), "", reason));
    EXPECT_EQ(reason, "The source file cannot be read");
    EXPECT_EQ(prober->streamCount(), 0);
}
