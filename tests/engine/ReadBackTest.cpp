// Reading a file's end: outputs of every container family the program
// writes, whole and cut as a crash leaves them, judged by the engine's own
// end test. Made with the ffmpeg program at test time.
#include "engine/module/output/ReadBack.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSlackUs = 1000000;
constexpr int64_t kSourceUs = 4000000;

struct Family {
    const char* name;
    const char* extension;
    const char* args;  // ffmpeg arguments after the 4 s inputs
    bool video;
    // records its length or its sizes: a cut of 0.4 s is found too; else
    // only what ends more than the slack before the source
    bool recorded;
};

const char kInputs[] = "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 ";

const Family kFamilies[] = {
    {"MP4 with its index at the front", "mp4", "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart", true,
     true},
    {"MP4", "mp4", "-c:v libx264 -preset ultrafast -c:a aac", true, true},
    {"MKV", "mkv", "-c:v libx264 -preset ultrafast -c:a aac", true, true},
    {"AVI", "avi", "-c:v mpeg4 -c:a libmp3lame", true, true},
    {"ASF", "wmv", "-c:v wmv2 -c:a wmav2", true, true},
    {"MPEG-PS", "mpg", "-c:v mpeg2video -c:a mp2 -f vob", true, false},
    {"MP3", "mp3", "-vn -c:a libmp3lame", false, true},
    {"WAV", "wav", "-vn -c:a pcm_s16le", false, true},
    {"FLAC", "flac", "-vn -c:a flac", false, true},
    {"Ogg Vorbis", "ogg", "-vn -c:a libvorbis", false, true},
    {"ADTS", "aac", "-vn -c:a aac", false, false},
};

clipvale::engine::FileEnd endOf(const std::string& file, bool video)
{
    clipvale::engine::InputInterrupt interrupt;
    return clipvale::engine::readFileEnd(file, video, true, kSourceUs, kSlackUs, interrupt);
}

}  // namespace

TEST(ReadBack, WholeOutputsReadToTheirEndAndCutOnesDoNot)
{
    const fs::path folder = freshDir("read-back");
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const std::string whole = cachedMedia(std::string("read-back-") + f.name + "." + f.extension,
                                              std::string(kInputs) + f.args + " -shortest");
        const clipvale::engine::FileEnd wholeEnd = endOf(whole, f.video);
        EXPECT_TRUE(wholeEnd.complete) << wholeEnd.why;
        for (double kept : {0.5, 0.6, 0.9}) {
            if (kept > 0.7 && !f.recorded) continue;
            SCOPED_TRACE(kept);
            const fs::path cut = folder / ("cut." + std::string(f.extension));
            fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
            ASSERT_EQ(::truncate(cut.c_str(), off_t(double(fs::file_size(whole)) * kept)), 0);
            const clipvale::engine::FileEnd cutEnd = endOf(cut.string(), f.video);
            EXPECT_FALSE(cutEnd.complete);
            EXPECT_FALSE(cutEnd.why.empty());
        }
    }
}
