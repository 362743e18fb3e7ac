// Loudness normalization: generated sources through the real transcoder,
// judged with the ffmpeg program's own ebur128 filter.
#include "engine/module/transcode/TranscodeLoudness.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>

using namespace enginetest;
using clipvale::engine::transcode::LoudnessMeasure;
using clipvale::engine::transcode::planLoudness;

namespace {

struct Loudness {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};

// The summary the ffmpeg program prints for the first audio stream.
Loudness measured(const std::string& file)
{
    const std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(file) +
                                       " -map 0:a:0 -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
    Loudness l;
    const size_t summary = out.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos) << out;
    if (summary == std::string::npos) return l;
    const size_t i = out.find("I:", summary), peak = out.find("Peak:", summary);
    l.integratedLufs = std::atof(out.c_str() + i + 2);
    l.truePeakDbtp = std::atof(out.c_str() + peak + 5);
    return l;
}

struct Source {
    const char* name;
    const char* args;  // ffmpeg arguments making it
};

// Speech-like: pink noise swelling and fading under a syllable rhythm.
const Source kQuiet{"quiet.wav",
                    "-f lavfi -i anoisesrc=d=8:c=pink:a=0.14:r=48000,volume='0.55+0.45*sin(2*PI*t*0.7)':eval=frame "
                    "-ac 2 -c:a pcm_s16le"};
// Music-like: dense, limited pink noise, near full scale.
const Source kLoud{"loud.wav",
                   "-f lavfi -i anoisesrc=d=8:c=pink:a=0.9:r=44100,volume=10dB,alimiter=limit=0.97:level=false "
                   "-ac 2 -c:a pcm_s16le"};
// Speech with sharp, loud consonants: peaks far above its loudness, so a
// large gain needs the limiter, which must not take the loudness with it.
const Source kSpiky{"spiky.wav",
                    "-f lavfi -i anoisesrc=d=8:c=pink:a=0.14:r=48000,volume='0.55+0.45*sin(2*PI*t*0.7)':eval=frame "
                    "-f lavfi -i aevalsrc='0.4*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.01)':s=48000:d=8 "
                    "-filter_complex [0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo -c:a pcm_s16le"};
const Source kMono{"mono.wav", "-f lavfi -i anoisesrc=d=8:c=pink:a=0.2:r=44100 -ac 1 -c:a pcm_s16le"};
const Source kSurround{"surround.wav",
                       "-f lavfi -i anoisesrc=d=8:c=pink:a=0.2:r=48000 -af aformat=channel_layouts=5.1 "
                       "-c:a pcm_s16le"};

std::string source(const Source& s) { return cachedMedia(std::string("loudness-") + s.name, s.args); }

struct Case {
    const Source* source;
    int target;
    const char* codec;  // FFmpeg encoder; the extension follows from it
    int volume;         // AudioVolume, -1: not set
};

}  // namespace

TEST(Loudness, OutputsMeetTheTarget)
{
    const Case cases[] = {
        {&kQuiet, -23, "flac", -1}, {&kQuiet, -14, "flac", -1},
        {&kSpiky, -16, "flac", -1}, {&kSpiky, -14, "libmp3lame", -1},  // the limiter has peaks to hold
        {&kLoud, -16, "flac", -1},  {&kLoud, -23, "libmp3lame", -1},
        {&kQuiet, -16, "libmp3lame", -1}, {&kMono, -16, "flac", -1},
        {&kMono, -23, "libmp3lame", -1}, {&kSurround, -23, "flac", -1},
        {&kSurround, -16, "libmp3lame", -1},  // downmixed: the downmix is what is measured
        {&kLoud, -16, "flac", 128},           // the volume slider's half applies after the gain
    };
    const auto dir = freshDir("loudness");
    int n = 0;
    for (const Case& c : cases) {
        const bool lossless = std::string(c.codec) == "flac";
        const std::string out = (dir / ("out" + std::to_string(++n) + (lossless ? ".flac" : ".mp3"))).string();
        SCOPED_TRACE(std::string(c.source->name) + " to " + std::to_string(c.target) + " as " + c.codec);
        const Conversion conversion = convert(source(*c.source), out, outputOptions([&](TOutputOptions& o) {
                                                  o.AudioCodec = c.codec;
                                                  if (!lossless) o.AudioBitrate = 128000;
                                                  o.LoudnessTarget = c.target;
                                                  o.AudioVolume = c.volume;
                                              }));
        ASSERT_TRUE(succeeded(conversion)) << conversion.error << conversion.result.ExceptionMsg;
        EXPECT_EQ(conversion.result.Note, "");
        const Loudness l = measured(out);
        const double expected = c.target + (c.volume > 0 ? 20 * std::log10(c.volume / 256.0) : 0);
        EXPECT_NEAR(l.integratedLufs, expected, lossless ? 0.5 : 1.5);
        if (lossless && c.volume < 0) {
            EXPECT_LE(l.truePeakDbtp, -0.9);
        }
        if (c.source == &kSurround && lossless) {
            EXPECT_EQ(probe(out, "a:0")["channels"], "6");
        }
    }
}

// Silence, a lone click, a whisper and copied sound are left as they are,
// with a note why.
TEST(Loudness, NearSilenceIsLeftAsItIs)
{
    const auto dir = freshDir("loudness-silent");
    const std::string silence =
        makeMedia(dir / "silence.wav", "-f lavfi -i anullsrc=r=44100:cl=stereo -t 5 -c:a pcm_s16le");
    const std::string click = makeMedia(
        dir / "click.wav", "-f lavfi -i aevalsrc='if(between(n\\,1000\\,1010)\\,0.8\\,0)':s=44100:d=0.2 -c:a pcm_s16le");
    const std::string whisper =
        makeMedia(dir / "whisper.wav", "-f lavfi -i anoisesrc=d=5:c=pink:a=0.0005:r=48000 -c:a pcm_s16le");
    const std::pair<std::string, const char*> cases[] = {
        {silence, "flac"}, {click, "flac"}, {whisper, "flac"}, {source(kQuiet), kCopyCodec}};
    for (const auto& [in, codec] : cases) {
        SCOPED_TRACE(in);
        const bool copy = std::string(codec) == kCopyCodec;
        const std::string out = (dir / (std::filesystem::path(in).filename().string() + (copy ? ".mka" : ".flac"))).string();
        const Conversion conversion = convert(in, out, outputOptions([&](TOutputOptions& o) {
                                                  o.AudioCodec = codec;
                                                  o.LoudnessTarget = -16;
                                              }));
        ASSERT_TRUE(succeeded(conversion)) << conversion.result.ExceptionMsg;
        EXPECT_NE(conversion.result.Note.find("left as it is"), std::string::npos) << conversion.result.Note;
        EXPECT_NEAR(meanVolumeDb(out), meanVolumeDb(in), 0.1);
    }
}

// The row's progress runs once from 0 to the whole over both passes.
TEST(Loudness, ProgressCoversBothPasses)
{
    const auto dir = freshDir("loudness-progress");
    const std::string in = makeMedia(dir / "long.wav", "-f lavfi -i anoisesrc=d=60:c=pink:a=0.2:r=48000 -c:a pcm_s16le");
    av_log_set_level(AV_LOG_QUIET);
    auto transcoder = clipvale::engine::createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions input;
    TFailure error;
    const int task = transcoder->addTask(in, input, error);
    ASSERT_TRUE(transcoder->setOutputFile(task, (dir / "out.mp3").string(), outputOptions([](TOutputOptions& o) {
                                              o.AudioCodec = "libmp3lame";
                                              o.LoudnessTarget = -16;
                                          }),
                                          error));
    ASSERT_TRUE(transcoder->start(1));
    ASSERT_TRUE(recorder.waitDone());
    transcoder->stop(true);
    ASSERT_FALSE(recorder.progress.empty());
    int64_t last = 0;
    for (const TProgressInfo& p : recorder.progress) {
        EXPECT_GE(p.CurrentDuration, last);
        EXPECT_LE(p.CurrentDuration, p.TotalDuration);
        last = p.CurrentDuration;
    }
    EXPECT_EQ(recorder.progress.back().CurrentDuration, recorder.progress.back().TotalDuration);
}

TEST(Loudness, PlanTable)
{
    struct Row {
        double lufs, peak;
        int target;
        bool apply, limit;
        double gain;
    };
    const Row rows[] = {
        {-35, -20, -23, true, false, 12},  // quiet speech up to broadcast: peaks stay low
        {-35, -12, -14, true, true, 21},   // the gain would push peaks past -1 dBTP
        {-8, -0.1, -16, true, false, -8},  // loud music down: never limited
        {-70, -60, -16, false, false, 0},  // silence as R128 sees it
        {-50, -40, -16, false, false, 0},  // would need +34 dB
        {-46, -30, -16, true, true, 30},   // exactly the most gain allowed
    };
    for (const Row& r : rows) {
        const auto plan = planLoudness(LoudnessMeasure{r.lufs, r.peak}, r.target);
        EXPECT_EQ(plan.apply, r.apply) << r.lufs;
        EXPECT_EQ(plan.limit, r.limit) << r.lufs;
        EXPECT_NEAR(plan.gainDb, r.gain, 1e-9) << r.lufs;
        EXPECT_EQ(plan.note.empty(), r.apply) << r.lufs;
    }
    EXPECT_FALSE(planLoudness(LoudnessMeasure{-20, -3}, 0).apply);  // off
}
