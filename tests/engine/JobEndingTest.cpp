// Every job of every encoder ends soon after a failure or a stop, whatever
// stage it is in: the engine's driver is run as its own process, so that a
// job that never ends shows up as a process that has to be killed.
#include "engine/module/output/OutputCommit.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// A guard against hangs, far above what any of these jobs takes.
constexpr auto kBound = std::chrono::seconds(60);


std::string longClip()
{
    return cachedMedia("long.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
        "-ac 2 -c:v mpeg4 -q:v 8 -c:a aac -shortest");
}

// Raw pictures whose header claims four times their size: the stream is
// known, sized and formatted, yet not one picture decodes.
std::string undecodableVideo()
{
    const fs::path path = scratchDir() / "fixture-undecodable.avi";
    if (fs::exists(path)) return path.string();
    const fs::path raw = scratchDir() / "fixture-raw.avi";
    makeMedia(raw, "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                   "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le");
    std::string data = readAll(raw);
    auto setSize = [&](const char* chunk, size_t offset) {
        const size_t at = data.find(chunk);
        if (at == std::string::npos || at + offset + 8 > data.size()) return false;
        const uint32_t size[2] = {640, 480};
        std::memcpy(&data[at + offset], size, sizeof size);
        return true;
    };
    EXPECT_TRUE(setSize("avih", 8 + 32));  // the main header's width and height
    EXPECT_TRUE(setSize("strf", 8 + 4));   // the picture header's
    writeAll(path, data);
    return path.string();
}

bool leftTemporaries(const fs::path& folder)
{
    if (!fs::exists(folder)) return false;
    for (const std::string& name : folderEntries(folder))
        if (clipvale::engine::transcode::isTemporaryOutputName(name)) return true;
    return false;
}

}  // namespace

TEST(JobEnding, EveryEncoderEndsSoonAfterAStopOrAFailureAtAnyStage)
{
    if (!fs::exists(driverPath())) GTEST_SKIP() << "clipvale-transcode is not built beside the test";
    const char* encoders[] = {"libsvtav1", "libaom-av1", "libx265", "libvpx-vp9", "libx264", "mpeg4", "mpeg2video"};
    enum class Situation { Stop, MissingFolder, NameTooLong, Undecodable };
    struct Case {
        Situation situation;
        int stopAfterMs;
        const char* label;
    } cases[] = {
        {Situation::Stop, 0, "stop at once"},
        {Situation::Stop, 300, "stop after 0.3 s"},
        {Situation::Stop, 800, "stop after 0.8 s"},
        {Situation::Stop, 1500, "stop after 1.5 s"},
        {Situation::MissingFolder, -1, "missing output folder"},
        {Situation::NameTooLong, -1, "output name too long"},
        {Situation::Undecodable, -1, "undecodable video"},
    };
    double slowest = 0;
    std::string slowestLabel;
    for (const char* encoder : encoders) {
        if (!avcodec_find_encoder_by_name(encoder)) continue;
        for (const Case& c : cases) {
            const std::string label = std::string(encoder) + ", " + c.label;
            const fs::path folder = freshDir("ending");
            fs::path output = folder / "x.mkv";
            std::string source = longClip();
            if (c.situation == Situation::MissingFolder) output = folder / "missing" / "x.mkv";
            if (c.situation == Situation::NameTooLong) output = folder / (std::string(300, 'n') + ".mkv");
            if (c.situation == Situation::Undecodable) source = undecodableVideo();
            const DriverRun ending = runDriverProcess({"-i", source, "-o", output.string(), "--vcodec", encoder},
                                                      kBound, {}, c.stopAfterMs);
            ASSERT_TRUE(ending.ended) << label << ": still running after " << kBound.count() << " s";
            if (ending.seconds > slowest) {
                slowest = ending.seconds;
                slowestLabel = label;
            }
            EXPECT_FALSE(leftTemporaries(folder)) << label;
            if (c.situation == Situation::Stop) {
                // A job quicker than the stop may have finished its file.
                const bool stopped = WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGTERM;
                const bool finished = WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0;
                EXPECT_TRUE(stopped || finished) << label << " status " << ending.status;
                EXPECT_EQ(folderEntries(folder), finished ? std::vector<std::string>{"x.mkv"}
                                                          : std::vector<std::string>{})
                    << label;
            } else {
                EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 1)
                    << label << " status " << ending.status;
                EXPECT_TRUE(folderEntries(folder).empty()) << label;
            }
        }
    }
    std::printf("slowest ending: %.2f s (%s)\n", slowest, slowestLabel.c_str());
}
