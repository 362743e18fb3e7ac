// Cutting a part out of a source: the pictures kept are exactly the marked
// ones (judged by SSIM against the source's own pictures), the sound keeps
// step with them, a copied picture starts at its key frame and says so, and
// subtitles and chapters move with the cut.
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace enginetest;

namespace {

constexpr int kRate = 25;
constexpr int64_t kFrameUs = 1000000 / kRate;
constexpr int kSourceFrames = 100;  // 4 s
constexpr int kSampleRate = 48000;
constexpr double kBeepAt = 2.0;     // s

// 4 s at 25 fps, 320x240, each picture's colours turned against its
// neighbours' (so that one picture is told from the next), a key frame every
// second; silence with a 1 kHz beep from 2.0 s to 2.1 s. `extra` adds inputs
// and options (subtitles, chapters).
std::string cutSource(const std::string& name, const std::string& extra = "")
{
    return cachedMedia(name,
                       "-f lavfi -i \"testsrc=size=320x240:rate=25:duration=4,hue=H=2*PI*n/7:s=2\" "
                       "-f lavfi -i \"aevalsrc='if(between(t,2,2.1),0.5*sin(2*PI*1000*t),0)':s=48000:d=4\" " +
                           extra +
                           " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 "
                           "-pix_fmt yuv420p -c:a aac -ac 2");
}

// The same with an SRT track (lines before, inside and after the cut below)
// and three chapters, in Matroska.
std::string cutSourceWithText()
{
    const auto srt = scratchDir() / "cut-lines.srt";
    const auto chapters = scratchDir() / "cut-chapters.txt";
    writeAll(srt, "1\n00:00:00,500 --> 00:00:01,000\nBefore\n\n"
                  "2\n00:00:02,000 --> 00:00:02,500\nInside\n\n"
                  "3\n00:00:03,800 --> 00:00:03,900\nAfter\n");
    writeAll(chapters, ";FFMETADATA1\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=4000\ntitle=Three\n");
    return cutSource("cut-text.mkv", "-i " + shellQuote(srt.string()) + " -i " + shellQuote(chapters.string()) +
                                         " -map 2:s -map_chapters 3 -c:s srt");
}

int videoFrames(const std::string& file)
{
    return std::atoi(runCapture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + shellQuote(file)).c_str());
}

double formatDuration(const std::string& file)
{
    return std::atof(runCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(file)).c_str());
}

double streamStart(const std::string& file, const std::string& stream)
{
    return std::atof(runCapture("ffprobe -v error -select_streams " + stream +
                                " -show_entries stream=start_time -of csv=p=0 " + shellQuote(file)).c_str());
}

// Samples of the first sound stream, decoded.
int64_t soundSamples(const std::string& file)
{
    const std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(file) +
                                       " -map 0:a:0 -af astats=measure_overall=Number_of_samples:measure_perchannel=none"
                                       " -f null - 2>&1");
    const auto at = out.find("Number of samples:");
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 18);
}

// The SSIM ("All") of picture `frameA` of `a` against picture `frameB` of `b`, counted from 0.
double pictureSsim(const std::string& a, int frameA, const std::string& b, int frameB)
{
    auto pick = [](int n) {
        return "trim=start_frame=" + std::to_string(n) + ":end_frame=" + std::to_string(n + 1) + ",setpts=PTS-STARTPTS";
    };
    const std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(a) + " -i " + shellQuote(b) +
                                       " -lavfi \"[0:v]" + pick(frameA) + "[a];[1:v]" + pick(frameB) +
                                       "[b];[a][b]ssim\" -f null - 2>&1");
    const auto at = out.rfind("All:");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 4);
}

// Where the first sound after silence begins, in seconds (-1: none).
double soundOnset(const std::string& file)
{
    const std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(file) +
                                       " -map 0:a:0 -af silencedetect=n=-30dB:d=0.02 -f null - 2>&1");
    const auto at = out.find("silence_end:");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 12);
}

// The marked pictures, from the first kept to the one before the end.
struct CutCase {
    const char* name;
    int startFrame;  // -1: none
    int endFrame;    // -1: none
};

class CutConversion : public ::testing::TestWithParam<CutCase> {};

// Encoded: the first and last pictures are the marked ones, the length is
// theirs, and the beep sounds where its picture shows.
TEST_P(CutConversion, KeepsTheMarkedPicturesAndTheirSound)
{
    const CutCase& c = GetParam();
    const std::string source = cutSource("cut.mp4");
    // Matroska with PCM sound keeps every sample where it was put: no
    // encoder delay or edit list to hide a sound frame lost at a mark.
    const auto out = freshDir("cut") / "out.mkv";
    const Conversion result = convert(source, out.string(), outputOptions([&](TOutputOptions& o) {
        o.ForceFormat = "matroska";
        o.VideoCodec = "libx264";
        o.ExtOptions = "crf=10";  // fine enough that the encoder's loss does not hide which picture it is
        o.AudioCodec = "pcm_s16le";
        if (c.startFrame >= 0) o.TimeStart = c.startFrame * kFrameUs;
        if (c.endFrame >= 0) o.TimeLength = (c.endFrame - std::max(0, c.startFrame)) * kFrameUs;
    }));
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    const int first = std::max(0, c.startFrame);
    const int last = (c.endFrame >= 0 ? c.endFrame : kSourceFrames) - 1;
    const int frames = last - first + 1;
    ASSERT_EQ(videoFrames(out.string()), frames);
    EXPECT_GE(pictureSsim(out.string(), 0, source, first), 0.99);
    EXPECT_LT(pictureSsim(out.string(), 0, source, first + 1), 0.95) << "the pictures are told apart";
    EXPECT_GE(pictureSsim(out.string(), frames - 1, source, last), 0.99);
    const double frameSeconds = 1.0 / kRate;
    EXPECT_NEAR(formatDuration(out.string()), frames * frameSeconds, frameSeconds);
    // The sound is cut to the sample, not to its own frames (21 ms of the
    // source's AAC): it begins with the first picture and, cut, ends with
    // the last; uncut, it ends where the source's decoded sound ends.
    EXPECT_NEAR(streamStart(out.string(), "a:0"), streamStart(out.string(), "v:0"), 0.001);
    if (c.endFrame >= 0) {
        EXPECT_EQ(soundSamples(out.string()), frames * kSampleRate / kRate);
    }
    EXPECT_NEAR(soundOnset(out.string()), kBeepAt - first * frameSeconds, 0.005) << "sound in step";
    EXPECT_EQ(result.result.Note.find("Cut starts"), std::string::npos) << "an encoded picture starts at the mark";
}

INSTANTIATE_TEST_SUITE_P(Marks, CutConversion,
                         ::testing::Values(CutCase{"StartAndEnd", 38, 88}, CutCase{"StartOnly", 38, -1},
                                           CutCase{"EndOnly", -1, 88}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A copied picture begins on the key frame at or before the mark (1.0 s for
// a mark at 1.52 s), the sound with it, and the job says where.
TEST(CutCopy, StartsAtTheKeyFrameBeforeTheMarkAndSaysSo)
{
    const std::string source = cutSource("cut.mp4");
    const auto out = freshDir("cut-copy") / "out.mkv";
    const Conversion result = convert(source, out.string(), outputOptions([](TOutputOptions& o) {
        o.VideoCodec = kCopyCodec;
        o.AudioCodec = kCopyCodec;
        o.ForceFormat = "matroska";
        o.TimeStart = 38 * kFrameUs;
        o.TimeLength = 50 * kFrameUs;
    }));
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    EXPECT_NE(result.result.Note.find("Cut starts at the key frame at 00:00:01.000"), std::string::npos)
        << result.result.Note;
    const int frames = 88 - 25;
    ASSERT_EQ(videoFrames(out.string()), frames);
    EXPECT_GE(pictureSsim(out.string(), 0, source, 25), 0.99);
    EXPECT_GE(pictureSsim(out.string(), frames - 1, source, 87), 0.99);
    const double frameSeconds = 1.0 / kRate;
    EXPECT_NEAR(formatDuration(out.string()), frames * frameSeconds, frameSeconds);
    EXPECT_NEAR(soundOnset(out.string()), kBeepAt - 1.0, frameSeconds) << "sound in step";
}

// Subtitles and chapters move with the cut: what lies outside is gone, what
// crosses a mark is clipped to it.
TEST(CutText, SubtitlesAndChaptersMoveWithThePicture)
{
    const std::string source = cutSourceWithText();
    const auto out = freshDir("cut-text") / "out.mkv";
    const Conversion result = convert(source, out.string(), outputOptions([](TOutputOptions& o) {
        o.VideoCodec = "libx264";
        o.AudioCodec = "aac";
        o.ForceFormat = "matroska";
        o.TimeStart = 38 * kFrameUs;   // 1.52 s
        o.TimeLength = 50 * kFrameUs;  // to 3.52 s
    }));
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;

    const std::vector<std::string> chapters =
        nonEmptyLines(runCapture("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 " +
                         shellQuote(out.string())));
    ASSERT_EQ(chapters.size(), 2u) << runCapture("ffprobe -v error -show_chapters " + shellQuote(out.string()));
    auto field = [](const std::string& line, int index) {
        std::vector<std::string> parts;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
        return index < int(parts.size()) ? parts[size_t(index)] : std::string();
    };
    EXPECT_NEAR(std::atof(field(chapters[0], 0).c_str()), 0.0, 0.002);
    EXPECT_NEAR(std::atof(field(chapters[0], 1).c_str()), 1.48, 0.002);
    EXPECT_EQ(field(chapters[0], 2), "Two");
    EXPECT_NEAR(std::atof(field(chapters[1], 0).c_str()), 1.48, 0.002);
    EXPECT_NEAR(std::atof(field(chapters[1], 1).c_str()), 2.0, 0.041);
    EXPECT_EQ(field(chapters[1], 2), "Three");

    // The line shows with the picture it showed with in the source (to the
    // frame): 12 pictures after the first kept one, for as long as it did.
    const std::vector<std::string> shown = nonEmptyLines(runCapture(
        "ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
        shellQuote(out.string())));
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<std::string> pictures =
        nonEmptyLines(runCapture("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                         "-of csv=p=0 " + shellQuote(out.string())));
    ASSERT_EQ(pictures.size(), 50u);
    EXPECT_NEAR(std::atof(field(shown[0], 0).c_str()), std::atof(pictures[12].c_str()), 1.0 / kRate) << shown[0];
    EXPECT_NEAR(std::atof(field(shown[0], 1).c_str()), 0.5, 0.002) << shown[0];
    const std::string srt = runCapture("ffmpeg -hide_banner -loglevel error -i " + shellQuote(out.string()) +
                                       " -map 0:s:0 -f srt -");
    EXPECT_NE(srt.find("Inside"), std::string::npos) << srt;
    EXPECT_EQ(srt.find("Before"), std::string::npos) << srt;
    EXPECT_EQ(srt.find("After"), std::string::npos) << srt;
}

// A cut the source cannot give ends the job with a plain reason, or is
// refused before it starts.
TEST(CutRefused, OutsideTheSourceOrEmpty)
{
    const std::string source = cutSource("cut.mp4");
    const auto folder = freshDir("cut-refused");
    const Conversion late = convert(source, (folder / "late.mp4").string(), outputOptions([](TOutputOptions& o) {
        o.VideoCodec = "libx264";
        o.AudioCodec = "aac";
        o.TimeStart = 5000000;
    }));
    EXPECT_TRUE(late.accepted);
    EXPECT_TRUE(late.result.Exception);
    EXPECT_EQ(late.result.ExceptionMsg, "The cut starts after the end of the source");
    const Conversion empty = convert(source, (folder / "empty.mp4").string(), outputOptions([](TOutputOptions& o) {
        o.TimeStart = 1000000;
        o.TimeLength = 0;
    }));
    EXPECT_FALSE(empty.accepted);
    EXPECT_EQ(empty.error, "Incorrect length");
    EXPECT_TRUE(folderEntries(folder).empty());
}

}  // namespace
