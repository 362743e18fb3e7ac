// The modern outputs: HEVC, AV1, VP9, Opus and FLAC in Matroska, WebM, MP4,
// FLAC and Opus files, constant-quality encoding, HDR kept 10-bit, and the
// reason given when this FFmpeg lacks an encoder. Tiny pictures keep the
// slow encoders quick.
#include "engine/module/TranscodeOptions.h"
#include "engine/module/TranscodeQuality.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// 1 s, 64x64 at 24 fps, H.264 + AAC stereo 44100 Hz
std::string tinyClip()
{
    // The sound is 44100 Hz, a rate libopus does not take, so each Opus case has to resample. `-ac
    // 2` makes the single-channel sine stereo, which gives the mono cases a real downmix to do.
    return cachedMedia("tiny.mp4",
                       "-f lavfi -i testsrc2=size=64x64:rate=24:duration=1 "
                       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                       "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// 1 s, 64x64 HDR10: 10-bit HEVC tagged BT.2020 / PQ
std::string pqClip()
{
    // The pixel format supplies the ten bits, and the three colour options write the tags that the
    // HDR tests look for in the output. `-an` leaves the clip silent, so those tests need not
    // disable audio.
    return cachedMedia("pq.mkv",
                       "-f lavfi -i testsrc2=size=64x64:rate=24:duration=1 -pix_fmt yuv420p10le "
                       "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "
                       "-c:v libx265 -preset ultrafast -x265-params log-level=error -an");
}

// ffprobe's answers for the colour and depth of v:0, which probe() leaves out.
std::map<std::string, std::string> probeColour(const std::string& file)
{
    // `default=nw=1` prints bare `key=value` lines without section headers, which is the form the
    // loop below splits. ffprobe's complaints are dropped; if it prints nothing, the map is empty
    // and the callers' comparisons fail on empty strings.
    std::string out = runCapture("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=pix_fmt,color_transfer,color_primaries,color_space -of default=nw=1 " +
                                 shellQuote(file) + " 2>/dev/null");
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // A last line without a newline ends at the end of the text; `pos` then becomes size + 1
        // and the loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        // Splits at the first `=` only, so a value may itself contain one. Lines without `=` are
        // skipped, and `emplace` keeps the first value if a key comes twice.
        if (size_t eq = line.find('='); eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        pos = end + 1;
    }
    return fields;
}

// An empty `expected` is a check of its own: the stream must not exist, which shows as a missing
// `codec_name`. Otherwise only the listed fields are compared. `fields[key]` yields an empty
// string for a field ffprobe did not report, so a missing field fails as a mismatch instead of
// throwing.
void expectFields(const std::string& file, const char* stream, const Fields& expected)
{
    auto fields = probe(file, stream);
    if (expected.empty()) {
        EXPECT_EQ(fields.count("codec_name"), 0u) << stream << " stream should be absent";
        return;
    }
    for (const auto& [key, value] : expected) EXPECT_EQ(fields[key], value) << stream << " " << key;
}

// One row of the table below. The pairs in `Fields` hold bare pointers, so a row must be built
// from string literals or other text that outlives the tests.
struct ModernCase {
    const char* name;
    const char* output;
    // Applied to a default `TOutputOptions` by `outputOptions()`, so whatever a row does not set
    // is tested at its default.
    std::function<void(TOutputOptions&)> setup;
    const char* formatName;  // ffprobe's format_name
    Fields video;            // empty: no video
    Fields audio;
};

// gtest and ctest show a case by its name, not by its bytes
void PrintTo(const ModernCase& c, std::ostream* os) { *os << c.name; }

class ModernOutputs : public ::testing::TestWithParam<ModernCase> {};

TEST_P(ModernOutputs, WriteTheContainerAndCodecsAsked)
{
    const ModernCase& c = GetParam();
    // The check of the folder's entries at the end counts on this folder being empty at the start.
    auto folder = freshDir("modern");
    std::string output = (folder / c.output).string();
    Conversion result = convert(tinyClip(), output, outputOptions(c.setup));
    // An assertion, since probing an output that was never written would only bury the real
    // reason. The message joins the refusal text and the exception text, as a job can fail at
    // either stage.
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    // Asked through the audio stream because every row has one, while the FLAC and Opus file rows
    // have no video.
    EXPECT_EQ(probe(output, "a:0")["format_name"], c.formatName);
    expectFields(output, "v:0", c.video);
    expectFields(output, "a:0", c.audio);
    // `folderEntries()` lists hidden files too, so a temporary file left beside the output fails
    // the test.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{c.output}) << "only the output may remain";
}

// Frame rate left empty: the source's 24 fps stays; 8-bit pictures for an SDR source.
Fields video(const char* codec, const char* tag = nullptr)
{
    // Size and rate are those of `tinyClip()`; a change to that clip has to be repeated here. The
    // values are text because ffprobe's answers are compared as text.
    Fields f{{"codec_name", codec}, {"width", "64"}, {"height", "64"}, {"r_frame_rate", "24/1"},
             {"pix_fmt", "yuv420p"}};
    // The tag is compared only where a row names one. The MP4 row does, because Apple's players
    // want HEVC in MP4 marked `hvc1`, not `hev1`.
    if (tag) f.push_back({"codec_tag_string", tag});
    return f;
}
Fields audio(const char* codec, const char* sampleRate, const char* channels)
{
    return {{"codec_name", codec}, {"sample_rate", sampleRate}, {"channels", channels}};
}

// Each row gives a case name, an output name, a change to the options and what ffprobe must then
// report. The output's extension matters: most rows set no format and leave the choice of
// container to it, while `forced.video` has an extension that says nothing and relies on
// `ForceFormat`.
const ModernCase kModernCases[] = {
    {"MkvHevcOpus", "clip.mkv",
     [](TOutputOptions& o) {
         // The source has 44100 Hz, so asking for 48000 makes this row cover resampling as well as
         // both encoders.
         o.VideoCodec = "libx265"; o.VideoQuality = 1; o.AudioCodec = "libopus"; o.AudioBitrate = 128000;
         o.AudioSampleRate = 48000; o.AudioChannels = 2;
     },
     "matroska,webm", video("hevc"), audio("opus", "48000", "2")},
    {"MkvH264FlacMono", "h264.mkv",
     [](TOutputOptions& o) {
         // One channel from a stereo source: the row fails if the downmix is skipped.
         o.VideoCodec = "libx264"; o.VideoQuality = 2; o.AudioCodec = "flac"; o.AudioChannels = 1;
         o.AudioSampleRate = 48000;
     },
     "matroska,webm", video("h264"), audio("flac", "48000", "1")},
    {"WebmVp9Opus", "clip.webm",
     [](TOutputOptions& o) { o.VideoCodec = "libvpx-vp9"; o.VideoQuality = 1; o.AudioCodec = "libopus"; },
     "matroska,webm", video("vp9"), audio("opus", "48000", "2")},
    {"WebmAv1Opus", "av1.webm",
     [](TOutputOptions& o) { o.VideoCodec = "libsvtav1"; o.VideoQuality = 1; o.AudioCodec = "libopus"; },
     "matroska,webm", video("av1"), audio("opus", "48000", "2")},
    {"Mp4HevcTaggedHvc1", "hevc.mp4",
     [](TOutputOptions& o) {
         o.VideoCodec = "libx265"; o.VideoQuality = 1; o.AudioCodec = "aac"; o.AudioSampleRate = 48000;
     },
     "mov,mp4,m4a,3gp,3g2,mj2", video("hevc", "hvc1"), audio("aac", "48000", "2")},
    {"ForcedMatroskaWithoutExtension", "forced.video",
     [](TOutputOptions& o) { o.ForceFormat = "matroska"; o.VideoCodec = "libx265"; o.AudioCodec = "libopus"; },
     "matroska,webm", video("hevc"), audio("opus", "48000", "2")},
    {"FlacKeepsTheSoundOnly", "sound.flac",
     [](TOutputOptions& o) { o.AudioCodec = "flac"; o.AudioSampleRate = 44100; o.AudioChannels = 2; },
     "flac", {}, audio("flac", "44100", "2")},
    // libopus refuses 44100 and 22050 Hz: the nearest rate it takes is used.
    {"OpusAt22050IsEncodedAt24000", "sound.opus",
     [](TOutputOptions& o) { o.AudioCodec = "libopus"; o.AudioSampleRate = 22050; o.AudioBitrate = 64000; },
     "ogg", {}, audio("opus", "48000", "2")},  // Ogg Opus always reads back at 48000
    {"OpusByExtensionMono", "mono.opus", [](TOutputOptions& o) { o.AudioChannels = 1; }, "ogg", {},
     audio("opus", "48000", "1")},
};

// gtest builds the test names from these, so each row's name must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Engine, ModernOutputs, ::testing::ValuesIn(kModernCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModernOptions, OpusRatesSnapToTheOnesLibopusTakes)
{
    // The rates are read from the real encoder, so the test stops here if the linked FFmpeg was
    // built without libopus.
    const AVCodec* opus = avcodec_find_encoder_by_name("libopus");
    ASSERT_NE(opus, nullptr);
    using clipvale::engine::transcode::fitSampleRate;
    const AVOutputFormat* ogg = av_guess_format("opus", nullptr, nullptr);
    // Pairs of asked and expected rate. libopus takes 8000, 12000, 16000, 24000 and 48000 Hz, and
    // the nearest wins: 32000 is 8000 away from 24000 but 16000 away from 48000, so it goes down,
    // while 44100 goes up. 96000 lies above them all and gets the highest.
    const std::pair<int, int> cases[] = {
        {44100, 48000}, {48000, 48000}, {32000, 24000}, {22050, 24000}, {16000, 16000},
        {11025, 12000}, {8000, 8000},   {96000, 48000},
    };
    for (auto [asked, got] : cases) EXPECT_EQ(fitSampleRate(opus, ogg, asked), got) << asked;
}

TEST(ModernOptions, FriendlyCodecNamesForEncoderNames)
{
    using clipvale::engine::transcode::friendlyCodecName;
    // Several encoders can share one name, as both AV1 encoders do. A name that matches no known
    // codec gives an empty string, not the name itself.
    const std::pair<const char*, const char*> cases[] = {
        {"libsvtav1", "AV1"}, {"libaom-av1", "AV1"}, {"libx265", "HEVC"}, {"libx264", "H.264"},
        {"libvpx-vp9", "VP9"}, {"libvpx", "VP8"},    {"libopus", "Opus"}, {"flac", "FLAC"},
        {"nosuchcodec", ""},
    };
    for (auto [name, friendly] : cases) EXPECT_EQ(friendlyCodecName(name), friendly) << name;
}

// What the file says about how it was encoded: x264 and x265 write their
// settings into the stream.
bool fileContains(const std::string& file, const std::string& text)
{
    // A plain byte search is enough because the encoders store their settings as uncompressed
    // text. The whole file is read into memory, which suits only clips as small as these.
    return readAll(file).find(text) != std::string::npos;
}

TEST(ModernQuality, ReachesTheEncoderInsteadOfTheBitrate)
{
    auto folder = freshDir("quality");
    // The same level stands for different numbers in different encoders, so each row names the
    // exact `crf` text expected. For libx265, level 1 gives 30.0 and level 4 gives 40.0; for
    // libx264, level 0 gives 18.0. A higher level means lower quality.
    struct Case {
        const char* encoder;
        int level;
        const char* settings[2];
    } cases[] = {
        {"libx265", 1, {"rc=crf", "crf=30.0"}},
        {"libx265", 4, {"rc=crf", "crf=40.0"}},
        {"libx264", 0, {"rc=crf", "crf=18.0"}},
    };
    for (const Case& c : cases) {
        // The level is part of the name because libx265 appears twice: `libx2651.mkv` and
        // `libx2654.mkv`.
        std::string output = (folder / (std::string(c.encoder) + std::to_string(c.level) + ".mkv")).string();
        Conversion result = convert(tinyClip(), output, outputOptions([&](TOutputOptions& o) {
                                        o.VideoCodec = c.encoder;
                                        o.VideoQuality = c.level;
                                        o.VideoBitrate = 6000000;  // ignored at a quality level
                                        o.DisableAudio = true;
                                    }));
        ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
        for (const char* text : c.settings) EXPECT_TRUE(fileContains(output, text)) << c.encoder << " " << text;
        // The encoders write bit rates in kbit/s, so the 6000000 asked for above would show up as
        // 6000 if it had got through.
        EXPECT_FALSE(fileContains(output, "bitrate=6000")) << c.encoder;
    }
}

TEST(ModernQuality, HighestLevelMakesLargerFilesThanLowest)
{
    auto folder = freshDir("levels");
    for (const char* encoder : {"libvpx-vp9", "libsvtav1", "libx265"}) {
        // Index 0 holds the size at the highest quality, index 1 the size at the lowest.
        uintmax_t sizes[2] = {};
        for (int i = 0; i < 2; ++i) {
            auto output = folder / (std::string(encoder) + std::to_string(i) + ".mkv");
            Conversion result = convert(tinyClip(), output.string(), outputOptions([&](TOutputOptions& o) {
                                            o.VideoCodec = encoder;
                                            // Levels run from 0, the best, to 4, the smallest.
                                            // Sound is turned off below so that it cannot even out
                                            // the sizes.
                                            o.VideoQuality = i == 0 ? 0 : 4;
                                            o.DisableAudio = true;
                                        }));
            ASSERT_TRUE(succeeded(result)) << encoder << result.result.ExceptionMsg;
            sizes[i] = std::filesystem::file_size(output);
        }
        // The best must be more than one and a half times the size of the lowest: against 10000
        // bytes, 15000 still fails. The margin keeps a chance difference of a few bytes from
        // passing as proof that the level took effect.
        EXPECT_GT(sizes[0], sizes[1] * 3 / 2) << encoder << ": highest " << sizes[0] << ", lowest " << sizes[1];
    }
}

TEST(ModernQuality, LevelOutOfRangeIsRefused)
{
    // Uses the transcoder directly and never starts it: a bad level has to be refused when the
    // output is set, before any work begins.
    auto transcoder = clipvale::engine::createFfmpegTranscoder();
    TInputOptions in;
    in.FileName = tinyClip();
    int task = addTask(*transcoder, in.FileName, in);
    ASSERT_GE(task, 0);
    std::string error;
    // 5 is the first value past the lowest quality, 4.
    EXPECT_FALSE(transcoder->setOutputFile(task, (freshDir("range") / "x.mkv").string(),
                                           outputOptions([](TOutputOptions& o) { o.VideoQuality = 5; }), error));
    EXPECT_EQ(error, "Incorrect quality level");
}

TEST(ModernHdr, PqSourceStaysTenBitWithItsTagsInHevcVp9Av1)
{
    auto folder = freshDir("hdr");
    for (const char* encoder : {"libx265", "libvpx-vp9", "libsvtav1"}) {
        std::string output = (folder / (std::string(encoder) + ".mkv")).string();
        // No pixel format is asked for; ten bits have to follow from the source and the encoder
        // alone.
        Conversion result = convert(pqClip(), output, outputOptions([&](TOutputOptions& o) {
                                        o.VideoCodec = encoder;
                                        o.VideoQuality = 1;
                                    }));
        ASSERT_TRUE(succeeded(result)) << encoder << result.error << result.result.ExceptionMsg;
        // A tag missing from the output reads as an empty string here and fails its comparison
        // below, so a lost tag is caught just like a wrong one.
        auto colour = probeColour(output);
        EXPECT_EQ(colour["pix_fmt"], "yuv420p10le") << encoder;
        EXPECT_EQ(colour["color_transfer"], "smpte2084") << encoder;
        EXPECT_EQ(colour["color_primaries"], "bt2020") << encoder;
        EXPECT_EQ(colour["color_space"], "bt2020nc") << encoder;
    }
}

TEST(ModernHdr, OtherEncodersGetEightBit)
{
    auto folder = freshDir("hdr8");
    std::string output = (folder / "h264.mkv").string();
    Conversion result = convert(pqClip(), output, outputOptions([](TOutputOptions& o) { o.VideoCodec = "libx264"; }));
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    // Same source as above, but libx264 must get eight bits. Only the depth is checked here, not
    // the colour tags.
    EXPECT_EQ(probeColour(output)["pix_fmt"], "yuv420p");
}

TEST(ModernMissingEncoder, FailsTheJobWithAPlainReason)
{
    auto folder = freshDir("missing");
    // Each name is a real encoder's name with an ending added. The lookup of the encoder therefore
    // fails, yet the codec can still be recognised for the message: `libx265-absent` is reported
    // as HEVC.
    struct Case {
        std::function<void(TOutputOptions&)> setup;
        const char* reason;
    } cases[] = {
        {[](TOutputOptions& o) { o.VideoCodec = "libsvtav1_absent"; }, "This FFmpeg has no AV1 encoder"},
        {[](TOutputOptions& o) { o.VideoCodec = "libx265-absent"; }, "This FFmpeg has no HEVC encoder"},
        {[](TOutputOptions& o) { o.AudioCodec = "libopus_absent"; }, "This FFmpeg has no Opus encoder"},
    };
    for (const Case& c : cases) {
        // All cases write to the same name, which works because each one has to leave the folder
        // empty.
        Conversion result = convert(tinyClip(), (folder / "out.mkv").string(), outputOptions(c.setup));
        // The missing encoder is not a refusal: the output is accepted, and the failure arrives
        // later in the task's end notice.
        ASSERT_TRUE(result.accepted) << result.error;
        EXPECT_FALSE(result.result.Finished);
        EXPECT_TRUE(result.result.Exception);
        EXPECT_EQ(result.result.ExceptionMsg, c.reason);
        EXPECT_TRUE(folderEntries(folder).empty()) << "a failed job leaves nothing behind";
    }
}

}  // namespace
